// Document: recording changes, applying changes from other replicas (waiting for missing
// dependencies), and producing batches for save and exchange.
#include <algorithm>
#include <cstring>

#include "crdt/codec.h"
#include "crdt/document.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

using detail::ChangeData;
using detail::Id;
using detail::Object;
using detail::OpData;
using detail::OpType;
using detail::StoredOp;

namespace detail {

namespace {
constexpr std::uint32_t k_empty = UINT32_MAX;
std::size_t slot_of(const ChangeHash& h, std::size_t mask) {
    std::uint64_t v = 0;
    std::memcpy(&v, h.data(), 8);
    return static_cast<std::size_t>(v) & mask;
}
}  // namespace

void HashIndex::place(std::uint32_t change, const Chunked<ChangeHash>& hashes) const {
    std::size_t mask = slots_.size() - 1;
    std::size_t s = slot_of(hashes[change], mask);
    while (slots_[s] != k_empty) {
        s = (s + 1) & mask;
    }
    slots_[s] = change;
}

void HashIndex::catch_up(const Chunked<ChangeHash>& hashes) const {
    std::size_t n = hashes.size();
    if (n == used_) {
        return;
    }
    if (n * 2 > slots_.size()) {
        std::size_t size = slots_.empty() ? 64 : slots_.size();
        while (n * 2 > size) {
            size *= 2;
        }
        // Rebuilt in change order, which reads the hashes front to back.
        slots_.assign(size, k_empty);
        used_ = 0;
    }
    for (; used_ < n; ++used_) {
        place(static_cast<std::uint32_t>(used_), hashes);
    }
}

std::optional<std::uint32_t> HashIndex::find(const ChangeHash& h,
                                             const Chunked<ChangeHash>& hashes) const {
    catch_up(hashes);
    if (slots_.empty()) {
        return std::nullopt;
    }
    std::size_t mask = slots_.size() - 1;
    for (std::size_t s = slot_of(h, mask); slots_[s] != k_empty; s = (s + 1) & mask) {
        if (hashes[slots_[s]] == h) {
            return slots_[s];
        }
    }
    return std::nullopt;
}

}  // namespace detail

OpData Document::Impl::op_data(const StoredOp& s) const {
    OpData op;
    op.type = s.type;
    op.kind = s.kind;
    op.obj = s.obj;
    switch (s.type) {
        case OpType::Put:
            op.key = keys[s.key];
            op.value = values[s.aux];
            break;
        case OpType::PutObject:
        case OpType::DeleteKey:
            op.key = keys[s.key];
            break;
        case OpType::Insert:
        case OpType::InsertObject:
        case OpType::InsertText: {
            op.left = s.a;
            op.right = s.b;
            if (s.type == OpType::Insert) {
                if (s.orphan) {
                    op.value = values[s.aux];
                } else {
                    op.value = objects.at(detail::obj_key(s.obj)).values[s.aux];
                }
            } else if (s.type == OpType::InsertText) {
                const std::u32string& pool =
                    s.orphan ? orphan_text : objects.at(detail::obj_key(s.obj)).chars;
                op.text = pool.substr(s.aux, s.len);
            }
            break;
        }
        case OpType::Delete:
            op.target = s.a;
            op.len = s.len;
            break;
    }
    return op;
}

ChangeData Document::Impl::change_data(std::uint32_t index) const {
    const detail::ChangeRec& r = changes[index];
    ChangeData c;
    c.actor = r.actor;
    c.seq = r.seq;
    c.start_op = r.start_op;
    c.deps.reserve(r.dep_count);
    for (std::uint32_t i = 0; i < r.dep_count; ++i) {
        c.deps.push_back(hashes[deps[r.dep_begin + i]]);
    }
    c.ops.reserve(r.op_count);
    for (std::uint32_t i = 0; i < r.op_count; ++i) {
        c.ops.push_back(op_data(ops[r.op_begin + i]));
    }
    return c;
}

void Document::Impl::record(const ChangeData& c, const ChangeHash& h, std::uint32_t op_begin,
                            std::span<const std::uint32_t> dep_indices) {
    auto index = static_cast<std::uint32_t>(changes.size());
    detail::ChangeRec r{};
    r.actor = c.actor;
    r.seq = c.seq;
    r.start_op = c.start_op;
    std::uint32_t width = 0;
    for (const auto& op : c.ops) {
        width += detail::op_width(op);
    }
    r.end_op = c.start_op + width - 1;
    r.dep_begin = static_cast<std::uint32_t>(deps.size());
    r.dep_count = static_cast<std::uint32_t>(c.deps.size());
    for (auto di : dep_indices) {
        deps.push_back(di);
        auto it = std::find(heads.begin(), heads.end(), di);
        if (it != heads.end()) {
            heads.erase(it);
        }
    }
    r.op_begin = op_begin;
    r.op_count = static_cast<std::uint32_t>(ops.size() - op_begin);
    changes.push_back(r);
    hashes.push_back(h);
    heads.push_back(index);
    if (by_actor.size() <= c.actor) {
        by_actor.resize(c.actor + 1);
    }
    by_actor[c.actor].push_back(index);
    max_op = std::max(max_op, r.end_op);
}

