#include "search/resource_snapshot.h"

#include <mutex>
#include <utility>

#include "search/resource_id.h"

namespace db::search {

using velm_actions::resource::ResourceDescription;
using velm_ui::search::provider::SearchCatalog;

std::optional<ResourceDescription> lookup_resource(const ResourceMap& resources,
                                                   std::string_view identifier) {
    auto it = resources.find(identifier);
    if (it == resources.end())
        return std::nullopt;
    ResourceDescription found = it->second;
    if (found.type == k_column_type && found.actions.empty()) {
        if (auto owner = resources.find(column_owner_id(identifier)); owner != resources.end())
            found.actions = owner->second.actions;
    }
    return found;
}

std::optional<SearchCatalog> ResourceSnapshot::catalog() const {
    std::shared_lock lock(mutex_);
    return catalog_;
}

bool ResourceSnapshot::is_current(std::string_view fingerprint) const {
    std::shared_lock lock(mutex_);
    // Before the first store nothing counts as current, whatever the fingerprint.
    return catalog_.has_value() && fingerprint_ == fingerprint;
}

std::optional<ResourceDescription> ResourceSnapshot::find(std::string_view identifier) const {
    std::shared_lock lock(mutex_);
    return lookup_resource(resources_, identifier);
}

std::optional<ResourceDescription> ResourceSnapshot::resolve(
    const velm_actions::door::ActionAddress& address) const {
    std::shared_lock lock(mutex_);
    auto found = lookup_resource(resources_, address.resource_id);
    if (!found || found->find_action(address.action_id) == nullptr)
        return std::nullopt;
    return found;
}

std::size_t ResourceSnapshot::resource_count() const {
    std::shared_lock lock(mutex_);
    return resources_.size();
}

std::string ResourceSnapshot::fingerprint() const {
    std::shared_lock lock(mutex_);
    return fingerprint_;
}

void ResourceSnapshot::store(std::string fingerprint, ResourceMap resources,
                             SearchCatalog catalog) {
    std::unique_lock lock(mutex_);
    fingerprint_ = std::move(fingerprint);
    std::swap(resources_, resources);
    catalog_ = std::move(catalog);
    lock.unlock();
    // An untaken older spare is freed after both locks are released: freeing thousands of
    // resources need not stall a search. A big replaced publication is not kept at all: a
    // second copy of a whole database's resources would double what publishing holds.
    if (resources.size() > k_spare_limit) {
        return;
    }
    std::unique_lock spare_lock(spare_mutex_);
    std::swap(spare_, resources);
    spare_lock.unlock();
}

ResourceMap ResourceSnapshot::take_spare() {
    std::lock_guard lock(spare_mutex_);
    // A second take before the next store gets an empty map.
    return std::exchange(spare_, ResourceMap());
}

}  // namespace db::search
