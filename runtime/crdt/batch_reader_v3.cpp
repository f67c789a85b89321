// Version 3 of the batch encoding, reading side. The records are those of version 2; the batch
// also claims the hashes of a few changes (checkpoints), so that its changes can be hashed in
// segments on several threads, each segment starting from the claims it needs. Claims are never
// trusted: every change's hash is worked out from its content, each claim is compared with the
// true hash once that is known, and the segments after a wrong claim are hashed again in order.
// So the hashes, and everything decided from them, are those of hashing one change after another.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "crdt/batch_decoding_internal.h"
#include "crdt/batch_workers.h"
#include "crdt/change.h"
#include "crdt/change_encoding_internal.h"
#include "crdt/codec.h"

namespace velm_crdt::detail {

namespace {

struct Claim {
    std::uint64_t pos;
    ChangeHash hash;
};

// Segments of 2^log changes; a log outside this range is refused, so that the segment count
// stays far below the change count's bound and a shift never overflows.
constexpr unsigned k_min_segment_log = 1;
constexpr unsigned k_max_segment_log = 31;
constexpr std::uint64_t k_hashed_ahead_per_byte = 8;

Status read_checkpoints(Reader& r, std::uint64_t count, unsigned& segment_log,
                        std::vector<Claim>& claims) {
    segment_log = r.byte();
    if (r.failed() || segment_log < k_min_segment_log || segment_log > k_max_segment_log) {
        return Error{"change batch: malformed checkpoints"};
    }
    std::size_t n = r.count(33);
    claims.reserve(n);
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t gap = r.varint();
        auto b = r.bytes(32);
        if (r.failed() || b.size() != 32 || gap >= count || next + gap >= count) {
            return Error{"change batch: malformed checkpoints"};
        }
        Claim c{next + gap, {}};
        std::copy(b.begin(), b.end(), c.hash.begin());
        claims.push_back(c);
        next = c.pos + 1;
    }
    return Done{};
}

// The records of a batch, read whole before any is hashed: changes written whole, and runs that
// continue the change written whole before them.
class SpanBatch {
  public:
    SpanBatch(ActorTable& actors, const BatchHeader& header, TextSource& text)
        : actors_(actors), header_(header), text_(text) {
        hash_actors_.ids = actors.ids;
    }

    // Keeps the records before the first malformed one, and says what was malformed.
    Status parse(Reader& r) {
        RecordContext ctx(header_.actors, actors_.ids.size());
        std::vector<std::int64_t> dep_pos;
        const std::uint64_t n = header_.count;
        for (std::uint64_t k = 0; k < n; ++k) {
            std::uint64_t flags = r.varint();
            if (flags == k_run_typing || flags == k_run_backspace || flags == k_run_forward) {
                std::uint64_t count = r.varint();
                // A run follows a change written whole, never another run.
                bool after_whole = !records_.empty() && records_.back().kind == RunKind::None;
                if (!after_whole || wholes_.back().c.ops.size() != 1 || count == 0 ||
                    count > n - k) {
                    return Error{"change batch: malformed run"};
                }
                const Whole& before = wholes_.back();
                RunKind kind = flags == k_run_typing      ? RunKind::Typing
                               : flags == k_run_backspace ? RunKind::Backspace
                                                          : RunKind::ForwardDelete;
                std::size_t typed_at = text_.at;
                if (kind == RunKind::Typing) {
                    if (before.c.ops[0].type != OpType::InsertText ||
                        count > text_.text.size() - text_.at) {
                        return Error{"change batch: malformed typing run"};
                    }
                    text_.at += static_cast<std::size_t>(count);
                } else if (before.c.ops[0].type != OpType::Delete) {
                    return Error{"change batch: malformed deletion run"};
                }
                if (r.failed()) {
                    return Error{"change batch truncated"};
                }
                std::uint64_t valid = run_length(kind, before.c, before.end, count);
                // The well-formed part of the run is applied even when the rest is damaged.
                if (valid > 0) {
                    records_.push_back(
                        {k, valid, kind, static_cast<std::uint32_t>(wholes_.size() - 1), typed_at});
                }
                ctx.prev_end = before.end + valid;
                ctx.last_seq[before.c.actor] = static_cast<std::uint32_t>(before.c.seq + valid);
                if (valid < count) {
                    return Error{kind == RunKind::Typing ? "change batch: counter out of range"
                                                         : "change batch: malformed deletion run"};
                }
                k += count - 1;
                continue;
            }
            Whole w;
            if (Status st = read_change(r, ctx, text_, k, flags, w.c, dep_pos); !st) {
                return st;
            }
            w.end = ctx.prev_end;
            w.dep_begin = dep_pos_.size();
            dep_pos_.insert(dep_pos_.end(), dep_pos.begin(), dep_pos.end());
            records_.push_back(
                {k, 1, RunKind::None, static_cast<std::uint32_t>(wholes_.size()), 0});
            wholes_.push_back(std::move(w));
        }
        if (!r.at_end() || text_.at != text_.text.size()) {
            return Error{"change batch: trailing bytes"};
        }
        return Done{};
    }

