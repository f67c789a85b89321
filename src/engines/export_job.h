// One export of every row to a CSV file as the interface thread follows it: the request it sent,
// the progress line (at most every 250 ms), the cancel and the final line. Interface thread only;
// the worker writes the file (csv_file_export.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engines/worker.h"

namespace db {

class ExportJob {
  public:
    // `request` is completed with the progress this job reads.
    ExportJob(ExportRows& request, std::int64_t now_ns);

    const Uuid& connection_id() const { return connection_id_; }
    std::uint64_t serial() const { return serial_; }
    // "Exporting… 350,000 rows" when 250 ms have passed since the last line.
    std::optional<std::string> progress_line(std::int64_t now_ns);
    void cancel() { progress_->cancelled.store(true); }
    bool cancelled() const { return progress_->cancelled.load(); }
    // "Exported 1,000,000 rows to {path}", or why there is no file.
    static std::string finished_line(const ExportFinished& reply);

  private:
    std::shared_ptr<ExportProgress> progress_;
    Uuid connection_id_;
    std::uint64_t serial_;
    std::int64_t last_line_ns_;
};

}  // namespace db
