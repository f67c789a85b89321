// What a bound editor needs of the text it edits: read it whole, and splice it. Positions and
// counts are Unicode scalar values; text is UTF-8. The editor knows nothing else of the document
// behind it, so it can be bound to the workspace document, to a test double, or to nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velm_ui::widget {

class TextBinding {
  public:
    virtual ~TextBinding() = default;
    virtual std::string read() const = 0;
    // False when the text can no longer be written (the object is gone); the editor then takes
    // the text back from read() at its next pull.
    virtual bool splice(std::size_t pos, std::size_t delete_count, std::string_view insert) = 0;
    // Whether this binding addresses the same text as `other`, so rebinding to it keeps state.
    virtual bool same_target(const TextBinding& other) const = 0;
};

}  // namespace velm_ui::widget
