/*
 * Checks the CSV export from the bytes of one field up to a whole export driven through a scripted
 * save dialog. The lower tests compare csv_field, csv_document and write_csv_file with exact bytes
 * and error texts, using real files in a temporary folder. The fixture tests queue a dialog
 * answer, call start, and then poll until the end arrives, so the answer has to be queued before
 * start. sample_result and k_sample_bytes are two halves of one expectation and have to change
 * together.
 */
#include "views/csv_export.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace db::views {
namespace {

namespace fs = std::filesystem;
using velm_ui::portal::PickAnswer;

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so a missing file shows up as a mismatch with the expected bytes.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/csv_export_test_XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    // Removal is recursive, so tests may leave any files behind in the folder.
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const char* name) const { return path_ / name; }

  private:
    fs::path path_;
};

// The ids run 2, 1 so that sorted output would differ from storage order. Between them the cells
// cover a null, a text that needs the formula guard and a binary value.
ResultSet sample_result() {
    ResultSet r;
    r.columns = {"id", "name", "note"};
    r.rows = {{Cell::integer(2), Cell::text("b"), Cell::null()},
              {Cell::integer(1), Cell::text("=a"), Cell::binary(3)}};
    r.returns_rows = true;
    return r;
}

// The literal is split after \xAB because a hex escape takes in every hex digit that follows:
// joined up, the "3" of "3 bytes" would become part of the escape.
constexpr const char* k_sample_bytes =
    "\"id\",\"name\",\"note\"\n"
    "\"2\",\"b\",\"NULL\"\n"
    "\"1\",\"'=a\",\"\xC2\xAB"
    "3 bytes\xC2\xBB\"\n";

