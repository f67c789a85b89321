#include "ui/relayed_store.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "crdt/unique_fd.h"

namespace velm_ui::launch {
namespace {

class RelayedStore final : public DocumentStore {
  public:
    RelayedStore(std::unique_ptr<DocumentStore> folder, std::unique_ptr<velm_crdt::Relay> relay)
        : folder_(std::move(folder)), relay_(std::move(relay)) {
        // One descriptor for the host to watch: readable when the folder or the relay has news.
        epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
        watch(folder_->notify_fd());
        watch(relay_->notify_fd());
    }

    velm_crdt::Document& document() override { return folder_->document(); }
    int notify_fd() const override { return epoll_.get(); }
    std::uint64_t revision() const override { return folder_->revision(); }

    bool refresh() override {
        bool changed = folder_->refresh();
        changed = take_news() || changed;
        offer_changes();
        return changed;
    }

    ~RelayedStore() override {
        // What others sent reaches the folder before the window goes.
        if (std::string error; merged_unsaved_ && !write_merged(error)) {
            std::fprintf(stderr, "velm: workspace relay: %s\n", error.c_str());
        }
    }

    bool flush(std::string& error) override {
        offer_changes();
        if (!folder_->flush(error)) {
            return false;
        }
        // A snapshot costs more than a log append: merged changes are written at most every
        // few seconds (and at close); until then the relay's store holds them too. A failed
        // write is a failed save, so the host tries again.
        if (merged_unsaved_ && Clock::now() - last_merge_save_ >= k_merge_save_interval) {
            return write_merged(error);
        }
        return true;
    }

    // Sends, per actor, the changes the relay's store does not hold yet: this replica's own and
    // those other writers left in the folder, so what was made offline goes out once it can.
    void offer_changes() override {
        if (!caught_up_) {
            return;
        }
        velm_crdt::Document& doc = document();
        doc.commit();
        for (const auto& [actor, seq] : doc.clock()) {
            std::uint64_t& sent = sent_[actor];
            if (seq <= sent || taken_.contains({actor, sent + 1, seq})) {
                continue;
            }
            velm_crdt::RelayBatch batch{actor, sent + 1, seq, doc.changes_of(actor, sent)};
            sent = seq;
            relay_->push(std::move(batch));
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds k_merge_save_interval{5};

    bool write_merged(std::string& error) {
        if (!folder_->save_merged(error)) {
            error = "cannot save the changes merged from the relay: " + error;
            return false;  // still unsaved: the next flush tries again
        }
        merged_unsaved_ = false;
        last_merge_save_ = Clock::now();
        return true;
    }

    void watch(int fd) {
        if (fd < 0 || !epoll_) {
            return;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev);
    }

    // Applies what the relay brought (its claims checked by the relay, on its thread). A batch
    // that does not apply is refused whole (never half applied) and the rest still applies.
    bool take_news() {
        velm_crdt::RelayNews news = relay_->take();
        velm_crdt::Document& doc = document();
        if (news.reset) {
            // Another store now: it holds nothing this replica knew of until read again.
            sent_.clear();
            taken_.clear();
            caught_up_ = false;
        }
        for (const velm_crdt::BatchKey& key : news.taken) {
            // Sent again from one change earlier, under bounds no other batch holds; a batch
            // from the first change waits for the next one to get other bounds.
            taken_.insert(key);
            std::uint64_t& sent = sent_[key.actor];
            sent = std::min(sent, key.first_seq > 1 ? key.first_seq - 2 : 0);
        }
        const auto before = doc.change_count();
        const auto queued = doc.queued_changes();
        for (velm_crdt::RelayBatch& b : news.received) {
            if (auto applied = doc.apply_changes(b.bytes); !applied.ok()) {
                std::fprintf(stderr, "velm: workspace relay: a batch did not apply: %s\n",
                             applied.error().c_str());
                continue;
            }
            std::uint64_t& sent = sent_[b.actor];
            if (b.last_seq > sent && b.first_seq <= sent + 1) {
                sent = b.last_seq;
            }
        }
        caught_up_ = caught_up_ || news.caught_up;
        const bool changed = doc.change_count() != before || doc.queued_changes() != queued;
        merged_unsaved_ = merged_unsaved_ || changed;
        return changed;
    }

    std::unique_ptr<DocumentStore> folder_;
    std::unique_ptr<velm_crdt::Relay> relay_;
    velm_crdt::detail::UniqueFd epoll_;
    // Per actor, how far the relay's store holds (or has been handed) its changes.
    std::map<velm_crdt::ActorId, std::uint64_t> sent_;
    // Bounds whose place in the store a different batch holds.
    std::set<velm_crdt::BatchKey> taken_;
    bool caught_up_ = false;
    bool merged_unsaved_ = false;
    Clock::time_point last_merge_save_{};
};

}  // namespace

std::unique_ptr<DocumentStore> relayed_store(std::unique_ptr<DocumentStore> folder,
                                             std::unique_ptr<velm_crdt::Relay> relay) {
    return std::make_unique<RelayedStore>(std::move(folder), std::move(relay));
}

}  // namespace velm_ui::launch
