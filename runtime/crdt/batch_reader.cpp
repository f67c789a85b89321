// The batch encoding, reading side: the header (version, actor table, change count), the
// sections (text, then changes, plain or packed) and the change records, every field checked.
#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "crdt/batch_decoding_internal.h"
#include "crdt/batch_workers.h"
#include "crdt/change.h"
#include "crdt/change_encoding_internal.h"
#include "crdt/codec.h"
#include "crdt/text_pack.h"

namespace velm_crdt::detail {

namespace {}  // namespace

Status read_header(Reader& r, ActorTable& actors, BatchHeader& h) {
    h.version = r.byte();
    if (h.version != k_batch_version_2 && h.version != k_batch_version) {
        return Error{"not a change batch (unknown version)"};
    }
    std::size_t n_actors = r.count(16);
    h.actors.reserve(n_actors);
    for (std::size_t i = 0; i < n_actors; ++i) {
        auto b = r.bytes(16);
        if (b.size() != 16) {
            return Error{"change batch truncated in its actor table"};
        }
        ActorId a{};
        std::copy(b.begin(), b.end(), a.begin());
        h.actors.push_back(actors.intern(a));
    }
    h.count = r.varint();
    if (r.failed()) {
        return Error{"change batch truncated in its header"};
    }
    return Done{};
}

namespace {

constexpr std::size_t k_parallel_from = 65536;

// A piece of a packed section, and where it unpacks to.
struct Unpack {
    std::span<const std::uint8_t> in;
    std::size_t at;
    std::size_t size;
    std::string* out;
    PackModel model;
};

// Finds the pieces of a packed section of `size` bytes (one in version 2, up to k_max_chunks in
// version 3, each bounded like a single one) and sizes `out` for them; unpacked later, all
// pieces of both sections at once.
Status find_pieces(Reader& r, std::uint8_t version, std::uint64_t size, std::string& out,
                   std::vector<Unpack>& jobs, const char* malformed) {
    struct Piece {
        std::uint64_t size, packed;
    };
    std::vector<Piece> pieces;
    std::uint64_t n = 1;
    if (version >= 3) {
        n = r.varint();
        if (n == 0 || n > k_max_chunks) {
            return Error{malformed};
        }
    }
    std::uint64_t total = 0, total_packed = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        Piece p{version >= 3 ? r.varint() : size, r.varint()};
        if (r.failed() || p.size == 0 || p.packed > r.left() ||
            p.size > k_max_pack_ratio * p.packed) {
            return Error{malformed};
        }
        total += p.size;
        total_packed += p.packed;
        pieces.push_back(p);
    }
    if (size < k_pack_from || total != size || total_packed > r.left()) {
        return Error{malformed};
    }
    out.resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    for (const Piece& p : pieces) {
        jobs.push_back({r.bytes(static_cast<std::size_t>(p.packed)), at,
                        static_cast<std::size_t>(p.size), &out,
                        version >= 3 ? PackModel::CountedRate : PackModel::FixedRate});
        at += static_cast<std::size_t>(p.size);
    }
    return Done{};
}

}  // namespace

