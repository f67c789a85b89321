// Replacing a text object's content while keeping collaborators' edits: only the span between
// the longest common prefix and suffix (in Unicode scalar values) is spliced.
#pragma once

#include <string_view>

#include "crdt/document.h"

namespace velm_ui::doc {

// Makes `text`'s content equal to `new_text` with at most one splice, in the open transaction.
velm_crdt::Status splice_text_diffed(velm_crdt::Document& doc, velm_crdt::ObjId text,
                                     std::string_view new_text);

}  // namespace velm_ui::doc
