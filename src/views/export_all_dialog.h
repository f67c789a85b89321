// The save dialog of an export of every row ("Export all rows to CSV"): which rows it is for and
// the dialog's answer. The export itself runs on the worker (the session's export_query and
// export_relation). Interface thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ui/services/portal.h"

namespace db::views {

class ExportAllDialog {
  public:
    enum class Source { Query, Relation };

    // What the dialog's answer asks for: a path, or a line for the status (empty: cancelled).
    struct Answer {
        Source source = Source::Query;
        std::optional<std::string> path;
        std::string error;
    };

    // The query's title says that the statement runs again; a relation's names it.
    void open(Source source, std::string_view relation = {});
    bool is_open() const { return receiver_.has_value(); }
    // Nothing while the dialog has not answered.
    std::optional<Answer> poll();

  private:
    Source source_ = Source::Query;
    std::optional<velm_ui::portal::PickReceiver> receiver_;
};

}  // namespace db::views
