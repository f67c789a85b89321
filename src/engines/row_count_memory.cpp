/*
 * Copies the known row counts out of one catalogue and writes them into a later one, matching
 * relations by schema and name.
 */
#include "engines/row_count_memory.h"

namespace db {

void RowCountMemory::remember(const Catalog& catalog) {
    counts_.clear();
    for (const Schema& schema : catalog.schemas) {
        for (const Relation& relation : schema.relations) {
            // A relation without a count gets no entry, so recall leaves that relation's row_count
            // as it came.
            if (relation.row_count) {
                counts_.emplace(std::pair(schema.name, relation.name), *relation.row_count);
            }
        }
    }
}

void RowCountMemory::recall(Catalog& catalog) const {
    for (Schema& schema : catalog.schemas) {
        for (Relation& relation : schema.relations) {
            if (relation.is_view) {
                continue;
            }
            const auto found = counts_.find(std::pair(schema.name, relation.name));
            if (found != counts_.end()) {
                relation.row_count = found->second;
            }
        }
    }
}

}  // namespace db
