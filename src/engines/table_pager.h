// Where the Data tab stands in the relation it browses: the first row shown, the keys of the
// page's ends, the server-side sort and the row count once known. Turns a move (first, previous,
// next, last, a row number) into the worker's Browse request and takes the matching Page reply.
// Interface thread only; plain state, no database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/catalog.h"
#include "engines/connection_record.h"
#include "engines/worker.h"

namespace db {

class TablePager {
  public:
    // A new relation: back to its first page, unsorted.
    void reset();

    // The request for `move` from the page shown. `row` (from 0) is read by At only.
    Browse request(PageMove move, const RelationRef& target, const Relation* relation,
                   Engine engine, const Uuid& connection_id, std::uint64_t limit,
                   std::uint64_t row = 0);
    // True when `reply` answers the latest request and is to be shown (a page, or its error);
    // the pager then stands on its page. An empty page past the end keeps the one shown.
    bool take(const Page& reply);

    // A header click: ascending, then descending, then back to the key's order.
    void toggle_order(const std::string& column);
    const std::optional<PageOrder>& order() const { return order_; }

    std::uint64_t first_row() const { return first_row_; }
    // The page is in a total order (the relation has a key).
    bool keyed() const { return keyed_; }
    // Counted when the last page was read; unknown before.
    const std::optional<std::uint64_t>& counted_total() const { return total_; }

  private:
    std::uint64_t first_row_ = 0;
    std::vector<Cell> first_key_;
    std::vector<Cell> last_key_;
    std::size_t rows_ = 0;
    bool keyed_ = false;
    std::optional<std::uint64_t> total_;
    std::optional<PageOrder> order_;
    std::uint64_t serial_ = 0;
};

}  // namespace db