TEST(CsvField, QuotesEscapesAndGuardsFormulas) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // An apostrophe goes in front when the first character after leading ASCII white space and
    // control bytes is =, +, - or @. Quotes inside the text are doubled and the whole is wrapped
    // in quotes, so ="x" becomes "'=""x""". A quote or apostrophe in front of the sign already
    // stops the search, so those texts get no guard.
    const Case cases[] = {
        {"abc", "\"abc\""},
        {"", "\"\""},
        {"5\"x", "\"5\"\"x\""},
        {"\"", "\"\"\"\""},
        {"-5", "\"'-5\""},
        {"=SUM(A1)", "\"'=SUM(A1)\""},
        {"+1", "\"'+1\""},
        {"@cmd", "\"'@cmd\""},
        {"-1", "\"'-1\""},
        {"  =1", "\"'  =1\""},
        {"\t\r\n\f-x", "\"'\t\r\n\f-x\""},
        {std::string("\x01\x1f\x7f@", 4), std::string("\"'\x01\x1f\x7f@\"", 7)},
        {"\v=1", "\"'\v=1\""},
        {"a\nb", "\"a\nb\""},
        {"a,b", "\"a,b\""},
        {"1-2", "\"1-2\""},
        {"x=1", "\"x=1\""},
        {"'=1", "\"'=1\""},
        {"\"=x\"", "\"\"\"=x\"\"\""},
        {"   ", "\"   \""},
        {"\xC3\x9Cn\xC3\xAF", "\"\xC3\x9Cn\xC3\xAF\""},
        // A non-breaking space is not ASCII white space: the test stops at it.
        {"\xC2\xA0=1", "\"\xC2\xA0=1\""},
        {"=\"x\"", "\"'=\"\"x\"\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csv_field(c.text), c.bytes) << "text: " << c.text;
}

TEST(CsvDocument, WritesHeaderAndRowsInStorageOrder) {
    ResultSet no_rows;
    no_rows.columns = {"a", "b"};
    no_rows.returns_rows = true;

    ResultSet ragged;
    ragged.columns = {"a", "b"};
    // Against two columns these rows hold zero, one and three cells. The integer -5 is guarded
    // like text and comes out as "'-5", so the guard does not depend on the cell kind.
    ragged.rows = {{}, {Cell::text("x")}, {Cell::integer(-5), Cell::real(1.5), Cell::null()}};
    ragged.returns_rows = true;

    // Even without columns the header line is written, which leaves a single line break.
    ResultSet nothing;
    nothing.returns_rows = true;

    struct Case {
        const char* what;
        ResultSet result;
        std::string bytes;
    };
    const Case cases[] = {
        {"cells of every kind", sample_result(), k_sample_bytes},
        {"zero rows: the header only", no_rows, "\"a\",\"b\"\n"},
        {"rows neither padded nor cut; an empty row is an empty line", ragged,
         "\"a\",\"b\"\n\n\"x\"\n\"'-5\",\"1.5\",\"NULL\"\n"},
        {"no columns and no rows", nothing, "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(csv_document(c.result), c.bytes) << c.what;
}

TEST(CsvFile, CreatesANewFileWithTheDocumentsBytes) {
    TempDir dir;
    auto path = dir / "out.csv";
    // No value means success; a failure comes back as the error text.
    ASSERT_EQ(write_csv_file(path.string(), sample_result()), std::nullopt);
    EXPECT_EQ(read_file(path), k_sample_bytes);
    // Default permissions: 0666 before the umask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the nine permission bits are compared. The umask can be read only by setting it, hence
    // the set and restore above; with a umask of 022 this expects 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(CsvFile, LargeResultsSpanSeveralWrites) {
    TempDir dir;
    ResultSet r;
    r.columns = {"text"};
    r.returns_rows = true;
    // Each row takes 303 bytes: 300 letters, two quotes and a line break. With the 7-byte header
    // that makes 303,007 bytes. The letter changes from row to row so that a lost or repeated
    // piece alters the content.
    for (int i = 0; i < 1000; ++i)
        r.rows.push_back({Cell::text(std::string(300, 'a' + i % 26))});
    auto path = dir / "big.csv";
    ASSERT_EQ(write_csv_file(path.string(), r), std::nullopt);
    EXPECT_EQ(read_file(path), csv_document(r));
}

TEST(CsvFile, FailuresReportTheSystemsText) {
    TempDir dir;
    auto existing = dir / "existing.csv";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the export meets it.
    std::ofstream(existing) << "keep me";
    struct Case {
        const char* what;
        std::string path;
        std::string error;
    };
    // A folder and a device also answer "File exists", so the path is refused for existing at all,
    // whatever it is. /dev/full would fail a write for lack of space; the text expected here shows
    // that no write is reached.
    const Case cases[] = {
        {"an existing file", existing.string(), "File exists"},
        {"a missing folder", (dir / "missing/out.csv").string(), "No such file or directory"},
        {"a folder", (dir / ".").string(), "File exists"},
        {"a device that exists", "/dev/full", "File exists"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write_csv_file(c.path, sample_result()), c.error) << c.what;
    // The refused export must not have truncated or changed the file.
    EXPECT_EQ(read_file(existing), "keep me");
}

// A full disk: the file size limit makes a write fail part-way. Runs in a child so the limit does
// not reach the test process.
TEST(CsvFile, AFullDiskFailsAndLeavesThePartialFile) {
    TempDir dir;
    auto path = dir / "full.csv";
    ResultSet r;
    r.columns = {"c"};
    r.returns_rows = true;
    for (int i = 0; i < 100; ++i)
        r.rows.push_back({Cell::text("row " + std::to_string(i))});
    // An assertion that fails in the child would not reach the parent's test result, so the child
    // sends its outcome as text through this pipe.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // By default SIGXFSZ kills a process that exceeds the limit; ignored, it lets write fail with
    // an error instead. The child leaves through _exit so that it does not run the destructor that
    // would delete the folder before the parent reads the file.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit falls inside a line: the header takes 4 bytes, rows 0 to 9 take 8 each and row
        // 10 takes 9, which makes 93, and row 11 would end at 102.
        rlimit limit{100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto error = write_csv_file(path.string(), r);
        std::string text = error ? *error : "ok";
        (void)!::write(fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buf[256];
    // Joins partial reads until end of file. That comes only once every write end is closed, so
    // the parent has to close its own copy first or this loop would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        message.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(message, "File too large");
    // The bytes that fitted stay on disk; the failed export does not remove its file.
    EXPECT_EQ(read_file(path), csv_document(r).substr(0, 100));
}

TEST(CsvSaveRequest, AsksForACsvFile) {
    auto request = csv_save_request();
    EXPECT_EQ(request.title(), "Export query results");
    EXPECT_EQ(request.accept_label(), "Export CSV");
    EXPECT_EQ(request.suggested_name(), "query-results.csv");
    // Stops the test here if the count is wrong, because the next lines index the first filter.
    ASSERT_EQ(request.filters().size(), 1u);
    EXPECT_EQ(request.filters()[0].name(), "CSV (comma-separated values)");
    EXPECT_EQ(request.filters()[0].globs(), std::vector<std::string>{"*.csv"});
    EXPECT_EQ(request.thread(), "db-client-export-csv");
}

// Scripted answers live outside the fixture, so they are cleared both before and after a test; a
// leftover would otherwise answer the next test's dialog.
class CsvExportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        velm_ui::portal::clear_scripted_answers();
        velm_ui::portal::set_route(velm_ui::portal::PortalRoute::QtDialog);
    }
    void TearDown() override { velm_ui::portal::clear_scripted_answers(); }

    // Hands out pointers to the fixture's members, not copies, so a later change to result_ would
    // show through if the exporter kept the pointer.
    CsvExportCurrent current() const { return {&active_, generation_, &result_}; }
    std::optional<std::string> start() {
        return exporter_.start(active_.to_string(), generation_, current());
    }
    // The dialog answers on its own thread; polls until it has.
    CsvExportEnd finish() {
        // The time limit turns a lost answer into a failed test instead of a hang. A steady clock
        // is not moved by changes to the system time.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto end = exporter_.poll())
                return *end;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the dialog never answered";
        return {};
    }

    Uuid active_ = *Uuid::parse("6f1c1e0a-3b7a-4c2e-9d51-0a1b2c3d4e5f");
    std::uint64_t generation_ = 7;
    ResultSet result_ = sample_result();
    CsvExport exporter_;
    TempDir dir_;
};

TEST_F(CsvExportTest, RefusesInTheCheckOrder) {
    ResultSet update;
    update.affected_rows = 3;
    const Uuid other = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    struct Case {
        const char* what;
        std::string connection_id;
        std::uint64_t generation;
        CsvExportCurrent current;
        std::string error;
    };
    // The id is checked first: the second case has an empty id and nothing current, and still
    // reports the id. A missing connection, a different one and an older generation share one
    // message.
    const Case cases[] = {
        {"not a uuid", "nope", 7, current(), "invalid database connection id"},
        {"empty id, nothing current", "", 7, {}, "invalid database connection id"},
        {"no active connection",
         active_.to_string(),
         7,
         {nullptr, 7, &result_},
         "the query result is no longer current"},
        {"another connection",
         active_.to_string(),
         7,
         {&other, 7, &result_},
         "the query result is no longer current"},
        {"an older generation", active_.to_string(), 6, current(),
         "the query result is no longer current"},
        {"no result",
         active_.to_string(),
         7,
         {&active_, 7, nullptr},
         "there is no query result to export"},
        {"no rows returned",
         active_.to_string(),
         7,
         {&active_, 7, &update},
         "only row-returning query results can be exported as CSV"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exporter_.start(c.connection_id, c.generation, c.current), c.error) << c.what;
        // A refusal has to leave the exporter idle, or the next case would be told that a
        // destination is already being selected.
        EXPECT_FALSE(exporter_.dialog_open()) << c.what;
    }
}

TEST_F(CsvExportTest, WritesTheSnapshotTakenAtTheStart) {
    auto path = dir_ / "result.csv";
    velm_ui::portal::push_scripted_answer(PickAnswer::path(path.string()));
    ASSERT_EQ(start(), std::nullopt);
    EXPECT_TRUE(exporter_.dialog_open());
    // The export counts as open until poll takes the answer, even if the dialog's thread has
    // already replied, so this second start is refused whatever the timing.
    EXPECT_EQ(start(), "an export destination is already being selected");
    // A newer result does not reach the export.
    result_.rows.clear();
    ++generation_;
    EXPECT_EQ(finish(),
              (CsvExportEnd{CsvExportEnd::Kind::Success, "Exported 2 rows to " + path.string()}));
    EXPECT_FALSE(exporter_.dialog_open());
    EXPECT_EQ(read_file(path), k_sample_bytes);
    // The end is handed out once; after that poll has nothing to report.
    EXPECT_EQ(exporter_.poll(), std::nullopt);
}

TEST_F(CsvExportTest, EveryDialogAnswerEndsTheExport) {
    auto existing = dir_ / "existing.csv";
    std::ofstream(existing) << "old";
    // The byte 0xFF never occurs in UTF-8. The message shows U+FFFD in its place, while the file
    // is created under the original bytes, as the last check confirms.
    const std::string odd_path = (dir_ / "a\xff.csv").string();
    struct Case {
        const char* what;
        PickAnswer answer;
        CsvExportEnd end;
    };
    const Case cases[] = {
        {"cancelled", PickAnswer::cancelled(), {CsvExportEnd::Kind::Ready, ""}},
        {"dialog error",
         PickAnswer::error("no portal"),
         {CsvExportEnd::Kind::Error, "Couldn't open the save dialog: no portal"}},
        {"closed without an answer",
         PickAnswer::closed(),
         {CsvExportEnd::Kind::Error, "CSV save dialog closed unexpectedly"}},
        {"an existing file",
         PickAnswer::path(existing.string()),
         {CsvExportEnd::Kind::Error, "CSV export failed: File exists"}},
        {"a path that is not UTF-8",
         PickAnswer::path(odd_path),
         {CsvExportEnd::Kind::Success,
          "Exported 2 rows to " + (dir_ / "a\xEF\xBF\xBD.csv").string()}},
    };
    // All cases share one exporter, so each start also proves that the previous end, failed or
    // not, was fully cleared.
    for (const auto& c : cases) {
        velm_ui::portal::push_scripted_answer(c.answer);
        ASSERT_EQ(start(), std::nullopt) << c.what;
        EXPECT_EQ(finish(), c.end) << c.what;
        // Back to idle: a new export may start at once.
        EXPECT_FALSE(exporter_.dialog_open()) << c.what;
    }
    EXPECT_EQ(read_file(existing), "old");
    EXPECT_EQ(read_file(odd_path), k_sample_bytes);
}

}  // namespace
}  // namespace db::views
