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

    // The next placeholder, after adding its value.
    std::string bind(BoundStatement& s, Cell value) const {
        s.params.push_back(std::move(value));
        switch (target_.engine) {
            case Engine::Postgres:
                return "$" + std::to_string(s.params.size());
            case Engine::Sqlite:
                return "?" + std::to_string(s.params.size());
            case Engine::Mysql:
                return "?";
        }
        return "?";
    }

    void where_key(BoundStatement& s, const RowChange& change) const {
        s.sql += " WHERE ";
        for (std::size_t k = 0; k < target_.key_columns.size(); ++k) {
            if (k > 0)
                s.sql += " AND ";
            const Cell value = k < change.key.size() ? change.key[k] : Cell::null();
            s.sql += column(target_.key_columns[k]) + " = " + bind(s, value);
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
        s.sql = "UPDATE " + relation() + " SET ";
        for (std::size_t i = 0; i < change.values.size(); ++i) {
            if (i > 0)
                s.sql += ", ";
            const auto& [col, value] = change.values[i];
            s.sql += column(col) + " = " + bind(s, value_cell(value));
        }
        where_key(s, change);
        return s;
    }

    BoundStatement insert(const RowChange& change) const {
        BoundStatement s;
        s.sql = "INSERT INTO " + relation();
        if (change.values.empty()) {
            s.sql += target_.engine == Engine::Mysql ? " () VALUES ()" : " DEFAULT VALUES";
            return s;
        }
        std::string names;
        std::string marks;
        for (std::size_t i = 0; i < change.values.size(); ++i) {
            if (i > 0) {
                names += ", ";
                marks += ", ";
            }
            const auto& [col, value] = change.values[i];
            names += column(col);
            marks += bind(s, value_cell(value));
        }
        s.sql += " (" + names + ") VALUES (" + marks + ")";
        return s;
    }

    BoundStatement remove(const RowChange& change) const {
        BoundStatement s;
        s.sql = "DELETE FROM " + relation();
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

}  // namespace db
