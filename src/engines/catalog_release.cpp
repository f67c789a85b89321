#include "engines/catalog_release.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace db {
namespace {

// Cleared when the release thread has stopped at exit: a handle dropped after that (by an object
// destroyed later) is dropped where it is.
std::atomic<bool> g_running{false};

class Releaser {
  public:
    Releaser() : thread_([this] { run(); }) { g_running = true; }
    ~Releaser() {
        g_running = false;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    void release(CatalogPtr catalog) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(catalog));
        }
        changed_.notify_all();
    }

    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return queue_.empty() && !dropping_; });
    }

  private:
    void run() {
        pthread_setname_np(pthread_self(), "db-release");
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) {
                return;  // stopping, and everything given has been dropped
            }
            std::deque<CatalogPtr> batch = std::exchange(queue_, {});
            dropping_ = true;
            lock.unlock();
            // The freed chunks go back to the worker's arena, where the next load reuses them.
            batch.clear();
            lock.lock();
            dropping_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CatalogPtr> queue_;
    bool dropping_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

Releaser& releaser() {
    static Releaser instance;
    return instance;
}

}  // namespace

void release_catalog(CatalogPtr catalog) {
    if (!catalog) {
        return;
    }
    static Releaser& instance = releaser();  // the thread starts at the first release
    if (g_running) {
        instance.release(std::move(catalog));
    }
}

void wait_for_catalog_releases() {
    if (g_running) {
        releaser().wait();
    }
}

}  // namespace db
