// Exporting every row to a CSV file, the same cases on every engine: 200,000 rows byte for byte
// against the engine's own pages under the same cell rules, a cancel part way, a full disk (a
// file size limit in a child process) and an existing file, none of which leaves a file behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "engines/csv_file_export.h"
#include "engines/csv_text.h"
#include "engines/live_connection.h"

namespace db::test::csv_export {

namespace fs = std::filesystem;

class ScratchDir {
  public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "csv_export_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const char* name) const { return (path_ / name).string(); }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path_), {}));
    }

  private:
    fs::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline BoundStatement statement(const std::string& sql) {
    BoundStatement s;
    s.append(sql);
    return s;
}

// The file the export must write: the engine's own result read 1000 rows at a time.
inline std::string expected_csv(LiveConnection& db, const std::string& select_ordered,
                                std::uint64_t rows) {
    std::string out;
    for (std::uint64_t offset = 0; offset < rows || offset == 0; offset += 1000) {
        Outcome<ResultSet> page =
            db.run_statement(select_ordered + " LIMIT 1000 OFFSET " + std::to_string(offset));
        EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error());
        if (!page.ok()) {
            return {};
        }
        if (offset == 0) {
            append_csv_header(out, page.value().columns);
        }
        for (const auto& row : page.value().rows) {
            append_csv_row(out, row);
        }
        if (page.value().rows.size() < 1000) {
            break;
        }
    }
    return out;
}

// `select_ordered`: a read of 200,000 rows in a total order, with text that needs quoting and
// the formula guard, NULLs and numbers. `endless`: a read that never ends on its own.
// `open`: a new connection for the child process (none: the child uses its copy of `db`).
inline void check_export(LiveConnection& db, const std::string& select_ordered,
                         const std::string& endless,
                         const std::function<LiveConnectionPtr()>& open) {
    ScratchDir dir;
    {
        SCOPED_TRACE("200,000 rows, byte for byte");
        const std::string path = dir / "all.csv";
        ExportProgress progress;
        int reports = 0;
        Outcome<std::uint64_t> written = export_csv_file(db, statement(select_ordered), path,
                                                         progress, [&reports] { ++reports; });
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(written.value(), 200'000u);
        EXPECT_EQ(progress.rows.load(), 200'000u);
        const std::string got = read_file(path);
        const std::string want = expected_csv(db, select_ordered, 200'000);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the files differ";
        EXPECT_FALSE(fs::exists(path + ".partial"));
        EXPECT_EQ(dir.entries(), 1u);
        fs::remove(path);
    }
    {
        SCOPED_TRACE("an existing file is never touched");
        const std::string path = dir / "kept.csv";
        std::ofstream(path) << "keep me";
        ExportProgress progress;
        Outcome<std::uint64_t> written =
            export_csv_file(db, statement(select_ordered), path, progress);
        ASSERT_FALSE(written.ok());
        EXPECT_NE(written.error().find("already exists"), std::string::npos) << written.error();
        EXPECT_EQ(read_file(path), "keep me");
        EXPECT_EQ(dir.entries(), 1u);
        fs::remove(path);
    }
    {
        SCOPED_TRACE("a cancel part way leaves no file");
        const std::string path = dir / "cancelled.csv";
        ExportProgress progress;
        std::thread canceller([&progress] {
            while (progress.rows.load() < 20'000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            progress.cancelled.store(true);
        });
        Outcome<std::uint64_t> written = export_csv_file(db, statement(endless), path, progress);
        canceller.join();
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error(), k_export_cancelled);
        EXPECT_EQ(dir.entries(), 0u);
        // The connection is ready for the next statement.
        Outcome<ResultSet> after = db.run_statement("SELECT 1");
        EXPECT_TRUE(after.ok()) << (after.ok() ? "" : after.error());
    }
    {
        SCOPED_TRACE("a full disk (a file size limit) leaves no file");
        const std::string path = dir / "full.csv";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{1 << 20, 1 << 20};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // A server connection is not shared with the parent; SQLite's is the child's copy.
            LiveConnectionPtr own = open ? open() : nullptr;
            ExportProgress progress;
            Outcome<std::uint64_t> written =
                export_csv_file(own ? *own : db, statement(select_ordered), path, progress);
            const bool too_large =
                !written.ok() && written.error().find("File too large") != std::string::npos;
            ::_exit(too_large ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(dir.entries(), 0u);
    }
}

}  // namespace db::test::csv_export
