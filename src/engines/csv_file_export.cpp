#include "engines/csv_file_export.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "engines/csv_text.h"
#include "engines/live_connection.h"

namespace db {

namespace {

constexpr std::size_t k_flush_bytes = 256 * 1024;
constexpr std::int64_t k_progress_interval_ns = 250'000'000;

std::string system_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// Writes the rows as they come; stops the read at a cancel or a failed write.
class CsvFileSink final : public RowSink {
  public:
    CsvFileSink(int fd, ExportProgress& progress, const std::function<void()>& on_progress)
        : fd_(fd), progress_(progress), on_progress_(on_progress), last_report_(monotonic_ns()) {
        buffer_.reserve(k_flush_bytes * 2);
    }

    bool take(const std::vector<std::string>& columns, std::vector<Cell> row) override {
        if (progress_.cancelled.load(std::memory_order_relaxed) || error_ != 0) {
            return false;
        }
        header(columns);
        append_csv_row(buffer_, row);
        ++rows_;
        if (buffer_.size() >= k_flush_bytes && !flush()) {
            return false;
        }
        if ((rows_ & 1023) == 0) {
            progress_.rows.store(rows_, std::memory_order_relaxed);
            const std::int64_t now = monotonic_ns();
            if (now - last_report_ >= k_progress_interval_ns && on_progress_) {
                last_report_ = now;
                on_progress_();
            }
        }
        return true;
    }

    void header(const std::vector<std::string>& columns) {
        if (!header_written_) {
            header_written_ = true;
            append_csv_header(buffer_, columns);
        }
    }

    bool flush() {
        if (error_ == 0) {
            error_ = write_all(fd_, buffer_);
        }
        buffer_.clear();
        return error_ == 0;
    }

    std::uint64_t rows() const { return rows_; }
    int error() const { return error_; }

  private:
    int fd_;
    ExportProgress& progress_;
    const std::function<void()>& on_progress_;
    std::string buffer_;
    std::uint64_t rows_ = 0;
    std::int64_t last_report_;
    int error_ = 0;
    bool header_written_ = false;
};

// The partial file, removed unless kept.
class PartialFile {
  public:
    explicit PartialFile(std::string path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        error_ = fd_ < 0 ? errno : 0;
    }
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    ~PartialFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (error_ == 0 && !kept_) {
            ::unlink(path_.c_str());
        }
    }

    int fd() const { return fd_; }
    int open_error() const { return error_; }

    // Syncs, closes and renames to `path` unless something is there; 0 or the errno.
    int keep_as(const std::string& path) {
        if (::fsync(fd_) != 0) {
            return errno;
        }
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            return errno;
        }
        if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
            return errno;
        }
        kept_ = true;
        return 0;
    }

  private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
    bool kept_ = false;
};

}  // namespace

Outcome<std::uint64_t> export_csv_file(LiveConnection& live, const BoundStatement& statement,
                                       const std::string& path, ExportProgress& progress,
                                       const std::function<void()>& on_progress) {
    // An existing file is never touched, and a name taken now is not worth the whole read.
    if (::access(path.c_str(), F_OK) == 0) {
        return Error{path + " already exists"};
    }
    PartialFile partial(path + ".partial");
    if (partial.fd() < 0) {
        return Error{"Cannot create " + path + ".partial: " + system_text(partial.open_error())};
    }
    CsvFileSink sink(partial.fd(), progress, on_progress);
    live.set_row_sink(&sink);
    Outcome<ResultSet> read = live.run_bound(statement);
    live.set_row_sink(nullptr);
    progress.rows.store(sink.rows(), std::memory_order_relaxed);
    if (progress.cancelled.load()) {
        return Error{k_export_cancelled};
    }
    if (sink.error() != 0) {
        return Error{"Cannot write " + path + ": " + system_text(sink.error())};
    }
    if (!read) {
        return Error{read.error()};
    }
    if (!read.value().returns_rows) {
        return Error{"The statement returned no rows to export"};
    }
    sink.header(read.value().columns);
    if (!sink.flush()) {
        return Error{"Cannot write " + path + ": " + system_text(sink.error())};
    }
    if (const int error = partial.keep_as(path)) {
        return Error{"Cannot finish " + path + ": " + system_text(error)};
    }
    return sink.rows();
}

}  // namespace db
