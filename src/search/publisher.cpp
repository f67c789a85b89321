#include "search/publisher.h"

#include <malloc.h>
#include <pthread.h>

#include <utility>

#include "engines/catalog_release.h"

namespace db::search {

Publisher::Publisher(std::shared_ptr<ResourceSnapshot> snapshot, const ResourceActions& actions,
                     std::size_t inline_documents)
    : snapshot_(std::move(snapshot)), actions_(actions), inline_documents_(inline_documents) {
    thread_ = std::thread([this] { run(); });
}

Publisher::~Publisher() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::optional<std::string> Publisher::publish(PublishInput input) {
    std::string fingerprint = publication_fingerprint(input);
    std::unique_lock lock(mutex_);
    if ((waiting_ || building_) && fingerprint == waiting_fingerprint_) {
        return std::nullopt;
    }
    if (!waiting_ && !building_) {
        if (snapshot_->is_current(fingerprint)) {
            return std::nullopt;
        }
        // Replacing a big publication frees it, which is as slow as building one.
        if (input.catalog_documents() <= inline_documents_ &&
            snapshot_->resource_count() <= inline_documents_ + k_other_resources) {
            lock.unlock();
            return publish_resources(input, actions_, *snapshot_);
        }
    }
    // Behind a publication in progress even a small one waits, so the newest always lands last.
    if (waiting_) {
        release_catalog(std::move(waiting_->catalog));
    }
    waiting_ = std::move(input);
    waiting_fingerprint_ = std::move(fingerprint);
    lock.unlock();
    changed_.notify_all();
    return std::nullopt;
}

bool Publisher::busy() const {
    std::lock_guard lock(mutex_);
    // An error not yet taken keeps the window synchronising until it shows it.
    return waiting_.has_value() || building_ || error_.has_value();
}

std::optional<std::string> Publisher::take_error() {
    std::lock_guard lock(mutex_);
    return std::exchange(error_, std::nullopt);
}

void Publisher::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_ && !building_; });
}

void Publisher::run() {
    pthread_setname_np(pthread_self(), "db-publish");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || waiting_.has_value(); });
        if (stopping_) {
            return;
        }
        PublishInput input = std::move(*waiting_);
        waiting_.reset();
        building_ = true;
        lock.unlock();
        // publish_resources stores only what the search catalogue took; nothing here throws
        // past this frame that the interface thread would have to see.
        std::optional<std::string> error = publish_resources(input, actions_, *snapshot_);
        release_catalog(std::move(input.catalog));
        // The replaced publication was freed in there; its pages go back rather than stay
        // resident until the next one.
        malloc_trim(0);
        lock.lock();
        building_ = false;
        if (error) {
            error_ = std::move(error);
        }
        changed_.notify_all();
    }
}

}  // namespace db::search
