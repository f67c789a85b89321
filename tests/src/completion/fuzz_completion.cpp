// Arbitrary bytes as a statement, the first byte choosing the lexing and naming rules and where
// along the text the caret stands: no crash, no read past the text, the replaced span holds the
// caret and lies in the text, and never more than fifty candidates.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "completion/completer.h"
#include "completion/sql_context.h"
#include "completion/sql_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    namespace c = db::completion;
    const c::LexRules lex{(data[0] & 1) != 0, (data[0] & 2) != 0};
    const c::IdentifierRules names{(data[0] & 4) != 0 ? '`' : '"', (data[0] & 8) != 0};
    const std::string_view sql(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const c::NameIndex index = [] {
        db::Catalog catalog;
        db::Schema s{"main", {}};
        db::Relation r;
        r.name = "albums";
        r.columns.push_back({"title", "text", {}, false, false, db::TypeClass::Text});
        s.relations.push_back(r);
        catalog.schemas.push_back(s);
        return c::NameIndex::build(catalog);
    }();
    const std::size_t caret = sql.size() * static_cast<std::size_t>(data[0] >> 4) / 15;
    const c::SqlContext ctx = c::analyse(sql, caret, lex);
    if (!ctx.in_literal &&
        (ctx.word_begin > caret || ctx.word_end < caret || ctx.word_end > sql.size())) {
        std::abort();
    }
    if (c::complete(ctx, index, names).size() > c::k_max_candidates) {
        std::abort();
    }
    return 0;
}
