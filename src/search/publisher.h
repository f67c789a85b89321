// Runs the publishing pass for the window. A publication whose catalogue part is small is built
// at once on the caller's thread, as before; a bigger one (a database of thousands of tables
// gives hundreds of thousands of documents) is built and indexed on the "db-publish" thread, so
// the interface thread never does work proportional to the catalogue. Only the newest input
// waiting is built: one that a newer one replaces before the thread reaches it is dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "search/publishing.h"
#include "search/resource_snapshot.h"

namespace db::search {

class Publisher {
  public:
    // Catalogues of at most this many documents are published on the caller's thread, when the
    // publication they replace is no bigger than that plus the resources besides a catalogue
    // (connections, saved queries, history: bounded by what a person keeps).
    static constexpr std::size_t k_inline_documents = 5000;
    static constexpr std::size_t k_other_resources = 1000;

    Publisher(std::shared_ptr<ResourceSnapshot> snapshot, const ResourceActions& actions,
              std::size_t inline_documents = k_inline_documents);
    ~Publisher();
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Publishes unless the input's fingerprint is the one last published or already waiting.
    // The error of a publication built here; one built on the thread comes from take_error.
    std::optional<std::string> publish(PublishInput input);
    // A publication is waiting or being built, or its error has not been taken.
    bool busy() const;
    // The error of the last publication the thread finished, once.
    std::optional<std::string> take_error();
    // Blocks until nothing is waiting or being built.
    void wait() const;

  private:
    void run();

    std::shared_ptr<ResourceSnapshot> snapshot_;
    const ResourceActions& actions_;
    const std::size_t inline_documents_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<PublishInput> waiting_;
    std::string waiting_fingerprint_;  // of waiting_ or of the one being built
    bool building_ = false;
    bool stopping_ = false;
    std::optional<std::string> error_;
    std::thread thread_;
};

}  // namespace db::search
