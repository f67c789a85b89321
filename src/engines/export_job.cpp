#include "engines/export_job.h"

namespace db {

namespace {

constexpr std::int64_t k_line_interval_ns = 250'000'000;

std::string grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

}  // namespace

ExportJob::ExportJob(ExportRows& request, std::int64_t now_ns)
    : progress_(std::make_shared<ExportProgress>()),
      connection_id_(request.connection_id),
      serial_(request.serial),
      last_line_ns_(now_ns) {
    request.progress = progress_;
}

std::optional<std::string> ExportJob::progress_line(std::int64_t now_ns) {
    if (now_ns - last_line_ns_ < k_line_interval_ns) {
        return std::nullopt;
    }
    last_line_ns_ = now_ns;
    return "Exporting\u2026 " + grouped(progress_->rows.load()) + " rows";
}

std::string ExportJob::finished_line(const ExportFinished& reply) {
    if (!reply.rows) {
        return reply.rows.error() == k_export_cancelled
                   ? std::string(k_export_cancelled) + "; no file was written"
                   : "Export failed, no file was written: " + reply.rows.error();
    }
    return "Exported " + grouped(reply.rows.value()) + " rows to " + to_valid_utf8(reply.path);
}

}  // namespace db