Status read_sections(Reader& r, std::uint8_t version, TextSource& text, std::string& unpacked,
                     Reader& records) {
    std::vector<Unpack> jobs;
    std::string packed_text;
    std::uint64_t text_size = r.varint();
    if (text_size > 0) {
        std::uint8_t how = r.byte();
        if (how == k_text_plain) {
            if (text_size > r.left()) {
                return Error{"change batch truncated in its text"};
            }
            auto b = r.bytes(static_cast<std::size_t>(text_size));
            text.text = utf8_to_u32({reinterpret_cast<const char*>(b.data()), b.size()});
        } else if (how == k_text_packed) {
            if (Status st = find_pieces(r, version, text_size, packed_text, jobs,
                                        "change batch: malformed text");
                !st) {
                return st;
            }
        } else {
            return Error{"change batch: unknown text encoding"};
        }
    }
    if (r.failed()) {
        return Error{"change batch truncated in its text"};
    }
    std::uint8_t body_how = r.byte();
    if (r.failed()) {
        return Error{"change batch truncated"};
    }
    if (body_how == k_text_packed) {
        std::uint64_t body_size = r.varint();
        if (Status st = find_pieces(r, version, body_size, unpacked, jobs,
                                    "change batch: malformed packed changes");
            !st) {
            return st;
        }
        if (!r.at_end()) {
            return Error{"change batch: trailing bytes"};
        }
        records = Reader({reinterpret_cast<const std::uint8_t*>(unpacked.data()), unpacked.size()});
    } else if (body_how == k_text_plain) {
        records = Reader(r.rest());
    } else {
        return Error{"change batch: unknown encoding"};
    }
    // The text is decoded from UTF-8 by whichever thread unpacks its last piece, while the
    // changes may still be unpacking.
    std::atomic<std::size_t> text_left{static_cast<std::size_t>(std::count_if(
        jobs.begin(), jobs.end(), [&](const Unpack& j) { return j.out == &packed_text; }))};
    auto unpack = [&](std::size_t i) {
        const Unpack& j = jobs[i];
        unpack_text_into(j.in, j.out->data() + j.at, j.size, j.model);
        if (j.out == &packed_text && --text_left == 0) {
            text.text = utf8_to_u32(packed_text);
        }
    };
    // Small sections unpack faster than a thread starts.
    std::size_t total = 0;
    for (const Unpack& j : jobs) {
        total += j.size;
    }
    if (total < k_parallel_from) {
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            unpack(i);
        }
    } else {
        run_parallel(jobs.size(), unpack);
    }
    return Done{};
}

Status read_change(Reader& r, RecordContext& ctx, TextSource& text, std::uint64_t k,
                   std::uint64_t flags, ChangeData& c, std::vector<std::int64_t>& dep_pos) {
    c.deps.clear();
    dep_pos.clear();
    if (flags > 15) {
        return Error{"change batch: unknown change flags"};
    }
    c.actor = ctx.prev_actor;
    if (flags & k_has_actor) {
        c.actor = ctx.actor_of(r.varint());
    }
    if (c.actor == k_no_actor || ctx.table.empty()) {
        return Error{"change batch: actor out of range"};
    }
    std::uint64_t seq = std::uint64_t{ctx.last_seq[c.actor]} + 1;
    if (flags & k_has_seq) {
        seq = r.varint();
    }
    std::uint64_t start = ctx.prev_end + 1;
    if (flags & k_has_start) {
        start = r.varint();
    }
    if (seq == 0 || seq > UINT32_MAX || start == 0 || start >= UINT32_MAX) {
        return Error{"change batch: sequence number or counter out of range"};
    }
    c.seq = static_cast<std::uint32_t>(seq);
    c.start_op = static_cast<std::uint32_t>(start);
    if (flags & k_has_deps) {
        std::size_t nd = r.count(1);
        for (std::size_t d = 0; d < nd; ++d) {
            std::uint64_t back = r.varint();
            if (back == 0) {
                auto b = r.bytes(32);
                if (b.size() != 32) {
                    return Error{"change batch truncated in a dependency"};
                }
                ChangeHash h{};
                std::copy(b.begin(), b.end(), h.begin());
                c.deps.push_back(h);
                dep_pos.push_back(-1);
            } else if (back <= k) {
                c.deps.push_back({});
                dep_pos.push_back(static_cast<std::int64_t>(k - back));
            } else {
                return Error{"change batch: dependency refers before the batch"};
            }
        }
    } else if (k > 0) {
        c.deps.push_back({});
        dep_pos.push_back(static_cast<std::int64_t>(k - 1));
    }
    std::size_t n_ops = r.count(1);
    if (n_ops == 0) {
        return Error{"change batch: a change without operations"};
    }
    c.ops.resize(n_ops);
    std::uint64_t ctr = c.start_op;
    auto actor_of = [&ctx](std::uint64_t i) { return ctx.actor_of(i); };
    for (auto& op : c.ops) {
        if (ctr >= UINT32_MAX || !decode_op(r, op, static_cast<std::uint32_t>(ctr), c.actor,
                                            ctx.prev_obj, actor_of, text)) {
            return Error{"change batch: malformed operation"};
        }
        ctr += op_width(op);
    }
    if (ctr >= UINT32_MAX) {
        return Error{"change batch: counter out of range"};
    }
    if (r.failed()) {
        return Error{"change batch truncated"};
    }
    ctx.last_seq[c.actor] = c.seq;
    ctx.prev_actor = c.actor;
    ctx.prev_end = ctr - 1;
    return Done{};
}

