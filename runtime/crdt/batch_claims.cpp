#include "crdt/batch_claims.h"

#include <string>

#include "crdt/change.h"

namespace velm_crdt {

Status check_batch_claims(std::span<const std::uint8_t> bytes, const ActorId& actor,
                          std::uint64_t first_seq, std::uint64_t last_seq) {
    if (first_seq == 0 || first_seq > last_seq) {
        return Error{"the batch claims an empty or inverted range of sequence numbers"};
    }
    // The batch must hold exactly first_seq..last_seq, in order: whoever reads the claim takes
    // the store to hold all of them.
    detail::ActorTable actors;
    std::string wrong;
    std::uint64_t next = first_seq;
    auto expect = [&](std::uint32_t change_actor, std::uint64_t seq, std::uint64_t count) {
        if (!wrong.empty()) {
            return;
        }
        if (actors.ids[change_actor] != actor) {
            wrong = "the batch holds a change of another actor than it claims";
        } else if (seq != next || last_seq - next + 1 < count) {
            wrong = "the batch holds sequence number " + std::to_string(seq) +
                    " where the claimed " + std::to_string(first_seq) + ".." +
                    std::to_string(last_seq) + " has " + std::to_string(next);
        } else {
            next += count;
        }
    };
    auto decoded = detail::decode_batch(
        bytes, actors,
        [&](const detail::ChangeData& c, const ChangeHash&) { expect(c.actor, c.seq, 1); },
        // A run is one actor's consecutive changes after the one before it: counted, never
        // expanded nor hashed (what depends on a run set aside needs no hash of it), so the
        // check costs what the bytes cost.
        [&](const detail::BatchRun& run) {
            expect(run.before.actor, std::uint64_t{run.before.seq} + 1, run.count);
            return detail::RunFate::Refused;
        });
    if (!decoded.ok()) {
        return Error{"the batch does not decode: " + decoded.error()};
    }
    if (!wrong.empty()) {
        return Error{wrong};
    }
    if (next == first_seq) {
        return Error{"the batch holds no change"};
    }
    if (next != last_seq + 1) {
        return Error{"the batch holds " + std::to_string(first_seq) + ".." +
                     std::to_string(next - 1) + " of the claimed " + std::to_string(first_seq) +
                     ".." + std::to_string(last_seq)};
    }
    return Done{};
}

}  // namespace velm_crdt
