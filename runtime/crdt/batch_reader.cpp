// The batch encoding, reading side: the header (version, actor table, change count), the
// sections (text, then changes, plain or packed) and the change records, every field checked.
#include <algorithm>
#include <deque>
#include <functional>
#include <vector>

#include "crdt/change.h"
#include "crdt/change_encoding_internal.h"
#include "crdt/codec.h"
#include "crdt/text_pack.h"

namespace velm_crdt::detail {

namespace {

// Decodes what encode_op wrote; `actor_of` turns an encoded actor index into a document index
// (k_no_actor when out of range).
template <class ActorOf>
bool read_obj(Reader& r, Id& id, const ActorOf& actor_of) {
    id.ctr = r.u32();
    id.actor = 0;
    if (id.ctr != 0) {
        id.actor = actor_of(r.varint());
        if (id.actor == k_no_actor) {
            return false;
        }
    }
    return !r.failed();
}

template <class ActorOf>
bool read_rel(Reader& r, Id& id, std::uint32_t ref, std::uint32_t own, const ActorOf& actor_of) {
    std::uint64_t v = r.varint();
    id = {};
    if (v == 0) {
        return !r.failed();
    }
    v -= 1;
    bool other = v & 1;
    std::uint64_t zz = v >> 1;
    std::int64_t d = static_cast<std::int64_t>((zz >> 1) ^ (~(zz & 1) + 1));
    std::int64_t c = static_cast<std::int64_t>(ref) - d;
    if (c <= 0 || c > static_cast<std::int64_t>(UINT32_MAX)) {
        return false;
    }
    id.ctr = static_cast<std::uint32_t>(c);
    id.actor = own;
    if (other) {
        id.actor = actor_of(r.varint());
        if (id.actor == k_no_actor) {
            return false;
        }
    }
    return !r.failed();
}

bool kind_of_tag(int tag, Kind& k) {
    static constexpr Kind kinds[] = {Kind::Null, Kind::String, Kind::Int,  Kind::Uint, Kind::Bool,
                                     Kind::F64,  Kind::Map,    Kind::List, Kind::Text};
    if (tag < 0 || tag > 8) {
        return false;
    }
    k = kinds[tag];
    return true;
}

bool read_value(Reader& r, Kind k, Value& v) {
    v = {};
    v.kind = k;
    switch (k) {
        case Kind::Null:
            break;
        case Kind::String:
            v.str = std::string(r.str());
            break;
        case Kind::Int:
            v.i = r.zigzag();
            break;
        case Kind::Uint:
            v.u = r.varint();
            break;
        case Kind::Bool: {
            std::uint8_t b = r.byte();
            if (b > 1) {
                return false;
            }
            v.b = b == 1;
            break;
        }
        case Kind::F64: {
            auto b = r.bytes(8);
            if (b.size() != 8) {
                return false;
            }
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) {
                bits |= static_cast<std::uint64_t>(b[i]) << (8 * i);
            }
            std::memcpy(&v.f, &bits, 8);
            break;
        }
        case Kind::Map:
        case Kind::List:
        case Kind::Text:
            return false;
    }
    return !r.failed();
}

// Text of a batch, taken by ops in order.
struct TextSource {
    std::u32string text;
    std::size_t at = 0;
    bool take(std::uint64_t n, std::u32string& out) {
        if (n > text.size() - at) {
            return false;
        }
        out.assign(text, at, static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
        return true;
    }
};

template <class ActorOf>
bool decode_op(Reader& r, OpData& op, std::uint32_t ctr, std::uint32_t own, Id& prev_obj,
               const ActorOf& actor_of, TextSource& text) {
    std::uint8_t head = r.byte();
    int type = head & 0x07;
    int tag = head >> 4;
    if (r.failed() || type > 7) {
        return false;
    }
    op = {};
    op.type = static_cast<OpType>(type);
    if (head & k_same_obj) {
        op.obj = prev_obj;
    } else {
        if (!read_obj(r, op.obj, actor_of)) {
            return false;
        }
        prev_obj = op.obj;
    }
    Kind k = Kind::Null;
    if (!kind_of_tag(tag, k)) {
        return false;
    }
    switch (op.type) {
        case OpType::Put:
            op.key = std::string(r.str());
            return read_value(r, k, op.value);
        case OpType::PutObject:
        case OpType::PutNamed:
            op.key = std::string(r.str());
            op.kind = k;
            return (k == Kind::Map || k == Kind::List || k == Kind::Text) && !r.failed();
        case OpType::DeleteKey:
            op.key = std::string(r.str());
            return tag == 0 && !r.failed();
        case OpType::Insert:
            return read_rel(r, op.left, ctr, own, actor_of) &&
                   read_rel(r, op.right, ctr, own, actor_of) && read_value(r, k, op.value);
        case OpType::InsertObject:
            op.kind = k;
            return read_rel(r, op.left, ctr, own, actor_of) &&
                   read_rel(r, op.right, ctr, own, actor_of) &&
                   (k == Kind::Map || k == Kind::List || k == Kind::Text);
        case OpType::InsertText: {
            if (!read_rel(r, op.left, ctr, own, actor_of) ||
                !read_rel(r, op.right, ctr, own, actor_of)) {
                return false;
            }
            std::uint64_t n = r.varint();
            return !r.failed() && n > 0 && text.take(n, op.text) && tag == 0;
        }
        case OpType::Delete:
            if (!read_rel(r, op.target, ctr, own, actor_of) || op.target.none()) {
                return false;
            }
            op.len = r.u32();
            return !r.failed() && op.len > 0 && tag == 0;
    }
    return false;
}

// What precedes the change records: the actor table (as document indices) and the count.
struct BatchHeader {
    std::vector<std::uint32_t> actors;
    std::uint64_t count = 0;
};

Status read_header(Reader& r, ActorTable& actors, BatchHeader& h) {
    if (r.byte() != k_batch_version) {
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

// The text section (into `text`) and the changes section: `records` reads the changes, from
// `unpacked` when they were packed, else from the rest of the input.
Status read_sections(Reader& r, TextSource& text, std::string& unpacked, Reader& records) {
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
            std::uint64_t packed_size = r.varint();
            if (r.failed() || packed_size > r.left() || text_size < k_pack_from ||
                text_size > k_max_pack_ratio * packed_size) {
                return Error{"change batch: malformed text"};
            }
            auto b = r.bytes(static_cast<std::size_t>(packed_size));
            text.text = utf8_to_u32(unpack_text(b, static_cast<std::size_t>(text_size)));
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
        std::uint64_t packed_size = r.varint();
        if (r.failed() || packed_size > r.left() || body_size < k_pack_from ||
            body_size > k_max_pack_ratio * packed_size) {
            return Error{"change batch: malformed packed changes"};
        }
        unpacked = unpack_text(r.bytes(static_cast<std::size_t>(packed_size)),
                               static_cast<std::size_t>(body_size));
        if (!r.at_end()) {
            return Error{"change batch: trailing bytes"};
        }
        records = Reader({reinterpret_cast<const std::uint8_t*>(unpacked.data()), unpacked.size()});
    } else if (body_how == k_text_plain) {
        records = Reader(r.rest());
    } else {
        return Error{"change batch: unknown encoding"};
    }
    return Done{};
}

// The change records, each a header (fields left out follow from the change before) and its
// ops, or a run continuing the change before.
class RecordReader {
  private:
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
          table_(header.actors),
          n_(header.count),
          text_(text),
          fn_(fn),
          run_sink_(run_sink),
          last_seq_(actors.ids.size(), 0),
          prev_actor_(table_.empty() ? 0 : table_[0]) {}

    Status read() {
        for (std::uint64_t k = 0; k < n_; ++k) {
            c_.deps.clear();
            std::uint64_t flags = r_.varint();
            if (flags == k_run_typing || flags == k_run_backspace || flags == k_run_forward) {
                std::uint64_t count = 0;
                if (Status st = run(k, flags, count); !st) {
                    return st;
                }
                k += count - 1;
                continue;
            }
            if (Status st = change(k, flags); !st) {
                return st;
            }
        }
        if (!r_.at_end() || text_.at != text_.text.size()) {
            return Error{"change batch: trailing bytes"};
        }
        return Done{};
    }

  private:
    std::uint32_t actor_of(std::uint64_t i) const {
        return i < table_.size() ? table_[i] : k_no_actor;
    }

    Status change(std::uint64_t k, std::uint64_t flags) {
        if (flags > 15) {
            return Error{"change batch: unknown change flags"};
        }
        c_.actor = prev_actor_;
        if (flags & k_has_actor) {
            c_.actor = actor_of(r_.varint());
        }
        if (c_.actor == k_no_actor || table_.empty()) {
            return Error{"change batch: actor out of range"};
        }
        std::uint64_t seq = std::uint64_t{last_seq_[c_.actor]} + 1;
        if (flags & k_has_seq) {
            seq = r_.varint();
        }
        std::uint64_t start = prev_end_ + 1;
        if (flags & k_has_start) {
            start = r_.varint();
        }
        if (seq == 0 || seq > UINT32_MAX || start == 0 || start >= UINT32_MAX) {
            return Error{"change batch: sequence number or counter out of range"};
        }
        c_.seq = static_cast<std::uint32_t>(seq);
        c_.start_op = static_cast<std::uint32_t>(start);
        if (flags & k_has_deps) {
            std::size_t nd = r_.count(1);
            for (std::size_t d = 0; d < nd; ++d) {
                std::uint64_t back = r_.varint();
                if (back == 0) {
                    auto b = r_.bytes(32);
                    if (b.size() != 32) {
                        return Error{"change batch truncated in a dependency"};
                    }
                    ChangeHash h{};
                    std::copy(b.begin(), b.end(), h.begin());
                    c_.deps.push_back(h);
                } else if (back <= k) {
                    ChangeHash h{};
                    hash_at(k - back, h);
                    c_.deps.push_back(h);
                } else {
                    return Error{"change batch: dependency refers before the batch"};
                }
            }
        } else if (k > 0) {
            ChangeHash h{};
            hash_at(k - 1, h);
            c_.deps.push_back(h);
        }
        std::size_t n_ops = r_.count(1);
        if (n_ops == 0) {
            return Error{"change batch: a change without operations"};
        }
        c_.ops.resize(n_ops);
        std::uint64_t ctr = c_.start_op;
        auto actor_of = [this](std::uint64_t i) { return this->actor_of(i); };
        for (auto& op : c_.ops) {
            if (ctr >= UINT32_MAX || !decode_op(r_, op, static_cast<std::uint32_t>(ctr), c_.actor,
                                                prev_obj_, actor_of, text_)) {
                return Error{"change batch: malformed operation"};
            }
            ctr += op_width(op);
        }
        if (ctr >= UINT32_MAX) {
            return Error{"change batch: counter out of range"};
        }
        if (r_.failed()) {
            return Error{"change batch truncated"};
        }
        last_seq_[c_.actor] = c_.seq;
        prev_actor_ = c_.actor;
        prev_end_ = ctr - 1;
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
        rec.before_end = prev_end_;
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
            step_run(run.kind, run.typed, c_, prev_end_, ChangeHash{}, j);
        }
        c_.deps.clear();
        last_seq_[c_.actor] = c_.seq;
        if (run.fate == RunFate::Refused) {
            // Only its place is asked for again (hash_at): a batch of many refused runs costs
            // a few bytes a run, not a copy of each run's first change.
            run.before = {};
            run.cursor = {};
            run.typed = {};
            run.hashes = {};
        }
        if (valid < count) {
            return Error{run.kind == RunKind::Typing ? "change batch: counter out of range"
                                                     : "change batch: malformed deletion run"};
        }
        return Done{};
    }

    // The hashes of a run's first `upto` changes, worked out on first need.
    void fill(RunRecord& r, std::uint64_t upto) {
        while (r.hashes.size() < upto) {
            std::uint64_t j = r.hashes.size();
            step_run(r.kind, r.typed, r.cursor, r.cursor_end,
                     j == 0 ? r.before_hash : r.hashes[j - 1], j);
            r.hashes.push_back(hash_change(r.cursor, actors_));
        }
    }

    // The hash of the change at a batch position.
    bool hash_at(std::uint64_t pos, ChangeHash& out) {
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
        std::uint64_t i = pos - before;
        if (i >= hashes_.size()) {
            return false;
        }
        out = hashes_[i];
        return true;
    }

    Reader& r_;
    ActorTable& actors_;
    const std::vector<std::uint32_t>& table_;
    std::uint64_t n_;
    TextSource& text_;
    const std::function<void(const ChangeData&, const ChangeHash&)>& fn_;
    const RunSink& run_sink_;
    std::vector<ChangeHash> hashes_;  // of the changes outside runs
    // A deque: a batch of many runs grows it without copying what it holds (no doubling peak).
    std::deque<RunRecord> runs_;
    ChangeData c_;
    // By document actor index; 0 before an actor's first change, so the next is always last + 1.
    std::vector<std::uint32_t> last_seq_;
    std::uint32_t prev_actor_;
    std::uint64_t prev_end_ = 0;
    Id prev_obj_;
};

}  // namespace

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
        op.left = {static_cast<std::uint32_t>(end), x.actor};
        op.text.assign(1, typed[j]);
    } else if (kind == RunKind::Backspace) {
        --op.target.ctr;
        op.len = 1;
    } else {
        op.target.ctr += op.len;
        op.len = 1;
    }
    end = x.start_op;
    return true;
}

std::uint64_t run_length(RunKind kind, const ChangeData& before, std::uint64_t end,
                         std::uint64_t count) {
    // The limits step_run meets, worked out without stepping: change j of the run needs
    // before.seq + j below the largest sequence number and end + j + 2 below the largest
    // counter, and a deletion's target to stay inside the counters.
    auto cap = [&](std::uint64_t limit) { count = std::min(count, limit); };
    cap(before.seq < UINT32_MAX ? UINT32_MAX - std::uint64_t{before.seq} : 0);
    cap(end + 2 < UINT32_MAX ? UINT32_MAX - 2 - end : 0);
    const OpData& op = before.ops[0];
    if (kind == RunKind::Backspace) {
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
    TextSource text;
    std::string unpacked;
    Reader records(std::span<const std::uint8_t>{});
    if (Status st = read_sections(r, text, unpacked, records); !st) {
        return st;
    }
    return RecordReader(records, actors, header, text, fn, run_sink).read();
}

}  // namespace velm_crdt::detail
