/*
 * Decodes a whole batch without applying it and compares each change with the claimed actor and
 * range. The decoder's callback cannot stop the decoding, so it keeps the first mismatch in
 * `wrong` and the verdict is given afterwards.
 */
#include "crdt/batch_claims.h"

#include <string>

#include "crdt/change.h"

namespace velm_crdt {

Status check_batch_claims(std::span<const std::uint8_t> bytes, const ActorId& actor,
                          std::uint64_t first_seq, std::uint64_t last_seq) {
    if (first_seq == 0 || first_seq > last_seq) {
        return Error{"the batch claims an empty or inverted range of sequence numbers"};
    }
    // A table local to this check, so the actors of a refused batch never reach a document's
    // table.
    detail::ActorTable actors;
    std::string wrong;
    std::uint64_t count = 0;
    auto decoded = detail::decode_batch(
        bytes, actors, [&](const detail::ChangeData& c, const ChangeHash&) {
            ++count;
            if (!wrong.empty()) {
                return;
            }
            if (actors.ids[c.actor] != actor) {
                wrong = "the batch holds a change of another actor than it claims";
            } else if (c.seq < first_seq || c.seq > last_seq) {
                wrong = "the batch holds sequence number " + std::to_string(c.seq) +
                        ", outside the claimed " + std::to_string(first_seq) + ".." +
                        std::to_string(last_seq);
            }
        });
    if (!decoded.ok()) {
        return Error{"the batch does not decode: " + decoded.error()};
    }
    if (!wrong.empty()) {
        return Error{wrong};
    }
    // A batch with a count of zero decodes without error, so it has to be refused here.
    if (count == 0) {
        return Error{"the batch holds no change"};
    }
    return Done{};
}

}  // namespace velm_crdt
