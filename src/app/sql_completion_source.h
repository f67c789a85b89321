// The SQL editor's completion source: reads the statement around the caret and answers from the
// name index of the active connection's catalogue. It holds the index it was last given and
// never queries a database; the window hands it a new index when the catalogue changes.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "completion/completer.h"
#include "completion/name_index.h"
#include "completion/sql_tokens.h"
#include "engines/connection_record.h"
#include "ui/widgets/completion.h"

namespace db_client::app {

class SqlCompletionSource final : public velm_ui::widget::completion::Source {
  public:
    SqlCompletionSource();

    // The names of a connection on `engine`, whose rules decide quoting and where literals end.
    void set_index(std::shared_ptr<const db::completion::NameIndex> index, db::Engine engine);
    const db::completion::NameIndex& index() const { return *index_; }

    // Typing opens the list after two characters of a name; an open list filters while at least
    // one is left; Control+Space lists at once. Nothing inside strings and comments.
    std::optional<velm_ui::widget::completion::Proposal> propose(
        std::string_view text, std::size_t caret,
        velm_ui::widget::completion::Trigger trigger) override;

  private:
    std::shared_ptr<const db::completion::NameIndex> index_;
    db::completion::IdentifierRules rules_;
    db::completion::LexRules lex_;
};

// How names are written on an engine: its quote, and whether unquoted names fold to lower case.
db::completion::IdentifierRules identifier_rules(db::Engine engine);
db::completion::LexRules lex_rules(db::Engine engine);

}  // namespace db_client::app
