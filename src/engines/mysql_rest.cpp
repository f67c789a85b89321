#include "engines/mysql_rest.h"

#include <utility>

#include "engines/mysql_text.h"

namespace db {

namespace {

class MysqlRest final : public OpenRest {
  public:
    MysqlRest(MYSQL* m, MysqlResult rows, std::vector<MysqlValueKind> kinds,
              std::shared_ptr<MysqlKiller> killer, std::uint32_t connection_id)
        : m_(m),
          rows_(std::move(rows)),
          kinds_(std::move(kinds)),
          killer_(std::move(killer)),
          connection_id_(connection_id) {}
    ~MysqlRest() override { close(); }

    Outcome<bool> read(RowBudget& budget) override {
        if (!rows_) {
            return false;
        }
        while (MYSQL_ROW row = mysql_fetch_row(rows_.get())) {
            unsigned long* lengths = mysql_fetch_lengths(rows_.get());
            std::vector<Cell> cells;
            cells.reserve(kinds_.size());
            for (std::size_t i = 0; i < kinds_.size(); ++i) {
                cells.push_back(mysql_cell(kinds_[i], row[i], lengths[i]));
            }
            if (!budget.push(std::move(cells))) {
                return true;
            }
        }
        ended_ = true;
        if (mysql_errno(m_) != 0) {
            Error failure{mysql_error_text(m_)};
            close();
            return failure;
        }
        close();
        return false;
    }

    void close() override {
        if (!rows_) {
            return;
        }
        if (!ended_) {
            if (killer_) {
                killer_->kill(connection_id_);
            }
            // Whatever the server sent before the kill took effect (or all of it) is read away.
            while (mysql_fetch_row(rows_.get())) {
            }
        }
        rows_.reset();
        (void)read_further_mysql_results(m_);
    }

  private:
    MYSQL* m_;
    MysqlResult rows_;
    std::vector<MysqlValueKind> kinds_;
    std::shared_ptr<MysqlKiller> killer_;
    std::uint32_t connection_id_;
    bool ended_ = false;
};

}  // namespace

std::optional<Error> read_further_mysql_results(MYSQL* m) {
    while (mysql_more_results(m)) {
        int status = mysql_next_result(m);
        if (status != 0) {
            return status > 0 ? std::optional<Error>(Error{mysql_error_text(m)}) : std::nullopt;
        }
        MysqlResult more{mysql_use_result(m)};
        if (more) {
            while (mysql_fetch_row(more.get())) {
            }
            if (mysql_errno(m) != 0) {
                return Error{mysql_error_text(m)};
            }
        }
    }
    return std::nullopt;
}

Outcome<KeptResult> read_mysql_keeping_rest(MYSQL* m, MysqlResult rows,
                                            std::shared_ptr<MysqlKiller> killer,
                                            std::uint32_t connection_id, std::int64_t start_ns) {
    KeptResult kept;
    kept.first.returns_rows = true;
    const unsigned fields = mysql_num_fields(rows.get());
    MYSQL_FIELD* described = mysql_fetch_fields(rows.get());
    std::vector<MysqlValueKind> kinds;
    kinds.reserve(fields);
    for (unsigned i = 0; i < fields; ++i) {
        kept.first.columns.push_back(
            to_valid_utf8(std::string_view(described[i].name, described[i].name_length)));
        kinds.push_back(mysql_value_kind(described[i].type));
    }
    auto rest = std::make_unique<MysqlRest>(m, std::move(rows), std::move(kinds), std::move(killer),
                                            connection_id);
    RowBudget budget(kept.first, RowLimits{});
    Outcome<bool> more = rest->read(budget);
    if (!more) {
        return Error{more.error()};
    }
    kept.refused = budget.take_refused();
    kept.first.elapsed_ms = elapsed_ms_since(start_ns);
    if (more.value()) {
        kept.rest = std::move(rest);
    }
    return kept;
}

}  // namespace db