    // Works out every parsed change's true hash and hands the changes on, as decode_batch does.
    // Segments after the first are hashed on helper threads from the claims they need, while
    // this thread hands on the changes of each segment once it is known to be right: the
    // claims it started from were all true (checked in order), else it is hashed again here.
    void hash_and_deliver(unsigned segment_log, const std::vector<Claim>& claims,
                          const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                          const RunSink& run_sink) {
        const std::uint64_t n =
            records_.empty() ? 0 : records_.back().first + records_.back().count;
        // Left unwritten until hashed: zeroing megabytes first would cost this thread a
        // millisecond the helpers then spend again.
        hashes_.reset(new ChangeHash[static_cast<std::size_t>(n)]);
        auto truth = [this](std::uint64_t p) { return &hashes_[p]; };
        const std::uint64_t seg = std::uint64_t{1} << segment_log;
        const auto segments = static_cast<std::size_t>((n + seg - 1) / seg);
        const unsigned threads = segments <= 1 ? 1 : batch_threads();
        if (threads <= 1) {
            hash_range(0, n, truth);
            deliver_until(n, fn, run_sink);
            return;
        }
        auto claimed = [&claims](std::uint64_t p) -> const ChangeHash* {
            auto it = std::lower_bound(claims.begin(), claims.end(), p,
                                       [](const Claim& c, std::uint64_t x) { return c.pos < x; });
            return it != claims.end() && it->pos == p ? &it->hash : nullptr;
        };
        enum : int { k_free, k_taken, k_done, k_stuck };
        std::vector<std::atomic<int>> state(segments);
        std::atomic<std::size_t> next{1};
        std::function<void()> work = [&] {
            for (std::size_t s = next++; s < segments; s = next++) {
                int free = k_free;
                if (!state[s].compare_exchange_strong(free, k_taken)) {
                    continue;
                }
                std::uint64_t a = s * seg;
                bool ok = hash_range(a, std::min(n, a + seg), claimed);
                state[s].store(ok ? k_done : k_stuck);
                state[s].notify_all();
            }
        };
        Helpers helpers(std::min<std::size_t>(threads - 1, segments - 1), work);
        bool wrong = false;
        auto claim = claims.begin();
        for (std::size_t s = 0; s < segments; ++s) {
            std::uint64_t a = s * seg;
            std::uint64_t b = std::min(n, a + seg);
            int st = k_free;
            if (state[s].compare_exchange_strong(st, k_taken)) {
                // Not started by a helper: every hash before it is known, no claim is needed.
                hash_range(a, b, truth);
            } else {
                while ((st = state[s].load()) == k_taken) {
                    state[s].wait(k_taken);
                }
                if (wrong || st == k_stuck) {
                    hash_range(a, b, truth);
                }
            }
            for (; claim != claims.end() && claim->pos < b; ++claim) {
                wrong = wrong || claim->hash != hashes_[claim->pos];
            }
            deliver_until(b, fn, run_sink);
        }
        helpers.join();
    }

  private:
    // Hands on the records whose changes all lie before batch position `end`.
    void deliver_until(std::uint64_t end,
                       const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                       const RunSink& run_sink) {
        for (; delivered_ < records_.size(); ++delivered_) {
            const Record& rec = records_[delivered_];
            if (rec.first + rec.count > end) {
                return;
            }
            const Whole& w = wholes_[rec.change];
            if (rec.kind == RunKind::None) {
                fn(w.c, hashes_[rec.first]);
                continue;
            }
            std::u32string_view typed = typed_of(rec);
            RunFate fate = RunFate::OneByOne;
            if (run_sink) {
                const ChangeHash* first = &hashes_[rec.first];
                std::size_t count = static_cast<std::size_t>(rec.count);
                fate = run_sink(
                    BatchRun{rec.kind, w.c, hashes_[rec.first - 1], typed, rec.count,
                             [first, count] { return std::span<const ChangeHash>(first, count); }});
            }
            if (fate == RunFate::OneByOne) {
                scratch_ = w.c;
                std::uint64_t at = w.end;
                for (std::uint64_t j = 0; j < rec.count; ++j) {
                    step_run(rec.kind, typed, scratch_, at, hashes_[rec.first + j - 1], j);
                    fn(scratch_, hashes_[rec.first + j]);
                }
            }
        }
    }

