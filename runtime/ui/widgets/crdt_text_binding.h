// Binds a code editor to a text object of the workspace document.
#pragma once

#include "crdt/document.h"
#include "ui/widgets/text_binding.h"

namespace velm_ui::widget {

class CrdtTextBinding final : public TextBinding {
  public:
    // The document must outlive the binding.
    CrdtTextBinding(velm_crdt::Document& doc, velm_crdt::ObjId text) : doc_(&doc), text_(text) {}

    std::string read() const override;
    bool splice(std::size_t pos, std::size_t delete_count, std::string_view insert) override;
    bool same_target(const TextBinding& other) const override;

  private:
    velm_crdt::Document* doc_;
    velm_crdt::ObjId text_;
};

}  // namespace velm_ui::widget
