/*
 * Turns a whole-text replacement into a single splice by decoding both strings to code points and
 * trimming what they share at either end.
 */
#include "crdt/text_diff.h"

#include "crdt/codec.h"

namespace velm_ui::doc {

velm_crdt::Status splice_text_diffed(velm_crdt::Document& doc, velm_crdt::ObjId text,
                                     std::string_view new_text) {
    std::u32string now = velm_crdt::detail::utf8_to_u32(doc.text(text));
    std::u32string want = velm_crdt::detail::utf8_to_u32(new_text);
    std::size_t prefix = 0;
    while (prefix < now.size() && prefix < want.size() && now[prefix] == want[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // Counting only what the prefix left over keeps the two runs from overlapping: from "aa" to
    // "aaa" the prefix is 2, the suffix 0, and one "a" goes in at 2.
    while (suffix < now.size() - prefix && suffix < want.size() - prefix &&
           now[now.size() - 1 - suffix] == want[want.size() - 1 - suffix]) {
        ++suffix;
    }
    std::size_t del = now.size() - prefix - suffix;
    std::u32string_view ins =
        std::u32string_view(want).substr(prefix, want.size() - prefix - suffix);
    if (del == 0 && ins.empty()) {
        return velm_crdt::Done{};
    }
    std::string ins_utf8;
    velm_crdt::detail::append_utf8(ins_utf8, ins);
    return doc.splice_text(text, prefix, del, ins_utf8);
}

}  // namespace velm_ui::doc
