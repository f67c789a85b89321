// A relay carries change batches between replicas that share no folder (a team on several
// machines), through some store both can reach. The runtime hands it this replica's batches and
// takes what others stored; how and where they travel is the relay's own business.
//
// Every call returns at once: a relay does its waiting on its own thread, so an unreachable store
// changes nothing for the window, and what it was handed meanwhile goes out once it is back.
#pragma once

#include <cstdint>
#include <vector>

#include "crdt/document.h"

namespace velm_crdt {

// Consecutive changes of one actor, first_seq..last_seq, in the batch encoding of
// Document::changes_of. What a relay receives is outside input: the relay checks its claims
// (check_batch_claims) on its own thread and hands over only batches that pass; applying them
// refuses whatever else is wrong.
struct RelayBatch {
    ActorId actor{};
    std::uint64_t first_seq = 0;
    std::uint64_t last_seq = 0;
    std::vector<std::uint8_t> bytes;
};

// Which changes a stored batch holds: one actor's first_seq..last_seq.
struct BatchKey {
    ActorId actor{};
    std::uint64_t first_seq = 0;
    std::uint64_t last_seq = 0;
    friend auto operator<=>(const BatchKey&, const BatchKey&) = default;
};

struct RelayNews {
    // The store is not the one read before (recreated, restored): what the replica learnt of
    // it no longer holds, and `received` and `caught_up` start over from the new one.
    bool reset = false;
    std::vector<RelayBatch> received;  // in the order the store holds them
    // The relay has read everything the store held when it first reached it, so the replica
    // knows how far the store has each actor and can send only what is missing.
    bool caught_up = false;
    // Pushed batches whose place in the store another, different batch had taken: their
    // changes must go again in a batch of other bounds.
    std::vector<BatchKey> taken;
};

class Relay {
  public:
    virtual ~Relay() = default;
    // Readable while news waits to be taken.
    virtual int notify_fd() const = 0;
    virtual RelayNews take() = 0;
    // Keeps the batch until the store holds it, across outages, for as long as the relay lives.
    virtual void push(RelayBatch batch) = 0;
};

}  // namespace velm_crdt
