#include "search/resource_snapshot.h"

#include <mutex>
#include <utility>

namespace db::search {

using velm_actions::resource::ResourceDescription;
using velm_ui::search::provider::SearchCatalog;

std::optional<SearchCatalog> ResourceSnapshot::catalog() const {
    std::shared_lock lock(mutex_);
    return catalog_;
}

bool ResourceSnapshot::is_current(std::string_view fingerprint) const {
    std::shared_lock lock(mutex_);
    return catalog_.has_value() && fingerprint_ == fingerprint;
}

std::optional<ResourceDescription> ResourceSnapshot::find(std::string_view identifier) const {
    std::shared_lock lock(mutex_);
    auto it = resources_.find(identifier);
    if (it == resources_.end())
        return std::nullopt;
    return it->second;
}

std::optional<ResourceDescription> ResourceSnapshot::resolve(
    const velm_actions::door::ActionAddress& address) const {
    std::shared_lock lock(mutex_);
    auto it = resources_.find(address.resource_id);
    if (it == resources_.end() || it->second.find_action(address.action_id) == nullptr)
        return std::nullopt;
    return it->second;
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
    return std::exchange(spare_, ResourceMap());
}

}  // namespace db::search
