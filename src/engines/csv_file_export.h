// Exporting every row of a statement to a CSV file on the worker thread, without holding the
// rows: they stream from the engine into "{path}.partial", created new, which is synced and
// renamed to `path` only once complete (never over an existing file). A cancel, a failed write
// (a full disk) or a failed read removes the partial file and says why.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engines/bound_statement.h"
#include "engines/outcome.h"

namespace db {

class LiveConnection;

// Shared by the worker, which counts, and the interface thread, which reads and cancels.
struct ExportProgress {
    std::atomic<std::uint64_t> rows{0};
    std::atomic<bool> cancelled{false};
};

inline constexpr const char* k_export_cancelled = "Export cancelled";

// The rows written. `on_progress` runs at most every 250 ms while rows arrive.
Outcome<std::uint64_t> export_csv_file(LiveConnection& live, const BoundStatement& statement,
                                       const std::string& path, ExportProgress& progress,
                                       const std::function<void()>& on_progress = {});

}  // namespace db
