// Whether the query editor's text may run at once or must wait for the user's confirmation.
// Purely textual and engine-independent: it looks at words outside quotes and comments, not at
// a parsed statement, so it errs towards asking.
#pragma once

#include <string>
#include <string_view>

namespace db {

// True unless the text holds exactly one statement with no data- or schema-changing keyword.
bool needs_confirmation(std::string_view sql);

// The text with every quoted part and every closed comment replaced by one space (an unclosed
// comment is dropped). Statement separators and words outside them are what remains.
std::string cleaned_copy(std::string_view sql);

}  // namespace db
