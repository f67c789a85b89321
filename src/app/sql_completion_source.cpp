#include "app/sql_completion_source.h"

#include <utility>

#include "completion/sql_context.h"

namespace db_client::app {

namespace completion = velm_ui::widget::completion;
using db::completion::CandidateKind;

namespace {

std::string_view kind_word(CandidateKind kind) {
    switch (kind) {
        case CandidateKind::Keyword:
            return "keyword";
        case CandidateKind::Schema:
            return "schema";
        case CandidateKind::Table:
            return "table";
        case CandidateKind::View:
            return "view";
        case CandidateKind::Column:
            return "column";
    }
    return "";
}

// Characters, not bytes: a name may be written in any script.
std::size_t scalar_count(std::string_view utf8) {
    std::size_t n = 0;
    for (char c : utf8) {
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

}  // namespace

db::completion::IdentifierRules identifier_rules(db::Engine engine) {
    switch (engine) {
        case db::Engine::Postgres:
            return {'"', true};
        case db::Engine::Mysql:
            return {'`', false};
        case db::Engine::Sqlite:
            return {'"', false};
    }
    return {};
}

db::completion::LexRules lex_rules(db::Engine engine) {
    switch (engine) {
        case db::Engine::Mysql:
            return {true, true};
        case db::Engine::Postgres:
        case db::Engine::Sqlite:
            return {};
    }
    return {};
}

SqlCompletionSource::SqlCompletionSource()
    : index_(std::make_shared<const db::completion::NameIndex>()) {}

void SqlCompletionSource::set_index(std::shared_ptr<const db::completion::NameIndex> index,
                                    db::Engine engine) {
    index_ = index ? std::move(index) : std::make_shared<const db::completion::NameIndex>();
    rules_ = identifier_rules(engine);
    lex_ = lex_rules(engine);
}

std::optional<completion::Proposal> SqlCompletionSource::propose(std::string_view text,
                                                                 std::size_t caret,
                                                                 completion::Trigger trigger) {
    const db::completion::SqlContext ctx = db::completion::analyse(text, caret, lex_);
    if (ctx.in_literal) {
        return std::nullopt;
    }
    switch (trigger) {
        case completion::Trigger::Typing:
            if (scalar_count(ctx.prefix) < 2) {
                return std::nullopt;
            }
            break;
        case completion::Trigger::Filter:
            if (ctx.prefix.empty()) {
                return std::nullopt;
            }
            break;
        case completion::Trigger::Explicit:
            break;
    }
    completion::Proposal proposal{ctx.word_begin, ctx.word_end, {}};
    for (db::completion::Candidate& c : db::completion::complete(ctx, *index_, rules_)) {
        proposal.items.push_back({std::move(c.label), std::move(c.insert),
                                  std::string(kind_word(c.kind)), std::move(c.detail)});
    }
    return proposal;
}

}  // namespace db_client::app
