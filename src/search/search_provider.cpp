/*
 * Answers searches from the last published catalogue. Each search call copies the catalogue handle
 * out of the shared snapshot and forwards to it, so one call stays on one publication while the
 * next may see a newer one. Until a catalogue exists, these calls give empty answers instead of
 * errors. Action addresses are looked up in the snapshot's resources and do not touch the
 * catalogue.
 */
#include "search/search_provider.h"

#include <algorithm>
#include <utility>

namespace db::search {

using velm_actions::resource::ResourceDescription;
using namespace velm_ui::search::provider;

DatabaseSearchProvider::DatabaseSearchProvider(std::shared_ptr<const ResourceSnapshot> snapshot)
    : snapshot_(std::move(snapshot)) {}

std::string DatabaseSearchProvider::name() const {
    return std::string(k_catalog_name);
}

std::vector<SearchResult> DatabaseSearchProvider::search(std::string_view text) {
    return query(text, k_result_cap);
}

// Asks for the first page, with no cursor, and keeps just its results. A limit of 1000 becomes
// 256; a limit of 20 stays 20.
std::vector<SearchResult> DatabaseSearchProvider::query(std::string_view text, std::size_t limit) {
    return query_page(text, std::nullopt, std::min(limit, k_result_cap)).results;
}

SearchPage DatabaseSearchProvider::query_page(std::string_view text,
                                              std::optional<SearchCursor> cursor,
                                              std::size_t limit) {
    // The handle is copied out so no snapshot lock is held while the catalogue searches.
    auto catalog = snapshot_->catalog();
    if (!catalog)
        return {};
    return catalog->query_page(text, cursor, limit);
}

std::optional<SearchStats> DatabaseSearchProvider::stats() {
    auto catalog = snapshot_->catalog();
    if (!catalog)
        return std::nullopt;
    return catalog->stats();
}

// Without a catalogue every cursor counts as stale.
bool DatabaseSearchProvider::cursor_is_current(const SearchCursor& cursor) {
    auto catalog = snapshot_->catalog();
    return catalog && catalog->cursor_is_current(cursor);
}

std::optional<ResourceDescription> DatabaseSearchProvider::resolve(
    const velm_actions::door::ActionAddress& address) {
    return resolve_address(*snapshot_, address);
}

std::optional<ResourceDescription> resolve_address(
    const ResourceSnapshot& snapshot, const velm_actions::door::ActionAddress& address) {
    return snapshot.resolve(address);
}

std::optional<SearchCatalogError> refresh_search_index(
    const SearchCatalog& catalog, const std::vector<SearchDocument>& documents) {
    return catalog.refresh(documents);
}

}  // namespace db::search
