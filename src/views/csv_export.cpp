#include "views/csv_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "engines/csv_text.h"

namespace db::views {
namespace {

// Whole file in flight at most this much; a result may hold up to 8 MiB of cell text.
constexpr std::size_t k_flush_bytes = 64 * 1024;

void append_field(std::string& out, std::string_view text) {
    append_csv_field(out, text);
}

void append_header(std::string& out, const ResultSet& result) {
    append_csv_header(out, result.columns);
}

void append_row(std::string& out, const std::vector<Cell>& row) {
    append_csv_row(out, row);
}

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// A file descriptor closed on every exit path.
class OwnedFd {
  public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor number twice.
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the close's own failure (a deferred write error surfaces here).
    int close_now() {
        // The member is cleared before closing, so the destructor does not close the number again,
        // even when this close fails.
        int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// Writes all of `bytes`; the errno of the failing write, or 0.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

std::string csv_field(std::string_view text) {
    std::string out;
    // Room for two quotes and a guard; doubled inner quotes may still make it grow.
    out.reserve(text.size() + 3);
    append_field(out, text);
    return out;
}

std::string csv_document(const ResultSet& result) {
    std::string out;
    append_header(out, result);
    for (const auto& row : result.rows)
        append_row(out, row);
    return out;
}

std::optional<std::string> write_csv_file(const std::string& path, const ResultSet& result) {
    // O_EXCL makes the open fail when the path already exists, so an existing file is reported and
    // left untouched.
    OwnedFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return system_text(errno);
    std::string buffer;
    // The size is tested after a row is added, so the buffer can pass 64 KiB by one row. The
    // double reserve absorbs rows of up to about 64 KiB without reallocating.
    buffer.reserve(k_flush_bytes * 2);
    append_header(buffer, result);
    for (const auto& row : result.rows) {
        append_row(buffer, row);
        if (buffer.size() >= k_flush_bytes) {
            if (int e = write_all(fd.get(), buffer))
                return system_text(e);
            buffer.clear();
        }
    }
    if (int e = write_all(fd.get(), buffer))
        return system_text(e);
    // Success is reported after the data has been forced to storage and the close has gone
    // through, since either step can reveal a write error.
    if (::fsync(fd.get()) != 0)
        return system_text(errno);
    if (int e = fd.close_now())
        return system_text(e);
    return std::nullopt;
}

velm_ui::portal::PickRequest csv_save_request() {
    auto request = velm_ui::portal::PickRequest::save("Export query results", "Export CSV",
                                                      "query-results.csv");
    request.filter(
        velm_ui::portal::FileFilter::create("CSV (comma-separated values)").glob("*.csv"));
    request.thread_name("db-client-export-csv");
    return request;
}

// Returns the reason for refusing, or nothing once the dialog is open. The connection and
// generation must both match, so a request made for an older result cannot export a newer one.
std::optional<std::string> CsvExport::start(std::string_view connection_id,
                                            std::uint64_t generation,
                                            const CsvExportCurrent& current) {
    auto id = Uuid::parse(connection_id);
    if (!id)
        return "invalid database connection id";
    if (current.active_connection == nullptr || *current.active_connection != *id ||
        current.result_generation != generation) {
        return "the query result is no longer current";
    }
    if (current.query_result == nullptr)
        return "there is no query result to export";
    if (!current.query_result->returns_rows)
        return "only row-returning query results can be exported as CSV";
    if (picking_)
        return "an export destination is already being selected";
    // The snapshot goes in first so a dialog answer can never find the state without it.
    ResultSet snapshot = *current.query_result;
    picking_.emplace(Picking{std::move(snapshot), csv_save_request().send()});
    return std::nullopt;
}

// Nothing means either that no export is running or that the dialog is still open. Every other
// answer clears picking_, so a new export can start whatever the outcome.
std::optional<CsvExportEnd> CsvExport::poll() {
    using velm_ui::portal::PickAnswerKind;
    if (!picking_)
        return std::nullopt;
    auto answer = picking_->receiver.poll();
    switch (answer.kind) {
        case PickAnswerKind::Pending:
            return std::nullopt;
        case PickAnswerKind::Path: {
            // Moved out first, because the reset destroys the state that holds it.
            ResultSet snapshot = std::move(picking_->snapshot);
            picking_.reset();
            if (auto error = write_csv_file(answer.text, snapshot))
                return CsvExportEnd{CsvExportEnd::Kind::Error, "CSV export failed: " + *error};
            // The file is opened with the path's raw bytes; the message gets a valid UTF-8 form
            // because file names need not be UTF-8.
            return CsvExportEnd{CsvExportEnd::Kind::Success,
                                "Exported " + std::to_string(snapshot.rows.size()) + " rows to " +
                                    to_valid_utf8(answer.text)};
        }
        case PickAnswerKind::Cancelled:
            picking_.reset();
            return CsvExportEnd{CsvExportEnd::Kind::Ready, {}};
        case PickAnswerKind::Error:
            picking_.reset();
            return CsvExportEnd{CsvExportEnd::Kind::Error,
                                "Couldn't open the save dialog: " + answer.text};
        case PickAnswerKind::Closed:
            picking_.reset();
            return CsvExportEnd{CsvExportEnd::Kind::Error, "CSV save dialog closed unexpectedly"};
    }
    return std::nullopt;
}

}  // namespace db::views
