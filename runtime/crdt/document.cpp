// Document: the local edits (each made into an op with a fresh Lamport counter, applied at once
// and gathered into the open transaction) and the reads.
#include "crdt/document.h"

#include <algorithm>
#include <random>

#include "crdt/codec.h"
#include "crdt/document_internal.h"

namespace velm_crdt {

using detail::Id;
using detail::Object;
using detail::OpType;
using detail::StoredOp;

namespace {

ActorId random_actor() {
    // Each draw fills four bytes, low byte first, so the size of an ActorId has to stay a multiple
    // of four.
    std::random_device rd;
    ActorId a{};
    for (std::size_t i = 0; i < a.size(); i += 4) {
        std::uint32_t r = rd();
        for (std::size_t k = 0; k < 4; ++k) {
            a[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
        }
    }
    return a;
}

Error no_object(const char* what) {
    return Error{std::string("no such ") + what};
}

}  // namespace

Document::Impl::Impl() {
    // The root map exists before any change, so no operation has to make it.
    objects[0].kind = Kind::Map;
}

detail::Object* Document::Impl::object(Id id) {
    // Edits come in long stretches on one object; objects are never erased, so the pointer of
    // the last one found stays valid.
    std::uint64_t key = detail::obj_key(id);
    if (last_object && last_object_key == key) {
        return last_object;
    }
    auto it = objects.find(key);
    if (it == objects.end()) {
        return nullptr;
    }
    last_object_key = key;
    last_object = &it->second;
    return last_object;
}

// A wrong kind looks the same to callers as a missing object, which is why the public methods test
// just one pointer.
detail::Object* Document::Impl::object(ObjId id, Kind kind) {
    Object* o = object(to_id(id));
    return o && o->kind == kind ? o : nullptr;
}

detail::Object& Document::Impl::create(Id id, Kind kind) {
    Object& o = objects[detail::obj_key(id)];
    o.kind = kind;
    // Lists and texts get a sequence here, so code that has checked for those kinds can use `seq`
    // without a null test. An existing sequence is kept, so creating an object again does not drop
    // its content.
    if (kind != Kind::Map && !o.seq) {
        o.seq = std::make_unique<detail::Sequence>();
    }
    return o;
}

std::uint32_t Document::Impl::intern_key(std::string_view key) {
    // The candidate index is the current size of `keys`, so with three keys a new one gets 3. For
    // a known key emplace changes nothing and the old index is returned.
    auto [it, fresh] = key_index.emplace(std::string(key), static_cast<std::uint32_t>(keys.size()));
    if (fresh) {
        keys.emplace_back(key);
    }
    return it->second;
}

bool Document::Impl::actor_less(std::uint32_t a, std::uint32_t b) const {
    // Compares the actors' bytes, not their indices: an index is local to a replica, whose own
    // actor is always 0, so ordering by it would differ between replicas.
    return actors.ids[a] < actors.ids[b];
}

// Gives concurrent operations one order on every replica: the higher counter wins, and equal
// counters are settled by the larger actor bytes.
bool Document::Impl::op_greater(Id a, Id b) const {
    if (a.ctr != b.ctr) {
        return a.ctr > b.ctr;
    }
    return actors.ids[b.actor] < actors.ids[a.actor];
}

// Reserves `width` consecutive counters for one operation and opens the transaction if needed.
// With max_op at 10, a width of 3 returns counter 11, covers 11 to 13 and leaves max_op at 13.
// Callers check counters_left first, as nothing here guards the range, and call this before
// storing the op, because txn_ops_begin is taken from the current number of ops.
Id Document::Impl::next_id(std::uint32_t width) {
    if (!in_txn) {
        in_txn = true;
        txn_ops_begin = static_cast<std::uint32_t>(ops.size());
        txn_start = max_op + 1;
        next_ctr = txn_start;
    }
    Id id{next_ctr, 0};
    next_ctr += width;
    max_op = next_ctr - 1;
    return id;
}

Status Document::Impl::counters_left(std::uint64_t width) const {
    // Widened to 64 bits before adding, so the sum cannot wrap at the top of the 32-bit range.
    // Ordinary ids must stay below k_named_counter, which is reserved for named objects.
    std::uint64_t next = in_txn ? next_ctr : std::uint64_t{max_op} + 1;
    if (next + width >= detail::k_named_counter) {
        return Error{"the document has used up its operation counters"};
    }
    return Done{};
}

detail::Id Document::Impl::named_id(ObjId map, std::string_view key, Kind kind) {
    // Nothing here depends on the replica: the counter is fixed and the actor is derived from map,
    // key and kind. Interning may add that actor to the table, so this is not a pure lookup.
    return {detail::k_named_counter, actors.intern(detail::named_object_actor(map, key, kind))};
}

detail::Id Document::Impl::to_id(ObjId o) const {
    // Counter 0 means the root whatever the actor says.
    if (o.counter == 0) {
        return {};
    }
    auto it = actors.index.find(o.actor);
    // Ids hold 32-bit counters. A larger one is turned into the k_no_actor id, as an unknown actor
    // is, since cutting it down could name a different object.
    if (o.counter > UINT32_MAX || it == actors.index.end()) {
        return {0, detail::k_no_actor};
    }
    return {static_cast<std::uint32_t>(o.counter), it->second};
}

ObjId Document::Impl::to_obj(detail::Id id) const {
    // The root has no maker to look up; a zero actor makes the result equal to k_root.
    return {id.ctr, id.none() ? ActorId{} : actors.ids[id.actor]};
}

Document::Document() : Document(random_actor()) {}

Document::Document(ActorId actor) : impl_(std::make_unique<Impl>()) {
    // The replica's own actor must be interned first: next_id, commit and local_seq all take index
    // 0 to be the local one.
    impl_->actors.intern(actor);
    impl_->actor_spans.resize(1);
}

// Defined here because unique_ptr needs the complete Impl to destroy it. A moved-from document has
// no Impl, so it may be assigned to or destroyed but not otherwise used.
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

const ActorId& Document::actor() const {
    return impl_->actors.ids[0];
}

bool Document::in_transaction() const {
    return impl_->in_txn;
}

std::size_t Document::change_count() const {
    return impl_->change_total();
}

std::size_t Document::queued_changes() const {
    return impl_->queued_total;
}

std::uint64_t Document::local_seq() const {
    return impl_->actor_changes(0);
}

std::vector<ChangeHash> Document::heads() const {
    std::vector<ChangeHash> out;
    out.reserve(impl_->heads.size());
    for (auto i : impl_->heads) {
        out.push_back(impl_->hashes[i]);
    }
    // The indices in `heads` are local, so the order is taken from the hashes themselves.
    std::sort(out.begin(), out.end());
    return out;
}

Status Document::put(ObjId map, std::string_view key, const Value& scalar) {
    if (scalar.is_object()) {
        return Error{"put takes a scalar; objects are made with put_object"};
    }
    Object* o = impl_->object(map, Kind::Map);
    if (!o) {
        return no_object("map");
    }
    // The last check before next_id, so a refused put neither opens a transaction nor uses a
    // counter. The other writing methods keep the same order.
    if (Status room = impl_->counters_left(1); !room) {
        return Error{room.error()};
    }
    Id id = impl_->next_id(1);
    // Written without comparing ids: the new counter is above max_op, so this put is later than
    // what the entry holds.
    o->entries[std::string(key)] = {id, scalar, true};
    StoredOp op;
    op.type = OpType::Put;
    op.obj = impl_->to_id(map);
    op.key = impl_->intern_key(key);
    // The scalar is kept twice, in the entry for reads and in the document's `values` for the op,
    // whose `aux` is its index there.
    op.aux = static_cast<std::uint32_t>(impl_->values.size());
    impl_->values.push_back(scalar);
    // The id is not handed over: a change records its first counter and the widths of its ops
    // count on from it. Each next_id must therefore be matched by one store of the same width, in
    // the same order.
    impl_->store(op);
    return Done{};
}

Result<ObjId> Document::put_object(ObjId map, std::string_view key, Kind kind) {
    if (kind != Kind::Map && kind != Kind::List && kind != Kind::Text) {
        return Error{"put_object makes a map, a list or a text"};
    }
    Object* o = impl_->object(map, Kind::Map);
    if (!o) {
        return no_object("map");
    }
    if (Status room = impl_->counters_left(1); !room) {
        return Error{room.error()};
    }
    Id id = impl_->next_id(1);
    // The object is named by the operation that makes it, so calling twice with one key makes two
    // objects. The earlier one is no longer reached through the key, but is not erased.
    Value v = Value::object(kind, impl_->to_obj(id));
    o->entries[std::string(key)] = {id, v, true};
    impl_->create(id, kind);
    StoredOp op;
    op.type = OpType::PutObject;
    op.kind = kind;
    op.obj = impl_->to_id(map);
    op.key = impl_->intern_key(key);
    impl_->store(op);
    return impl_->to_obj(id);
}

Result<ObjId> Document::put_named(ObjId map, std::string_view key, Kind kind) {
    if (kind != Kind::Map && kind != Kind::List && kind != Kind::Text) {
        return Error{"put_named makes a map, a list or a text"};
    }
    // Tested before named_id, which would otherwise intern an actor for a map that does not exist.
    if (!impl_->object(map, Kind::Map)) {
        return no_object("map");
    }
    Id named = impl_->named_id(map, key, kind);
    ObjId named_obj = impl_->to_obj(named);
    Value v = Value::object(kind, named_obj);
    Object* o = impl_->object(map, Kind::Map);
    auto it = o->entries.find(std::string(key));
    // Repeating the call adds no operation and opens no transaction, so it can be made at every
    // start without growing the history.
    if (it != o->entries.end() && it->second.present && it->second.value == v) {
        return named_obj;
    }
    if (Status room = impl_->counters_left(1); !room) {
        return Error{room.error()};
    }
    // Two ids are in play: this one orders the put against other writes to the key, while the
    // object keeps its fixed named id.
    Id id = impl_->next_id(1);
    o->entries[std::string(key)] = {id, v, true};
    StoredOp op;
    op.type = OpType::PutNamed;
    op.kind = kind;
    op.obj = impl_->to_id(map);
    op.key = impl_->intern_key(key);
    impl_->store(op);
    // The object may already exist although the key does not hold it, for example after the key
    // was removed; its content then comes back with it.
    if (!impl_->object(named)) {
        impl_->create(named, kind);  // after the last use of `o`: creating may rehash the objects
    }
    // The open transaction's change is the next one recorded.
    impl_->named_makers[detail::obj_key(named)].push_back(
        static_cast<std::uint32_t>(impl_->hashes.size()));
    return named_obj;
}

Status Document::remove(ObjId map, std::string_view key) {
    Object* o = impl_->object(map, Kind::Map);
    if (!o) {
        return no_object("map");
    }
    auto it = o->entries.find(std::string(key));
    // Removing an absent key succeeds without an operation.
    if (it == o->entries.end() || !it->second.present) {
        return Done{};
    }
    if (Status room = impl_->counters_left(1); !room) {
        return Error{room.error()};
    }
    Id id = impl_->next_id(1);
    // The entry stays as a marker carrying the deletion's id, so a put arriving later can be
    // ordered against it. With the entry erased, an older put would bring the key back.
    it->second = {id, Value{}, false};
    StoredOp op;
    op.type = OpType::DeleteKey;
    op.obj = impl_->to_id(map);
    op.key = impl_->intern_key(key);
    impl_->store(op);
    return Done{};
}

Status Document::insert(ObjId list, std::size_t index, const Value& scalar) {
    if (scalar.is_object()) {
        return Error{"insert takes a scalar; objects are made with insert_object"};
    }
    Object* o = impl_->object(list, Kind::List);
    if (!o) {
        return no_object("list");
    }
    // An index equal to the length is allowed and appends.
    if (index > o->seq->visible()) {
        return Error{"list index out of range"};
    }
    if (Status room = impl_->counters_left(1); !room) {
        return Error{room.error()};
    }
    Id id = impl_->next_id(1);
    auto content = static_cast<std::uint32_t>(o->values.size());
    o->values.push_back(scalar);
    // The op carries the ids of the neighbours, not the index, because the same index can mean
    // another place on a replica with other edits.
    auto origins = o->seq->insert_local(index, id, 1, content);
    StoredOp op;
    op.type = OpType::Insert;
    op.obj = impl_->to_id(list);
    // For list elements `aux` indexes the list's own `values`, unlike in put, where it indexes the
    // document's.
    op.aux = content;
    op.a = origins.left;
    op.b = origins.right;
    impl_->store(op);
    return Done{};
}

Result<ObjId> Document::insert_object(ObjId list, std::size_t index, Kind kind) {
    if (kind != Kind::Map && kind != Kind::List && kind != Kind::Text) {
        return Error{"insert_object makes a map, a list or a text"};
    }
    Object* o = impl_->object(list, Kind::List);
    if (!o) {
        return no_object("list");
    }
    if (index > o->seq->visible()) {
        return Error{"list index out of range"};
    }
    if (Status room = impl_->counters_left(1); !room) {
        return Error{room.error()};
    }
    Id id = impl_->next_id(1);
    auto content = static_cast<std::uint32_t>(o->values.size());
    // The element is a reference whose target is named by the element's own id, so one counter
    // serves for both.
    Value v = Value::object(kind, impl_->to_obj(id));
    o->values.push_back(v);
    auto origins = o->seq->insert_local(index, id, 1, content);
    StoredOp op;
    op.type = OpType::InsertObject;
    op.kind = kind;
    op.obj = impl_->to_id(list);
    op.aux = content;
    op.a = origins.left;
    op.b = origins.right;
    impl_->store(op);
    impl_->create(id, kind);  // after the last use of `o`: creating may rehash the objects
    return impl_->to_obj(id);
}

Status Document::remove_at(ObjId list, std::size_t index) {
    Object* o = impl_->object(list, Kind::List);
    if (!o) {
        return no_object("list");
    }
    // Unlike insert, this refuses an index equal to the length, as there is no element there.
    if (index >= o->seq->visible()) {
        return Error{"list index out of range"};
    }
    if (Status room = impl_->counters_left(1); !room) {
        return Error{room.error()};
    }
    std::vector<std::pair<Id, std::uint32_t>> ranges;
    // Turns the position into element ids, which mean the same on every replica. One element gives
    // one range, so the single counter checked above is enough.
    o->seq->visible_ids(index, 1, ranges);
    for (auto [target, len] : ranges) {
        impl_->next_id(1);
        o->seq->remove(target, len);
        StoredOp op;
        op.type = OpType::Delete;
        op.obj = impl_->to_id(list);
        op.a = target;
        op.len = len;
        impl_->store(op);
    }
    return Done{};
}

Status Document::splice_text(ObjId text, std::size_t pos, std::size_t del,
                             std::string_view insert) {
    Object* o = impl_->object(text, Kind::Text);
    if (!o) {
        return no_object("text");
    }
    std::size_t len = o->seq->visible();
    if (pos > len) {
        return Error{"text position out of range"};
    }
    // Deleting past the end is cut short, not refused: at position 8 of 10, a del of 5 becomes 2.
    // The check above keeps the subtraction from wrapping.
    del = std::min(del, len - pos);
    std::u32string chars = detail::utf8_to_u32(insert);
    // `chars` is only appended to here, so deleted text still counts towards this limit, which
    // keeps offsets within 32 bits.
    if (o->chars.size() + chars.size() >= UINT32_MAX) {
        return Error{"text too long"};
    }
    // An upper bound, checked before the first deletion so that the splice is done whole or not at
    // all. A deleted range costs one counter however long it is: removing 5 characters in 2 ranges
    // and inserting 3 uses 5 of the 8 asked for.
    if (Status room = impl_->counters_left(std::uint64_t{del} + chars.size()); !room) {
        return Error{room.error()};
    }
    if (del > 0) {
        std::vector<std::pair<Id, std::uint32_t>> ranges;
        // All ranges are collected before any is removed, since removing one shifts the visible
        // positions of what follows.
        o->seq->visible_ids(pos, del, ranges);
        for (auto [target, n] : ranges) {
            impl_->next_id(1);
            o->seq->remove(target, n);
            StoredOp op;
            op.type = OpType::Delete;
            op.obj = impl_->to_id(text);
            op.a = target;
            op.len = n;
            impl_->store(op);
        }
    }
    // The deletion began at `pos`, so that position is still valid for the insertion. Empty text
    // makes no operation.
    if (!chars.empty()) {
        auto n = static_cast<std::uint32_t>(chars.size());
        // One operation covers the whole run, with one consecutive counter per scalar value.
        Id id = impl_->next_id(n);
        // Taken before the append, so it is the offset of the run's first character.
        auto content = static_cast<std::uint32_t>(o->chars.size());
        o->chars += chars;
        auto origins = o->seq->insert_local(pos, id, n, content);
        StoredOp op;
        op.type = OpType::InsertText;
        op.obj = impl_->to_id(text);
        op.aux = content;
        op.len = n;
        op.a = origins.left;
        op.b = origins.right;
        impl_->store(op);
    }
    return Done{};
}

// Seals edits that are already applied, so the content does not change here, only the history.
std::optional<ChangeHash> Document::commit() {
    Impl& d = *impl_;
    if (!d.in_txn) {
        return std::nullopt;
    }
    d.in_txn = false;
    auto op_begin = d.txn_ops_begin;
    if (op_begin == d.ops.size()) {
        return std::nullopt;
    }
    // Reused between commits: a change per keystroke should not cost three allocations.
    detail::ChangeData& c = d.commit_change;
    c.deps.clear();
    c.ops.clear();
    c.actor = 0;
    // Sequence numbers of an actor run from 1 without gaps.
    c.seq = d.actor_changes(0) + 1;
    c.start_op = d.txn_start;
    std::vector<std::uint32_t>& dep_indices = d.commit_deps;
    // A copy, so sorting leaves `heads` as it is. The order of the heads can depend on how changes
    // arrived, while the hash covers the dependencies and needs one fixed order.
    dep_indices = d.heads;
    std::sort(dep_indices.begin(), dep_indices.end(),
              [&](std::uint32_t x, std::uint32_t y) { return d.hashes[x] < d.hashes[y]; });
    for (auto h : dep_indices) {
        c.deps.push_back(d.hashes[h]);
    }
    for (std::size_t i = op_begin; i < d.ops.size(); ++i) {
        c.ops.push_back(d.op_data(d.ops[i]));
    }
    // The change still refers to actors by local index, so hashing needs the actor table to get at
    // their real ids.
    ChangeHash h = detail::hash_change(c, d.actors);
    d.record(c, h, op_begin, dep_indices);
    return h;
}

std::optional<Value> Document::get(ObjId map, std::string_view key) const {
    const Object* o = impl_->object(map, Kind::Map);
    if (!o) {
        return std::nullopt;
    }
    auto it = o->entries.find(std::string(key));
    // A removed key still has an entry, so `present` has to be tested as well.
    if (it == o->entries.end() || !it->second.present) {
        return std::nullopt;
    }
    return it->second.value;
}

std::optional<Value> Document::at(ObjId list, std::size_t index) const {
    Object* o = impl_->object(list, Kind::List);
    Id id;
    std::uint32_t content = 0;
    // The sequence finds the element and gives its slot in `values`; slots follow the order of
    // arrival, not list order.
    if (!o || !o->seq->at(index, id, content)) {
        return std::nullopt;
    }
    return o->values[content];
}

std::vector<std::string> Document::keys(ObjId map) const {
    std::vector<std::string> out;
    const Object* o = impl_->object(map, Kind::Map);
    if (o) {
        for (const auto& [k, e] : o->entries) {
            if (e.present) {
                out.push_back(k);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::size_t Document::length(ObjId obj) const {
    const Object* o = impl_->object(impl_->to_id(obj));
    // Accepts any kind of object: a map has no sequence and gives 0.
    return o && o->seq ? o->seq->visible() : 0;
}

std::string Document::text(ObjId text) const {
    const Object* o = impl_->object(text, Kind::Text);
    std::string out;
    if (o) {
        // Counts scalar values, so text beyond ASCII needs more bytes and the string grows as it
        // is filled.
        out.reserve(o->seq->visible());
        // Runs come in text order, each a stretch of `chars`, which itself is in the order the
        // text was added.
        o->seq->for_each_visible([&](std::uint32_t at, std::uint32_t n) {
            detail::append_utf8(out, std::u32string_view(o->chars).substr(at, n));
        });
    }
    return out;
}

}  // namespace velm_crdt
