// The batch encoding, writing side: changes in order with what the reader can infer left out,
// keystroke runs as counts, text in its own section, both sections packed for saved documents.
#include <algorithm>
#include <string_view>
#include <vector>

#include "crdt/batch_workers.h"
#include "crdt/change.h"
#include "crdt/change_encoding_internal.h"
#include "crdt/codec.h"
#include "crdt/text_pack.h"

namespace velm_crdt::detail {

namespace {

// Pieces of a section, packed independently (and in parallel); a piece under this size costs
// more in its model's start than the parallel unpacking saves.
constexpr std::size_t k_piece_min = 65536;

// Writes a section packed, in up to k_max_chunks pieces, when that makes it smaller: the
// encoding byte, the section's size when `sized`, the pieces' count, each piece's size and
// packed size, then the packed pieces. False (nothing written) when it stays plain.
bool write_packed(Writer& w, std::string_view plain, bool sized) {
    if (plain.size() < k_pack_from) {
        return false;
    }
    std::size_t n = std::clamp<std::size_t>(plain.size() / k_piece_min, 1, k_max_chunks);
    std::vector<std::string_view> in;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t from = plain.size() * i / n;
        std::size_t to = plain.size() * (i + 1) / n;
        in.push_back(plain.substr(from, to - from));
    }
    std::vector<std::vector<std::uint8_t>> packed(n);
    run_parallel(n, [&](std::size_t i) { packed[i] = pack_text(in[i], PackModel::CountedRate); });
    std::size_t total = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // The reader refuses a piece packed tighter than this (see k_max_pack_ratio).
        if (in[i].size() > k_max_pack_ratio * packed[i].size()) {
            return false;
        }
        total += packed[i].size();
    }
    if (total >= plain.size()) {
        return false;
    }
    w.byte(k_text_packed);
    if (sized) {
        w.varint(plain.size());
    }
    w.varint(n);
    for (std::size_t i = 0; i < n; ++i) {
        w.varint(in[i].size());
        w.varint(packed[i].size());
    }
    for (const auto& p : packed) {
        w.bytes(p);
    }
    return true;
}

}  // namespace

BatchWriter::BatchWriter(const ActorTable& actors, bool pack)
    : actors_(actors),
      pack_(pack),
      version_(batch_write_version()),
      segment_log_(batch_segment_log()) {}

void BatchWriter::note_checkpoints(const ChangeData& c, std::span<const std::int64_t> dep_positions,
                                   const ChangeHash* hash) {
    std::uint64_t pos = count_;
    for (std::size_t i = 0; i < dep_positions.size(); ++i) {
        auto d = dep_positions[i];
        if (d >= 0 && (static_cast<std::uint64_t>(d) >> segment_log_) != (pos >> segment_log_)) {
            checkpoints_.emplace_back(static_cast<std::uint64_t>(d), c.deps[i]);
        }
    }
    if (((pos + 1) & ((std::uint64_t{1} << segment_log_) - 1)) == 0) {
        checkpoints_.emplace_back(pos, hash ? *hash : hash_change(c, actors_));
    }
}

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

void BatchWriter::add(const ChangeData& c, std::span<const std::int64_t> dep_positions,
                      const ChangeHash* hash) {
    if (version_ != k_batch_version_2) {
        note_checkpoints(c, dep_positions, hash);
    }
    RunKind kind = RunKind::None;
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
            if (op.target.ctr + 1 == last_.target.ctr) {
                kind = RunKind::Backspace;
            } else if (op.target.ctr == last_.target.ctr + last_.len) {
                kind = RunKind::ForwardDelete;
            }
        }
    }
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
    std::uint32_t expected_seq = seen == last_seq_.end() ? 1 : seen->second + 1;
    bool default_deps = count_ > 0 && c.deps.size() == 1 &&
                        dep_positions[0] == static_cast<std::int64_t>(count_ - 1);
    if (count_ == 0 && c.deps.empty()) {
        default_deps = true;
    }
    std::uint64_t flags = 0;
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
    prev_end_ = ctr - 1;
    ++count_;
}

std::vector<std::uint8_t> BatchWriter::finish() {
    flush_run();
    if (version_ == k_batch_version_2) {
        return finish_v2();
    }
    Writer w;
    w.byte(k_batch_version);
    w.varint(batch_actors_.size());
    for (auto a : batch_actors_) {
        w.bytes(actors_.ids[a]);
    }
    w.varint(count_);
    w.byte(static_cast<std::uint8_t>(segment_log_));
    std::sort(checkpoints_.begin(), checkpoints_.end(),
              [](const auto& x, const auto& y) { return x.first < y.first; });
    checkpoints_.erase(std::unique(checkpoints_.begin(), checkpoints_.end(),
                                   [](const auto& x, const auto& y) { return x.first == y.first; }),
                       checkpoints_.end());
    w.varint(checkpoints_.size());
    std::uint64_t next = 0;
    for (const auto& [pos, hash] : checkpoints_) {
        w.varint(pos - next);
        w.bytes(hash);
        next = pos + 1;
    }
    std::string_view text = text_;
    w.varint(text.size());
    if (!text.empty() && !(pack_ && write_packed(w, text, false))) {
        w.byte(k_text_plain);
        w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    // The changes pack too: their varints repeat in patterns (flags, small offsets, lengths).
    std::string_view body(reinterpret_cast<const char*>(body_.data()), body_.size());
    if (!(pack_ && write_packed(w, body, true))) {
        w.byte(k_text_plain);
        w.out().insert(w.out().end(), body_.begin(), body_.end());
    }
    return std::move(w.out());
}

// What replicas before version 3 read: no checkpoints, each section packed in one piece.
std::vector<std::uint8_t> BatchWriter::finish_v2() {
    Writer w;
    w.byte(k_batch_version_2);
    w.varint(batch_actors_.size());
    for (auto a : batch_actors_) {
        w.bytes(actors_.ids[a]);
    }
    w.varint(count_);
    w.varint(text_.size());
    if (!text_.empty()) {
        std::vector<std::uint8_t> packed;
        if (pack_ && text_.size() >= k_pack_from) {
            packed = pack_text(text_, PackModel::FixedRate);
        }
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
        packed = pack_text({reinterpret_cast<const char*>(body_.data()), body_.size()},
                           PackModel::FixedRate);
    }
    if (!packed.empty() && packed.size() < body_.size() &&
        body_.size() <= k_max_pack_ratio * packed.size()) {
        w.byte(k_text_packed);
        w.varint(body_.size());
        w.varint(packed.size());
        w.bytes(packed);
    } else {
        w.byte(k_text_plain);
        w.out().insert(w.out().end(), body_.begin(), body_.end());
    }
    return std::move(w.out());
}

}  // namespace velm_crdt::detail
