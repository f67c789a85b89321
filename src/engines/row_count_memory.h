// The row counts of a connection's last catalogue load, for the loads that may not count: inside
// the user's transaction a count would hold its table's lock until the user's COMMIT.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "engines/catalog.h"

namespace db {

class RowCountMemory {
  public:
    // Keeps the counts of this catalogue, forgetting every earlier one.
    void remember(const Catalog& catalog);
    // Gives each table of the catalogue the count it had when last remembered; tables that were
    // not there then get none.
    void recall(Catalog& catalog) const;

  private:
    std::map<std::pair<std::string, std::string>, std::uint64_t> counts_;
};

}  // namespace db
