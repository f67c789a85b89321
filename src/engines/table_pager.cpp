#include "engines/table_pager.h"

#include <utility>

namespace db {

void TablePager::reset() {
    const std::uint64_t serial = serial_;
    *this = TablePager{};
    serial_ = serial;  // a reply to a request before the reset stays stale
}

Browse TablePager::request(PageMove move, const RelationRef& target, const Relation* relation,
                           Engine engine, const Uuid& connection_id, std::uint64_t limit,
                           std::uint64_t row) {
    Browse browse{target.schema, target.relation, connection_id, limit};
    browse.move = move;
    browse.key = relation ? paging_key(*relation, engine) : std::vector<std::string>{};
    browse.order = order_;
    switch (move) {
        case PageMove::First:
        case PageMove::Last:
            break;
        case PageMove::At:
            browse.offset = row;
            break;
        case PageMove::Next:
            browse.offset = first_row_ + rows_;
            browse.boundary = last_key_;
            break;
        case PageMove::Previous:
            browse.offset = first_row_ > limit ? first_row_ - limit : 0;
            browse.boundary = first_key_;
            break;
    }
    browse.serial = ++serial_;
    return browse;
}

bool TablePager::take(const Page& reply) {
    if (reply.serial != serial_ || !reply.outcome) {
        return reply.serial == serial_;
    }
    // Past the end (the last rows were deleted meanwhile): the page shown stays.
    if (reply.outcome.value().rows.empty() && reply.first_row > 0) {
        return false;
    }
    first_row_ = reply.first_row;
    first_key_ = reply.first_key;
    last_key_ = reply.last_key;
    rows_ = reply.outcome.value().rows.size();
    keyed_ = reply.keyed;
    if (reply.total) {
        total_ = reply.total;
    }
    return true;
}

void TablePager::toggle_order(const std::string& column) {
    if (!order_ || order_->column != column) {
        order_ = PageOrder{column, false};
    } else if (!order_->descending) {
        order_->descending = true;
    } else {
        order_.reset();
    }
}

}  // namespace db
