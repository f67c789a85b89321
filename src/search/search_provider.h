// The search provider "Database" the window hands to the runtime, and the lookups by identifier
// and by action address. Providers hold only a shared reference to the window's snapshot, so one
// handed out before the first publication finds results as soon as a publication succeeds.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/resource_snapshot.h"
#include "ui/search/search_provider.h"

namespace db::search {

inline constexpr std::string_view k_catalog_name = "Database";
inline constexpr std::size_t k_result_cap = 256;

class DatabaseSearchProvider final : public velm_ui::search::provider::SearchProvider {
  public:
    explicit DatabaseSearchProvider(std::shared_ptr<const ResourceSnapshot> snapshot);

    std::string name() const override;
    std::vector<velm_ui::search::provider::SearchResult> search(std::string_view text) override;
    // At most 256 results whatever the limit.
    std::vector<velm_ui::search::provider::SearchResult> query(std::string_view text,
                                                               std::size_t limit) override;
    // The limit passes through uncapped.
    velm_ui::search::provider::SearchPage query_page(
        std::string_view text, std::optional<velm_ui::search::provider::SearchCursor> cursor,
        std::size_t limit) override;
    std::optional<velm_ui::search::provider::SearchStats> stats() override;
    bool cursor_is_current(const velm_ui::search::provider::SearchCursor& cursor) override;
    std::optional<velm_actions::resource::ResourceDescription> resolve(
        const velm_actions::door::ActionAddress& address) override;

  private:
    std::shared_ptr<const ResourceSnapshot> snapshot_;
};

// The published resource carrying the addressed action, or nothing.
std::optional<velm_actions::resource::ResourceDescription> resolve_address(
    const ResourceSnapshot& snapshot, const velm_actions::door::ActionAddress& address);

// Replaces the catalogue's documents all at once; its error when it refuses the list.
std::optional<velm_ui::search::provider::SearchCatalogError> refresh_search_index(
    const velm_ui::search::provider::SearchCatalog& catalog,
    const std::vector<velm_ui::search::provider::SearchDocument>& documents);

}  // namespace db::search
