/*
 * Forwards an editor's text reads and edits to one text object inside a CRDT document, so the
 * binding itself holds no text, only the document pointer and the object id.
 */
#include "ui/widgets/crdt_text_binding.h"

#include <memory>

#include "ui/widgets/code_editor.h"

namespace velm_ui::widget {

std::string CrdtTextBinding::read() const {
    return doc_->text(text_);
}

bool CrdtTextBinding::splice(std::size_t pos, std::size_t delete_count, std::string_view insert) {
    return doc_->splice_text(text_, pos, delete_count, insert).ok();
}

// Compares identity, not content: a binding of another type casts to null and yields false.
bool CrdtTextBinding::same_target(const TextBinding& other) const {
    const auto* o = dynamic_cast<const CrdtTextBinding*>(&other);
    return o != nullptr && o->doc_ == doc_ && o->text_ == text_;
}

}  // namespace velm_ui::widget

namespace velm_ui::widget::code_editor {

void CodeEditor::bind_text(velm_crdt::Document& doc, velm_crdt::ObjId text) {
    bind_text(std::make_unique<CrdtTextBinding>(doc, text));
}

}  // namespace velm_ui::widget::code_editor
