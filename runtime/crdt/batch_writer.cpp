// The batch encoding, writing side: changes in order with what the reader can infer left out,
// keystroke runs as counts, text in its own section, both sections packed for saved documents.
#include <vector>

#include "crdt/change.h"
#include "crdt/change_encoding_internal.h"
#include "crdt/codec.h"
#include "crdt/text_pack.h"

namespace velm_crdt::detail {

// Each add either extends a pending run, held as a count and its typed characters, or writes that
// run out with flush_run and encodes the change in full into body_. Both paths update the last
// counter, sequence number and op, which the next call compares against, so changes must be added
// in batch order. finish writes out the final run, then joins the actor table, text and changes.
void BatchWriter::flush_run() {
    if (run_ == RunKind::None) {
        return;
    }
    Writer w;
    // The marker stands where a change's header flags would; those use only bits below 16, so the
    // first varint tells a run from a change.
    switch (run_) {
        case RunKind::Typing:
            w.varint(k_run_typing);
            break;
        case RunKind::Backspace:
            w.varint(k_run_backspace);
            break;
        case RunKind::ForwardDelete:
            w.varint(k_run_forward);
            break;
        case RunKind::None:
            break;
    }
    w.varint(run_count_);
    if (run_ == RunKind::Typing) {
        append_utf8(text_, run_text_);
    }
    body_.insert(body_.end(), w.out().begin(), w.out().end());
    run_ = RunKind::None;
    run_count_ = 0;
    run_text_.clear();
}

void BatchWriter::add(const ChangeData& c, std::span<const std::int64_t> dep_positions) {
    RunKind kind = RunKind::None;
    // A run stores no actor, sequence number, counter or dependency, so a change joins only if all
    // of them follow from its predecessor. Checking the size of deps first also guards the read of
    // dep_positions[0].
    if (count_ > 0 && last_.single && c.actor == prev_actor_ && c.ops.size() == 1 &&
        c.seq == last_seq_[c.actor] + 1 && c.start_op == prev_end_ + 1 && c.deps.size() == 1 &&
        dep_positions[0] == static_cast<std::int64_t>(count_ - 1)) {
        const OpData& op = c.ops[0];
        if (op.type == OpType::InsertText && last_.type == OpType::InsertText &&
            op.obj == last_.obj && op.text.size() == 1 && op.left == Id{prev_end_, c.actor} &&
            op.right == last_.right) {
            kind = RunKind::Typing;
        } else if (op.type == OpType::Delete && last_.type == OpType::Delete &&
                   op.obj == last_.obj && op.len == 1 && op.target.actor == last_.target.actor) {
            // After a deletion of counter 10 with length 1, a target of 9 is a backspace and 11 a
            // forward delete.
            if (op.target.ctr + 1 == last_.target.ctr) {
                kind = RunKind::Backspace;
            } else if (op.target.ctr == last_.target.ctr + last_.len) {
                kind = RunKind::ForwardDelete;
            }
        }
    }
    // A backspace right after a forward-delete run cannot join it, so it is written in full; the
    // next backspace can then start a run.
    if (kind != RunKind::None && (run_ == RunKind::None || run_ == kind)) {
        run_ = kind;
        ++run_count_;
        if (kind == RunKind::Typing) {
            run_text_ += c.ops[0].text;
        }
        last_.target = c.ops[0].target;
        last_.len = c.ops[0].len;
        last_seq_[c.actor] = c.seq;
        prev_end_ = c.start_op + op_width(c.ops[0]) - 1;
        ++count_;
        return;
    }
    // The pending run must go out first, or its text and count would land after the change that
    // follows it.
    flush_run();
    last_.single = c.ops.size() == 1;
    if (last_.single) {
        last_.type = c.ops[0].type;
        last_.obj = c.ops[0].obj;
        last_.right = c.ops[0].right;
        last_.target = c.ops[0].target;
        last_.len = c.ops[0].len;
    }
    auto map = [this](std::uint32_t a) {
        auto [it, fresh] = to_batch_.emplace(a, static_cast<std::uint32_t>(batch_actors_.size()));
        if (fresh) {
            batch_actors_.push_back(a);
        }
        return it->second;
    };
    std::uint32_t actor_ref = map(c.actor);
    auto seen = last_seq_.find(c.actor);
    // An actor new to the batch is expected to start at 1: a first seq of 7 is written, the 8
    // after it left out.
    std::uint32_t expected_seq = seen == last_seq_.end() ? 1 : seen->second + 1;
    bool default_deps = count_ > 0 && c.deps.size() == 1 &&
                        dep_positions[0] == static_cast<std::int64_t>(count_ - 1);
    if (count_ == 0 && c.deps.empty()) {
        default_deps = true;
    }
    std::uint64_t flags = 0;
    // The first change compares with index 0, which map has just given its actor, so it never
    // writes the actor field.
    std::uint32_t prev_actor_ref = count_ == 0 ? 0 : to_batch_[prev_actor_];
    if (actor_ref != prev_actor_ref) {
        flags |= k_has_actor;
    }
    if (c.seq != expected_seq) {
        flags |= k_has_seq;
    }
    if (c.start_op != prev_end_ + 1) {
        flags |= k_has_start;
    }
    if (!default_deps) {
        flags |= k_has_deps;
    }
    Writer w;
    w.varint(flags);
    if (flags & k_has_actor) {
        w.varint(actor_ref);
    }
    if (flags & k_has_seq) {
        w.varint(c.seq);
    }
    if (flags & k_has_start) {
        w.varint(c.start_op);
    }
    if (flags & k_has_deps) {
        w.varint(c.deps.size());
        for (std::size_t i = 0; i < c.deps.size(); ++i) {
            // Zero marks a hash written whole. A back reference is at least 1: with count_ 5,
            // position 3 gives 2.
            if (dep_positions[i] < 0) {
                w.varint(0);
                w.bytes(c.deps[i]);
            } else {
                w.varint(count_ - static_cast<std::uint64_t>(dep_positions[i]));
            }
        }
    }
    w.varint(c.ops.size());
    std::uint32_t ctr = c.start_op;
    for (const OpData& op : c.ops) {
        encode_op(w, op, ctr, c.actor, prev_obj_, map, &text_);
        ctr += op_width(op);
    }
    body_.insert(body_.end(), w.out().begin(), w.out().end());
    last_seq_[c.actor] = c.seq;
    prev_actor_ = c.actor;
    // Start 10 with three inserted characters leaves ctr at 13, so the last counter used is 12.
    prev_end_ = ctr - 1;
    ++count_;
}

std::vector<std::uint8_t> BatchWriter::finish() {
    flush_run();
    Writer w;
    w.byte(k_batch_version);
    w.varint(batch_actors_.size());
    for (auto a : batch_actors_) {
        w.bytes(actors_.ids[a]);
    }
    w.varint(count_);
    w.varint(text_.size());
    if (!text_.empty()) {
        std::vector<std::uint8_t> packed;
        if (pack_ && text_.size() >= k_pack_from) {
            packed = pack_text(text_);
        }
        // 4096 bytes packed to 512 just meet the ratio of 8 and stay packed; packed to 500 they
        // exceed it and go plain.
        if (!packed.empty() && packed.size() < text_.size() &&
            text_.size() <= k_max_pack_ratio * packed.size()) {
            w.byte(k_text_packed);
            w.varint(packed.size());
            w.bytes(packed);
        } else {
            w.byte(k_text_plain);
            w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size()));
        }
    }
    // The changes pack too: their varints repeat in patterns (flags, small offsets, lengths).
    std::vector<std::uint8_t> packed;
    if (pack_ && body_.size() >= k_pack_from) {
        packed = pack_text({reinterpret_cast<const char*>(body_.data()), body_.size()});
    }
    if (!packed.empty() && packed.size() < body_.size() &&
        body_.size() <= k_max_pack_ratio * packed.size()) {
        w.byte(k_text_packed);
        w.varint(body_.size());
        w.varint(packed.size());
        w.bytes(packed);
    } else {
        // No length is written here: plain changes run to the end of the batch.
        w.byte(k_text_plain);
        w.out().insert(w.out().end(), body_.begin(), body_.end());
    }
    return std::move(w.out());
}

}  // namespace velm_crdt::detail