namespace {

// The change records, each a header (fields left out follow from the change before) and its
// ops, or a run continuing the change before.
class RecordReader {
  private:
    // A run as it was read, kept so that later dependencies can ask for its hashes. `cursor` and
    // `cursor_end` always stand at the state after hashes.size() steps, which lets fill continue
    // where it stopped. `count` is the well-formed length, which can be shorter than the encoded
    // one.
    struct RunRecord {
        std::uint64_t first = 0;  // batch position of its first change
        std::uint64_t count = 0;
        std::uint64_t changes_before = 0;  // in the runs before it
        RunKind kind = RunKind::None;
        ChangeData before;
        ChangeHash before_hash{};
        std::uint64_t before_end = 0;
        std::u32string typed;
        std::vector<ChangeHash> hashes;  // of its first changes, as far as needed
        ChangeData cursor;               // the last of those
        std::uint64_t cursor_end = 0;
        RunFate fate = RunFate::OneByOne;
    };

  public:
    RecordReader(Reader& r, ActorTable& actors, const BatchHeader& header, TextSource& text,
                 const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                 const RunSink& run_sink)
        : r_(r),
          actors_(actors),
          n_(header.count),
          text_(text),
          fn_(fn),
          run_sink_(run_sink),
          ctx_(header.actors, actors.ids.size()) {}

    // Reads records until `n_` batch positions are covered and hands each change on as soon as it
    // is complete. An error can therefore come after earlier changes have already reached the
    // callback.
    Status read() {
        for (std::uint64_t k = 0; k < n_; ++k) {
            c_.deps.clear();
            std::uint64_t flags = r_.varint();
            if (flags == k_run_typing || flags == k_run_backspace || flags == k_run_forward) {
                std::uint64_t count = 0;
                if (Status st = run(k, flags, count); !st) {
                    return st;
                }
                // A run covers several positions: one of 4 changes at k = 3 moves k to 6, and the
                // loop's increment goes on to 7.
                k += count - 1;
                continue;
            }
            if (Status st = change(k, flags); !st) {
                return st;
            }
        }
        // Both the records and the text must be used up exactly; a remainder means that the count
        // or the lengths do not fit the content.
        if (!r_.at_end() || text_.at != text_.text.size()) {
            return Error{"change batch: trailing bytes"};
        }
        return Done{};
    }

  private:
    Status change(std::uint64_t k, std::uint64_t flags) {
        if (Status st = read_change(r_, ctx_, text_, k, flags, c_, dep_pos_); !st) {
            return st;
        }
        for (std::size_t d = 0; d < dep_pos_.size(); ++d) {
            if (dep_pos_[d] >= 0) {
                hash_at(static_cast<std::uint64_t>(dep_pos_[d]), c_.deps[d]);
            }
        }
        hashes_.push_back(hash_change(c_, actors_));
        fn_(c_, hashes_.back());
        return Done{};
    }