bool Document::Impl::known(const ChangeData& c, const ChangeHash& h) const {
    // An applied change is found through its actor and sequence number, without a hash lookup.
    if (c.actor < by_actor.size() && c.seq <= by_actor[c.actor].size()) {
        return hashes[by_actor[c.actor][c.seq - 1]] == h;
    }
    return std::any_of(queue.begin(), queue.end(), [&](const Queued& q) { return q.hash == h; });
}

Document::Impl::Fit Document::Impl::fits(const ChangeData& c) {
    std::size_t have = c.actor < by_actor.size() ? by_actor[c.actor].size() : 0;
    if (c.seq <= have) {
        return Fit::Reject;  // another change already holds this actor's sequence number
    }
    if (c.seq > have + 1) {
        return Fit::Wait;
    }
    if (have > 0 && c.start_op <= changes[by_actor[c.actor].back()].end_op) {
        return Fit::Reject;  // counters of one actor only grow
    }
    dep_scratch.clear();
    for (const auto& d : c.deps) {
        // Most changes follow the one applied just before them.
        std::optional<std::uint32_t> i;
        if (!changes.empty() && hashes[changes.size() - 1] == d) {
            i = static_cast<std::uint32_t>(changes.size() - 1);
        } else {
            i = by_hash.find(d, hashes);
        }
        if (!i) {
            return Fit::Wait;
        }
        dep_scratch.push_back(*i);
    }
    return Fit::Apply;
}

void Document::Impl::apply_op(const OpData& op, Id id) {
    StoredOp s;
    s.type = op.type;
    s.kind = op.kind;
    s.obj = op.obj;
    Object* o = object(op.obj);
    auto set_key = [&](const Value& v, bool present) {
        if (!o || o->kind != Kind::Map) {
            return;
        }
        detail::MapEntry& e = o->entries[op.key];
        if (e.op.none() || op_greater(id, e.op)) {
            e = {id, v, present};
        }
    };
    auto less = [this](std::uint32_t a, std::uint32_t b) { return actor_less(a, b); };
    switch (op.type) {
        case OpType::Put:
            s.key = intern_key(op.key);
            s.aux = static_cast<std::uint32_t>(values.size());
            values.push_back(op.value);
            set_key(op.value, true);
            break;
        case OpType::PutObject: {
            s.key = intern_key(op.key);
            Value v = Value::object(op.kind, to_obj(id));
            set_key(v, true);
            if (o && o->kind == Kind::Map) {
                create(id, op.kind);
            }
            break;
        }
        case OpType::DeleteKey:
            s.key = intern_key(op.key);
            set_key(Value{}, false);
            break;
        case OpType::Insert:
        case OpType::InsertObject: {
            s.a = op.left;
            s.b = op.right;
            Value v = op.value;
            if (op.type == OpType::InsertObject) {
                v = Value::object(op.kind, to_obj(id));
            }
            if (o && o->kind == Kind::List) {
                s.aux = static_cast<std::uint32_t>(o->values.size());
                o->values.push_back(v);
                o->seq->integrate(id, op.left, op.right, 1, s.aux, less);
                if (op.type == OpType::InsertObject) {
                    create(id, op.kind);
                }
            } else {
                s.orphan = true;
                s.aux = static_cast<std::uint32_t>(values.size());
                values.push_back(v);
            }
            break;
        }
        case OpType::InsertText:
            s.a = op.left;
            s.b = op.right;
            s.len = static_cast<std::uint32_t>(op.text.size());
            if (o && o->kind == Kind::Text && o->chars.size() + op.text.size() < UINT32_MAX) {
                s.aux = static_cast<std::uint32_t>(o->chars.size());
                o->chars += op.text;
                o->seq->integrate(id, op.left, op.right, s.len, s.aux, less);
            } else {
                s.orphan = true;
                s.aux = static_cast<std::uint32_t>(orphan_text.size());
                orphan_text += op.text;
            }
            break;
        case OpType::Delete:
            s.a = op.target;
            s.len = op.len;
            if (o && o->seq) {
                o->seq->remove(op.target, op.len);
                o->seq->reset_cursor();
            }
            break;
    }
    store(s);
}

