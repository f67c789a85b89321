// Exporting the query result to a CSV file: the checks that start an export, the snapshot held
// while the save dialog is open, the dialog's answers, and the file writer. The file is created
// new only (an existing file is never touched) and written synchronously on the interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/result_set.h"
#include "engines/uuid.h"
#include "ui/services/portal.h"

namespace db::views {

inline constexpr std::string_view k_csv_progress_message = "Choose where to save the CSV…";

// One field as written: quoted, quotes doubled, and an apostrophe in front of text that a
// spreadsheet would read as a formula ("=", "+", "-" or "@" after leading blanks or controls).
std::string csv_field(std::string_view text);
// The whole file: the header line, then one line per row in storage order, each ended by LF.
std::string csv_document(const ResultSet& result);

// Creates `path` as a new file, writes `result` and syncs it. Nothing, or the system's error
// text; a failed write leaves what was written in place.
std::optional<std::string> write_csv_file(const std::string& path, const ResultSet& result);

// The save dialog's request: title, accept label, suggested name, the CSV filter, thread name.
velm_ui::portal::PickRequest csv_save_request();

// What the status line shows once the dialog has answered.
struct CsvExportEnd {
    enum class Kind { Ready, Success, Error };
    Kind kind = Kind::Ready;
    std::string text;
    bool operator==(const CsvExportEnd&) const = default;
};

// The state the checks compare an export request with.
struct CsvExportCurrent {
    const Uuid* active_connection = nullptr;  // the active record's id; null without one
    std::uint64_t result_generation = 0;
    const ResultSet* query_result = nullptr;
};

// Idle, or Picking (a snapshot and the dialog's receiver). Lives on the interface thread.
class CsvExport {
  public:
    // Checks the request and, when it passes, stores the snapshot and opens the dialog. Nothing,
    // or the refusal's message. The caller shows k_csv_progress_message on success.
    std::optional<std::string> start(std::string_view connection_id, std::uint64_t generation,
                                     const CsvExportCurrent& current);
    bool dialog_open() const { return picking_.has_value(); }
    // Nothing while the dialog has not answered; otherwise the export is over and back to Idle.
    std::optional<CsvExportEnd> poll();

  private:
    struct Picking {
        ResultSet snapshot;
        velm_ui::portal::PickReceiver receiver;
    };
    std::optional<Picking> picking_;
};

}  // namespace db::views
