// What the runtime asks of a root widget's search providers. The palette and the automation
// driver query them from the interface thread; other threads may query them too.
#pragma once

#include "actions/door.h"
#include "actions/resource.h"
#include "ui/search/search_catalog.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm_ui::search::provider {

class SearchProvider {
  public:
    virtual ~SearchProvider() = default;

    virtual std::string name() const = 0;
    virtual std::vector<SearchResult> search(std::string_view text) = 0;
    virtual std::vector<SearchResult> query(std::string_view text, std::size_t limit) = 0;
    virtual SearchPage query_page(std::string_view text, std::optional<SearchCursor> cursor,
                                  std::size_t limit) = 0;
    virtual std::optional<SearchStats> stats() = 0;
    virtual bool cursor_is_current(const SearchCursor& cursor) = 0;
    // The resource that carries the addressed action, or nothing.
    virtual std::optional<velm_actions::resource::ResourceDescription> resolve(
        const velm_actions::door::ActionAddress& address) = 0;
    // Text the palette shows in its empty field while this provider is the only one; nothing
    // keeps the runtime's own hint.
    virtual std::optional<std::string> placeholder() { return std::nullopt; }
};

}  // namespace velm_ui::search::provider