void Document::Impl::apply_remote(const ChangeData& c, const ChangeHash& h) {
    auto op_begin = static_cast<std::uint32_t>(ops.size());
    std::uint32_t ctr = c.start_op;
    for (const OpData& op : c.ops) {
        apply_op(op, Id{ctr, c.actor});
        ctr += detail::op_width(op);
    }
    record(c, h, op_begin, dep_scratch);
}

Status Document::Impl::apply_batch(std::span<const std::uint8_t> bytes) {
    if (in_txn) {
        return Error{"commit the open transaction before applying changes"};
    }
    std::string rejected;
    bool applied = false;
    auto decoded =
        detail::decode_batch(bytes, actors, [&](const ChangeData& c, const ChangeHash& h) {
            if (known(c, h)) {
                return;
            }
            switch (fits(c)) {
                case Fit::Apply:
                    apply_remote(c, h);
                    applied = true;
                    break;
                case Fit::Wait:
                    queue.push_back({h, c});
                    break;
                case Fit::Reject:
                    rejected = "a change conflicts with one already applied from the same actor";
                    break;
            }
        });
    // Changes waiting for dependencies: apply whatever has become ready, until nothing moves.
    while (applied && !queue.empty()) {
        applied = false;
        for (std::size_t i = 0; i < queue.size();) {
            Fit f = by_hash.find(queue[i].hash, hashes) ? Fit::Reject : fits(queue[i].change);
            if (f == Fit::Wait) {
                ++i;
                continue;
            }
            if (f == Fit::Apply) {
                apply_remote(queue[i].change, queue[i].hash);
                applied = true;
            }
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!decoded.ok()) {
        return decoded;
    }
    if (!rejected.empty()) {
        return Error{rejected};
    }
    return Done{};
}

std::vector<std::uint8_t> Document::Impl::batch(const std::vector<std::uint32_t>& indices,
                                                bool with_queue) const {
    detail::BatchWriter w(actors);
    std::vector<std::int64_t> position(changes.size(), -1);
    std::vector<std::int64_t> dep_pos;
    for (std::size_t k = 0; k < indices.size(); ++k) {
        std::uint32_t i = indices[k];
        const detail::ChangeRec& r = changes[i];
        dep_pos.clear();
        for (std::uint32_t d = 0; d < r.dep_count; ++d) {
            dep_pos.push_back(position[deps[r.dep_begin + d]]);
        }
        w.add(change_data(i), dep_pos);
        position[i] = static_cast<std::int64_t>(k);
    }
    if (with_queue) {
        // Received changes still waiting for their dependencies go along, so that saving and
        // loading loses nothing a replica was given.
        for (const Queued& q : queue) {
            dep_pos.clear();
            for (const auto& h : q.change.deps) {
                auto i = by_hash.find(h, hashes);
                dep_pos.push_back(i ? position[*i] : -1);
            }
            w.add(q.change, dep_pos);
        }
    }
    return w.finish();
}

std::vector<std::uint8_t> Document::save() {
    commit();
    std::vector<std::uint32_t> all(impl_->changes.size());
    for (std::uint32_t i = 0; i < all.size(); ++i) {
        all[i] = i;
    }
    return impl_->batch(all, true);
}

std::vector<std::uint8_t> Document::changes_since(std::span<const ChangeHash> heads) {
    commit();
    Impl& d = *impl_;
    std::vector<bool> seen(d.changes.size(), false);
    std::vector<std::uint32_t> stack;
    for (const auto& h : heads) {
        if (auto i = d.by_hash.find(h, d.hashes)) {
            stack.push_back(*i);
        }
    }
    while (!stack.empty()) {
        auto i = stack.back();
        stack.pop_back();
        if (seen[i]) {
            continue;
        }
        seen[i] = true;
        const auto& r = d.changes[i];
        for (std::uint32_t k = 0; k < r.dep_count; ++k) {
            stack.push_back(d.deps[r.dep_begin + k]);
        }
    }
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < seen.size(); ++i) {
        if (!seen[i]) {
            out.push_back(i);
        }
    }
    return d.batch(out, false);
}

std::vector<std::uint8_t> Document::local_changes(std::uint64_t after_seq) {
    commit();
    const auto& mine = impl_->by_actor[0];
    std::vector<std::uint32_t> out;
    for (std::size_t s = after_seq; s < mine.size(); ++s) {
        out.push_back(mine[s]);
    }
    return impl_->batch(out, false);
}

Status Document::apply_changes(std::span<const std::uint8_t> bytes) {
    commit();
    return impl_->apply_batch(bytes);
}

Result<Document> Document::load(std::span<const std::uint8_t> bytes, std::optional<ActorId> actor) {
    Document doc = actor ? Document(*actor) : Document();
    auto st = doc.impl_->apply_batch(bytes);
    if (!st.ok()) {
        return Error{st.error()};
    }
    return doc;
}

}  // namespace velm_crdt
