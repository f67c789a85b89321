// What a text widget's completion popup shows, and the interface through which the application
// supplies it. The widget knows nothing of what the words mean: it asks its source after each
// edit or caret move with the text and the caret, and shows what comes back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm_ui::widget::completion {

struct Item {
    std::string label;   // shown, and announced
    std::string insert;  // replaces the proposal's span when accepted
    std::string kind;    // a short word: "keyword", "table", "column", ...
    std::string detail;  // shown after the kind, muted (a type, a schema); may be empty
    bool operator==(const Item&) const = default;
};

// Items for the word around the caret. `from` and `to` are byte offsets into the text that was
// given: the span an accepted item replaces.
struct Proposal {
    std::size_t from = 0;
    std::size_t to = 0;
    std::vector<Item> items;
};

enum class Trigger {
    Typing,    // a character was typed and no popup is open
    Filter,    // the popup is open and the text or the caret changed
    Explicit,  // Control+Space, or the same popup filtering again
};

class Source {
  public:
    virtual ~Source() = default;
    // Nothing (or no items) means no popup at that caret. Called on the interface thread on
    // every keystroke while it matters: it must answer from what it already holds.
    virtual std::optional<Proposal> propose(std::string_view text, std::size_t caret,
                                            Trigger trigger) = 0;
};

}  // namespace velm_ui::widget::completion