    // Changes continuing the previous one, which `c_` still holds.
    Status run(std::uint64_t k, std::uint64_t flags, std::uint64_t& count) {
        count = r_.varint();
        // A run follows a change written whole, never another run.
        if (k == 0 || c_.ops.size() != 1 || count == 0 || count > n_ - k ||
            (!runs_.empty() && runs_.back().first + runs_.back().count == k)) {
            return Error{"change batch: malformed run"};
        }
        RunRecord rec;
        if (flags == k_run_typing) {
            if (c_.ops[0].type != OpType::InsertText || !text_.take(count, rec.typed)) {
                return Error{"change batch: malformed typing run"};
            }
        } else if (c_.ops[0].type != OpType::Delete) {
            return Error{"change batch: malformed deletion run"};
        }
        if (r_.failed()) {
            return Error{"change batch truncated"};
        }
        rec.kind = flags == k_run_typing      ? RunKind::Typing
                   : flags == k_run_backspace ? RunKind::Backspace
                                              : RunKind::ForwardDelete;
        rec.first = k;
        rec.before = c_;
        rec.before_end = ctx_.prev_end;
        if (!hash_at(k - 1, rec.before_hash)) {
            return Error{"change batch: malformed run"};
        }
        std::uint64_t valid = run_length(rec.kind, rec.before, rec.before_end, count);
        rec.count = valid;
        rec.changes_before = runs_.empty() ? 0 : runs_.back().changes_before + runs_.back().count;
        rec.cursor = rec.before;
        rec.cursor_end = rec.before_end;
        runs_.push_back(std::move(rec));
        // The well-formed part of the run is applied even when the rest is damaged.
        if (valid > 0) {
            RunRecord& run = runs_.back();
            std::size_t at = runs_.size() - 1;
            RunFate fate = RunFate::OneByOne;
            if (run_sink_) {
                fate = run_sink_(BatchRun{run.kind, run.before, run.before_hash,
                                          std::u32string_view(run.typed).substr(0, valid), valid,
                                          [this, at, valid] {
                                              RunRecord& r = runs_[at];
                                              fill(r, valid);
                                              return std::span<const ChangeHash>(r.hashes);
                                          }});
            }
            runs_[at].fate = fate;
            if (fate == RunFate::OneByOne) {
                ChangeData x = run.before;
                std::uint64_t end = run.before_end;
                for (std::uint64_t j = 0; j < valid; ++j) {
                    fill(runs_[at], j + 1);
                    const RunRecord& r = runs_[at];
                    step_run(r.kind, r.typed, x, end, j == 0 ? r.before_hash : r.hashes[j - 1], j);
                    fn_(x, r.hashes[j]);
                }
            }
        }
        // What follows the run continues from its last change.
        RunRecord& run = runs_.back();
        for (std::uint64_t j = 0; j < valid; ++j) {
            step_run(run.kind, run.typed, c_, ctx_.prev_end, ChangeHash{}, j);
        }
        c_.deps.clear();
        ctx_.last_seq[c_.actor] = c_.seq;
        if (valid < count) {
            return Error{run.kind == RunKind::Typing ? "change batch: counter out of range"
                                                     : "change batch: malformed deletion run"};
        }
        return Done{};
    }

    // The hashes of a run's first `upto` changes, worked out on first need.
    void fill(RunRecord& r, std::uint64_t upto) {
        // Each hash depends on the one before, so they are made in order and kept. With 2 present
        // and `upto` 4 this computes numbers 2 and 3; a smaller `upto` does nothing.
        while (r.hashes.size() < upto) {
            std::uint64_t j = r.hashes.size();
            step_run(r.kind, r.typed, r.cursor, r.cursor_end,
                     j == 0 ? r.before_hash : r.hashes[j - 1], j);
            r.hashes.push_back(hash_change(r.cursor, actors_));
        }
    }

    // The hash of the change at a batch position.
    bool hash_at(std::uint64_t pos, ChangeHash& out) {
        // Finds the last run that starts at or before `pos`. The search relies on runs being
        // appended in order of position.
        auto it = std::upper_bound(runs_.begin(), runs_.end(), pos,
                                   [](std::uint64_t p, const RunRecord& r) { return p < r.first; });
        std::uint64_t before = 0;
        if (it != runs_.begin()) {
            RunRecord& r = *std::prev(it);
            if (pos < r.first + r.count) {
                if (r.fate == RunFate::Refused) {
                    out = {};  // what depends on it can never apply: a hash no change has
                    return true;
                }
                fill(r, pos - r.first + 1);
                out = r.hashes[pos - r.first];
                return true;
            }
            before = r.changes_before + r.count;
        }
        // `hashes_` leaves out changes in runs, so those before `pos` are subtracted. With whole
        // changes at 0 and 1, a run at 2 to 4 and a whole change at 5, position 5 has 3 run
        // changes before it and is entry 2.
        std::uint64_t i = pos - before;
        if (i >= hashes_.size()) {
            return false;
        }
        out = hashes_[i];
        return true;
    }

    Reader& r_;
    ActorTable& actors_;
    std::uint64_t n_;
    TextSource& text_;
    const std::function<void(const ChangeData&, const ChangeHash&)>& fn_;
    const RunSink& run_sink_;
    std::vector<ChangeHash> hashes_;  // of the changes outside runs
    std::vector<RunRecord> runs_;
    ChangeData c_;
    RecordContext ctx_;
    std::vector<std::int64_t> dep_pos_;
};

}  // namespace

