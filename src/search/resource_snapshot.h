// The last successful publication, shared between the window (which writes it on the interface
// thread) and every search provider (which reads it from any thread). The lock is held only to
// copy a handle or one resource out, or to compare and store; never while the catalogue is
// queried or refreshed.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "actions/door.h"
#include "actions/resource.h"
#include "ui/search/search_catalog.h"

namespace db::search {

using ResourceMap = std::map<std::string, velm_actions::resource::ResourceDescription, std::less<>>;

// A column's resource is stored without actions: it runs its relation's, which are stored once
// with the relation (300,000 copies of them were most of a big catalogue's publication).
inline constexpr std::string_view k_column_type = "database.column";

// A copy of the resource with exactly this identifier, a column's with its relation's actions.
std::optional<velm_actions::resource::ResourceDescription> lookup_resource(
    const ResourceMap& resources, std::string_view identifier);

class ResourceSnapshot {
  public:
    // The catalogue handle, absent before the first successful publication.
    std::optional<velm_ui::search::provider::SearchCatalog> catalog() const;
    // True when `fingerprint` is the stored one and a catalogue exists: nothing to rebuild.
    bool is_current(std::string_view fingerprint) const;
    // A copy of the resource with exactly this identifier.
    std::optional<velm_actions::resource::ResourceDescription> find(
        std::string_view identifier) const;
    // The resource, when one of its actions has the address's action id.
    std::optional<velm_actions::resource::ResourceDescription> resolve(
        const velm_actions::door::ActionAddress& address) const;
    std::size_t resource_count() const;
    std::string fingerprint() const;

    // A replaced publication of more resources than this is freed rather than kept as spare.
    static constexpr std::size_t k_spare_limit = 20000;

    // Replaces the whole publication at once. The replaced resources are kept aside for the next
    // publication to build in (take_spare), rather than freed now and allocated again then.
    void store(std::string fingerprint, ResourceMap resources,
               velm_ui::search::provider::SearchCatalog catalog);
    // The resources the last store replaced, if no one has taken them yet.
    ResourceMap take_spare();

  private:
    mutable std::shared_mutex mutex_;
    std::string fingerprint_;
    ResourceMap resources_;
    std::optional<velm_ui::search::provider::SearchCatalog> catalog_;
    std::mutex spare_mutex_;  // guards spare_ only; never held with mutex_
    ResourceMap spare_;
};

}  // namespace db::search
