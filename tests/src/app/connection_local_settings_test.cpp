// The per-machine connection settings: a round trip through the file, the key file paths of the
// earlier file still read, a damaged file read as empty, and a pin whose certificate file goes
// with it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/connection_local_settings.h"

namespace db_client::app {
namespace {

namespace fs = std::filesystem;

struct Folder {
    fs::path dir =
        fs::path(testing::TempDir()) / ("local-settings-" + db::Uuid::random_v4().to_string());
    Folder() { fs::create_directories(dir); }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path file() const { return dir / "connection_settings.json"; }
};

TEST(ConnectionLocalStore, KeepsEachConnectionsSettingsAcrossInstances) {
    Folder folder;
    const db::Uuid a = db::Uuid::random_v4();
    const db::Uuid b = db::Uuid::random_v4();
    const LocalConnectionSettings full{"/k/id_ed25519", "/t/ca.crt", "/t/client.crt",
                                       "/t/client.key", "AB:CD"};
    {
        ConnectionLocalStore store(folder.file());
        EXPECT_EQ(store.get(a), LocalConnectionSettings{});
        ASSERT_FALSE(store.set(a, full));
        ASSERT_FALSE(store.set(b, {"", "/t/other-ca.crt", "", "", ""}));
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ConnectionLocalStore again(folder.file());
    EXPECT_EQ(again.get(a), full);
    EXPECT_EQ(again.get(b).tls_ca_file, "/t/other-ca.crt");
    // All empty forgets the connection.
    ASSERT_FALSE(again.set(b, {}));
    ConnectionLocalStore third(folder.file());
    EXPECT_EQ(third.get(b), LocalConnectionSettings{});
    EXPECT_EQ(third.get(a), full);

    std::ofstream(folder.file(), std::ios::trunc) << "{ not json";
    third.reload();
    EXPECT_EQ(third.get(a), LocalConnectionSettings{});
}

TEST(ConnectionLocalStore, ReadsTheEarlierKeyFileList) {
    Folder folder;
    const db::Uuid a = db::Uuid::random_v4();
    std::ofstream(folder.dir / "ssh_key_files.json")
        << "{\"" << a.to_string() << "\": \"/home/ops/.ssh/id_rsa\", \"x\": 3}";
    ConnectionLocalStore store(folder.file());
    EXPECT_EQ(store.get(a).ssh_key_file, "/home/ops/.ssh/id_rsa");
    ASSERT_FALSE(store.set(a, {store.get(a).ssh_key_file, "/ca.crt", "", "", ""}));
    ConnectionLocalStore again(folder.file());
    EXPECT_EQ(again.get(a).ssh_key_file, "/home/ops/.ssh/id_rsa");
    EXPECT_EQ(again.get(a).tls_ca_file, "/ca.crt");
}

TEST(ConnectionLocalStore, APinAndItsFileAreForgottenTogether) {
    Folder folder;
    const db::Uuid a = db::Uuid::random_v4();
    ConnectionLocalStore store(folder.file());
    ASSERT_FALSE(store.set(a, {"", "", "/t/client.crt", "", ""}));
    const fs::path pem = store.pin_file(a);
    EXPECT_EQ(pem, folder.dir / "tls_pins" / (a.to_string() + ".pem"));
    ASSERT_FALSE(store.pin(a, "AB:CD"));
    struct stat st {};
    ASSERT_EQ(::stat(pem.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ConnectionLocalStore(folder.file()).get(a).tls_pinned_sha256, "AB:CD");
    // A connect wrote the certificate; a new accept drops it so that only the new one is kept.
    std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\n";
    ASSERT_FALSE(store.pin(a, "EF:01"));
    EXPECT_FALSE(fs::exists(pem));
    std::ofstream(pem) << "-----BEGIN CERTIFICATE-----\n";
    ASSERT_FALSE(store.forget_pin(a));
    EXPECT_FALSE(fs::exists(pem));
    const LocalConnectionSettings left = ConnectionLocalStore(folder.file()).get(a);
    EXPECT_TRUE(left.tls_pinned_sha256.empty());
    EXPECT_EQ(left.tls_cert_file, "/t/client.crt");
}

}  // namespace
}  // namespace db_client::app