// Turns `x` from one change of a run into the next, with `dep` as its only dependency and `end` as
// the last counter used. The limits are all checked before anything is written, so false leaves
// `x` and `end` as they were. `x` must hold exactly one operation of the kind the run repeats.
bool step_run(RunKind kind, std::u32string_view typed, ChangeData& x, std::uint64_t& end,
              const ChangeHash& dep, std::uint64_t j) {
    OpData& op = x.ops[0];
    if (x.seq == UINT32_MAX || end + 2 >= UINT32_MAX) {
        return false;
    }
    if (kind == RunKind::Backspace && op.target.ctr <= 1) {
        return false;
    }
    if (kind == RunKind::ForwardDelete && std::uint64_t{op.target.ctr} + op.len >= UINT32_MAX) {
        return false;
    }
    x.deps.assign(1, dep);
    ++x.seq;
    x.start_op = static_cast<std::uint32_t>(end + 1);
    if (kind == RunKind::Typing) {
        // Each character attaches to the one typed before it: with end 11, the first step gets
        // start 12 and left 11, the next start 13 and left 12.
        op.left = {static_cast<std::uint32_t>(end), x.actor};
        op.text.assign(1, typed[j]);
    } else if (kind == RunKind::Backspace) {
        // Moves one counter down each time: a target of 20 is followed by 19, then 18.
        --op.target.ctr;
        op.len = 1;
    } else {
        // Skips what the operation before deleted: target 20 with length 3 is followed by 23, then
        // by 24, since the length is 1 from then on.
        op.target.ctr += op.len;
        op.len = 1;
    }
    end = x.start_op;
    return true;
}

// Returns how many of `count` steps can succeed. It must agree with the checks in step_run,
// because RecordReader relies on it and ignores what step_run returns.
std::uint64_t run_length(RunKind kind, const ChangeData& before, std::uint64_t end,
                         std::uint64_t count) {
    // The limits step_run meets, worked out without stepping: change j of the run needs
    // before.seq + j below the largest sequence number and end + j + 2 below the largest
    // counter, and a deletion's target to stay inside the counters.
    auto cap = [&](std::uint64_t limit) { count = std::min(count, limit); };
    // Two below the largest sequence number, for example, leaves room for 2 steps.
    cap(before.seq < UINT32_MAX ? UINT32_MAX - std::uint64_t{before.seq} : 0);
    cap(end + 2 < UINT32_MAX ? UINT32_MAX - 2 - end : 0);
    const OpData& op = before.ops[0];
    if (kind == RunKind::Backspace) {
        // The target may go down to 1: from 5 there are 4 steps, to 4, 3, 2 and 1.
        cap(op.target.ctr > 1 ? op.target.ctr - 1 : 0);
    } else if (kind == RunKind::ForwardDelete) {
        std::uint64_t from = std::uint64_t{op.target.ctr} + op.len;
        cap(from < UINT32_MAX ? UINT32_MAX - from : 0);
    }
    return count;
}

Status decode_batch(std::span<const std::uint8_t> bytes, ActorTable& actors,
                    const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                    const RunSink& run_sink) {
    Reader r(bytes);
    BatchHeader header;
    if (Status st = read_header(r, actors, header); !st) {
        return st;
    }
    // A run stands for many changes in a few bytes, so the count is bounded by a generous
    // multiple of the input size: hostile input cannot make decoding allocate without limit.
    if (header.count > 16 * static_cast<std::uint64_t>(bytes.size())) {
        return Error{"change batch: more changes than its size allows"};
    }
    if (header.version != k_batch_version_2) {
        return decode_batch_v3(r, bytes.size(), actors, header, fn, run_sink);
    }
    TextSource text;
    std::string unpacked;
    Reader records(std::span<const std::uint8_t>{});
    if (Status st = read_sections(r, header.version, text, unpacked, records); !st) {
        return st;
    }
    return read_records_in_order(records, actors, header, text, fn, run_sink);
}

Status read_records_in_order(Reader& records, ActorTable& actors, const BatchHeader& header,
                             TextSource& text,
                             const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                             const RunSink& run_sink) {
    return RecordReader(records, actors, header, text, fn, run_sink).read();
}

}  // namespace velm_crdt::detail
