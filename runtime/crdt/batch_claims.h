// Checks a batch that arrives with claims about itself (a relay row says whose changes it holds
// and which sequence numbers) before any of it is applied: a batch that fails is refused whole.
#pragma once

#include <cstdint>
#include <span>

#include "crdt/document.h"
#include "crdt/result.h"

namespace velm_crdt {

// Success when the bytes decode completely and hold exactly `actor`'s changes first_seq..last_seq,
// each once and in order; otherwise an error that says what is wrong.
Status check_batch_claims(std::span<const std::uint8_t> bytes, const ActorId& actor,
                          std::uint64_t first_seq, std::uint64_t last_seq);

}  // namespace velm_crdt