    struct Whole {
        ChangeData c;               // c.deps at back references are filled in when hashing
        std::uint64_t end = 0;      // its last counter
        std::size_t dep_begin = 0;  // its dependencies' positions in dep_pos_ (-1: written whole)
    };
    struct Record {
        std::uint64_t first;   // batch position of its (first) change
        std::uint64_t count;   // 1, or the run's length
        RunKind kind;          // None: a change written whole
        std::uint32_t change;  // in wholes_: this change, or the one the run continues
        std::size_t typed_at;  // a typing run's text in the batch's text
    };

    std::u32string_view typed_of(const Record& rec) const {
        if (rec.kind != RunKind::Typing) {
            return {};
        }
        return std::u32string_view(text_.text)
            .substr(rec.typed_at, static_cast<std::size_t>(rec.count));
    }

    // Hashes changes [a, b); a hash before a comes from `outside` (nullptr: not known, and the
    // range is left for the in-order pass). Only this range's changes are written, so ranges
    // can be hashed at once on different threads.
    template <class Outside>
    bool hash_range(std::uint64_t a, std::uint64_t b, const Outside& outside) {
        auto dep_hash = [&](std::uint64_t p, ChangeHash& out) {
            if (p >= a) {
                out = hashes_[p];
                return true;
            }
            const ChangeHash* h = outside(p);
            if (!h) {
                return false;
            }
            out = *h;
            return true;
        };
        auto it = std::upper_bound(records_.begin(), records_.end(), a,
                                   [](std::uint64_t p, const Record& r) { return p < r.first; });
        if (it != records_.begin()) {
            --it;
        }
        ChangeData x;
        ChangeHash dep{};
        for (; it != records_.end() && it->first < b; ++it) {
            const Record& rec = *it;
            Whole& w = wholes_[rec.change];
            if (rec.kind == RunKind::None) {
                if (rec.first < a) {
                    continue;
                }
                for (std::size_t d = 0; d < w.c.deps.size(); ++d) {
                    std::int64_t p = dep_pos_[w.dep_begin + d];
                    if (p >= 0 && !dep_hash(static_cast<std::uint64_t>(p), w.c.deps[d])) {
                        return false;
                    }
                }
                hashes_[rec.first] = hash_change(w.c, hash_actors_);
                continue;
            }
            // The run's changes from its first to the range's end; the one before it may be in
            // another range, whose thread may be filling in its dependencies, so its fields are
            // copied one by one, never its deps.
            x.actor = w.c.actor;
            x.seq = w.c.seq;
            x.start_op = w.c.start_op;
            x.ops = w.c.ops;
            std::uint64_t end = w.end;
            std::u32string_view typed = typed_of(rec);
            std::uint64_t stop = std::min(rec.first + rec.count, b);
            for (std::uint64_t pos = rec.first; pos < stop; ++pos) {
                std::uint64_t j = pos - rec.first;
                if (pos < a) {
                    step_run(rec.kind, typed, x, end, dep, j);
                    continue;
                }
                if (!dep_hash(pos - 1, dep)) {
                    return false;
                }
                step_run(rec.kind, typed, x, end, dep, j);
                hashes_[pos] = hash_change(x, hash_actors_);
            }
        }
        return true;
    }

    ActorTable& actors_;
    const BatchHeader& header_;
    TextSource& text_;
    std::vector<Whole> wholes_;
    std::vector<Record> records_;
    std::vector<std::int64_t> dep_pos_;
    std::unique_ptr<ChangeHash[]> hashes_;  // by batch position
    std::size_t delivered_ = 0;             // records handed on
    ChangeData scratch_;
    // The actors as hashing sees them: handing changes on may intern more actors (named
    // objects), which must not move the table under the helper threads.
    ActorTable hash_actors_;
};

}  // namespace

Status decode_batch_v3(Reader& r, std::size_t size, ActorTable& actors, const BatchHeader& header,
                       const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                       const RunSink& run_sink) {
    unsigned segment_log = 0;
    std::vector<Claim> claims;
    if (Status st = read_checkpoints(r, header.count, segment_log, claims); !st) {
        return st;
    }
    TextSource text;
    std::string unpacked;
    Reader records(std::span<const std::uint8_t>{});
    if (Status st = read_sections(r, header.version, text, unpacked, records); !st) {
        return st;
    }
    // Hashing every change up front costs 32 bytes and a compression per change. Deletion runs
    // declare many changes in a few bytes, so a batch declaring far more changes than an honest
    // one (about 2 a byte for a saved keystroke history) is read as version 2 reads: in order,
    // a run hashed only when the document applies it, so that one a document keeps waiting or
    // refuses costs what its bytes cost.
    if (header.count > k_hashed_ahead_per_byte * size) {
        return read_records_in_order(records, actors, header, text, fn, run_sink);
    }
    SpanBatch batch(actors, header, text);
    Status parsed = batch.parse(records);
    batch.hash_and_deliver(segment_log, claims, fn, run_sink);
    return parsed;
}

}  // namespace velm_crdt::detail
