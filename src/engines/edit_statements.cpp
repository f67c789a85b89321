#include "engines/edit_statements.h"

#include "engines/sql_text.h"

namespace db {

namespace {

class Builder {
  public:
    explicit Builder(const EditTarget& target)
        : target_(target), quote_(target.engine == Engine::Mysql ? '`' : '"') {}

    std::string name(std::string_view identifier) const {
        return quote_identifier(identifier, quote_);
    }

    std::string relation() const {
        std::string out;
        if (!target_.schema.empty())
            out = name(target_.schema) + ".";
        return out + name(target_.relation);
    }

    std::string column(std::size_t index) const {
        return index < target_.columns.size() ? name(target_.columns[index]) : std::string();
    }

    void where_key(BoundStatement& s, const RowChange& change) const {
        s.append(" WHERE ");
        for (std::size_t k = 0; k < target_.key_columns.size(); ++k) {
            if (k > 0)
                s.append(" AND ");
            s.append(column(target_.key_columns[k]) + " = ");
            s.bind(k < change.key.size() ? change.key[k] : Cell::null());
        }
        s.exactly_one_row = true;
    }

    static Cell value_cell(const std::optional<std::string>& value) {
        return value ? Cell::text(*value) : Cell::null();
    }

    std::optional<BoundStatement> update(const RowChange& change) const {
        if (change.values.empty())
            return std::nullopt;
        BoundStatement s;
        s.append("UPDATE " + relation() + " SET ");
        for (std::size_t i = 0; i < change.values.size(); ++i) {
            if (i > 0)
                s.append(", ");
            const auto& [col, value] = change.values[i];
            s.append(column(col) + " = ");
            s.bind(value_cell(value));
        }
        where_key(s, change);
        return s;
    }

    BoundStatement insert(const RowChange& change) const {
        BoundStatement s;
        s.append("INSERT INTO " + relation());
        if (change.values.empty()) {
            s.append(target_.engine == Engine::Mysql ? " () VALUES ()" : " DEFAULT VALUES");
            return s;
        }
        std::string names;
        for (std::size_t i = 0; i < change.values.size(); ++i)
            names += (i > 0 ? ", " : "") + column(change.values[i].first);
        s.append(" (" + names + ") VALUES (");
        for (std::size_t i = 0; i < change.values.size(); ++i) {
            if (i > 0)
                s.append(", ");
            s.bind(value_cell(change.values[i].second));
        }
        s.append(")");
        return s;
    }

    BoundStatement remove(const RowChange& change) const {
        BoundStatement s;
        s.append("DELETE FROM " + relation());
        where_key(s, change);
        return s;
    }

  private:
    const EditTarget& target_;
    char quote_;
};

}  // namespace

std::vector<BoundStatement> edit_statements(const EditTarget& target,
                                            const std::vector<RowChange>& changes) {
    const Builder builder(target);
    std::vector<BoundStatement> out;
    out.reserve(changes.size());
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const RowChange& change = changes[i];
        std::optional<BoundStatement> s;
        switch (change.kind) {
            case RowChange::Kind::Update:
                s = builder.update(change);
                break;
            case RowChange::Kind::Insert:
                s = builder.insert(change);
                break;
            case RowChange::Kind::Delete:
                s = builder.remove(change);
                break;
        }
        if (s) {
            s->change = i;
            out.push_back(std::move(*s));
        }
    }
    return out;
}

std::string statement_text(Engine engine, const BoundStatement& statement) {
    return statement.joined([engine](std::size_t i) -> std::string {
        switch (engine) {
            case Engine::Postgres:
                return "$" + std::to_string(i + 1);
            case Engine::Sqlite:
                return "?" + std::to_string(i + 1);
            case Engine::Mysql:
                break;
        }
        return "?";
    });
}

}  // namespace db
