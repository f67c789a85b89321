#include "crdt/sequence.h"

#include <algorithm>

namespace velm_crdt::detail {

namespace {

// Blocks split when they hold more runs than this: small enough that inserting into a block's
// vector is a short move, large enough that a walk over blocks stays short.
constexpr std::size_t k_max_runs = 64;

bool run_contains(const Run& r, Id id) {
    // The actor and lower bound are tested first so that the unsigned subtraction cannot wrap;
    // comparing the distance with len also avoids overflow in ctr + len.
    return r.id.actor == id.actor && id.ctr >= r.id.ctr && id.ctr - r.id.ctr < r.len;
}

// Two runs may become one only if the result still implies the same origins for every element.
// With a at counter 5, length 3 and content 10, c must start at counter 8 with left origin 7 and
// content 13, and share a's right origin and deleted flag.
bool mergeable(const Run& a, const Run& c) {
    return a.id.actor == c.id.actor && a.id.ctr + a.len == c.id.ctr &&
           c.left == Id{a.id.ctr + a.len - 1, a.id.actor} && a.right == c.right &&
           a.deleted == c.deleted && a.content + a.len == c.content;
}

}  // namespace

struct Sequence::Block {
    std::vector<Run> runs;
    // Sum of the lengths of the runs not deleted, not a number of runs; position lookups skip
    // whole blocks by it.
    std::size_t visible = 0;
    Block* prev = nullptr;
    Block* next = nullptr;
};

Sequence::Sequence() {
    // One empty block exists from the start, so first_ and cursor_block_ are never null.
    blocks_.push_back(std::make_unique<Block>());
    first_ = blocks_.back().get();
    cursor_block_ = first_;
}

// Defined here because destroying the unique_ptrs needs Block to be a complete type, which the
// header only declares.
Sequence::~Sequence() = default;

Sequence::Block* Sequence::new_block_after(Block* b) {
    // blocks_ owns the blocks in order of creation; document order is in the links alone. Growth
    // of the vector moves the pointers, not the blocks, so addresses kept in the index and the
    // hint stay valid.
    blocks_.push_back(std::make_unique<Block>());
    Block* nb = blocks_.back().get();
    nb->prev = b;
    nb->next = b->next;
    if (b->next) {
        b->next->prev = nb;
    }
    b->next = nb;
    return nb;
}

void Sequence::reset_cursor() {
    cursor_block_ = first_;
    cursor_start_ = 0;
}

std::size_t Sequence::run_count() const {
    std::size_t n = 0;
    for (const Block* b = first_; b; b = b->next) {
        n += b->runs.size();
    }
    return n;
}

// The end of a block and the start of the next are the same place; this picks the latter. Only in
// the last block can the index still equal the number of runs, which callers read as the end of
// the sequence.
Sequence::Pos Sequence::normalize(Pos p) const {
    while (p.index >= p.block->runs.size() && p.block->next) {
        p = {p.block->next, 0};
    }
    return p;
}

Sequence::Pos Sequence::next(Pos p) const {
    return normalize({p.block, p.index + 1});
}

bool Sequence::find(Id id, Pos& pos, std::uint32_t& offset) const {
    // Tries the hinted run and its two neighbours. Each is checked against the id, so a stale hint
    // costs time but cannot give a wrong answer.
    if (hint_.block) {
        const auto& runs = hint_.block->runs;
        std::size_t from = hint_.index > 0 ? hint_.index - 1 : 0;
        for (std::size_t i = from; i < runs.size() && i < hint_.index + 2; ++i) {
            if (run_contains(runs[i], id)) {
                pos = {hint_.block, i};
                offset = id.ctr - runs[i].id.ctr;
                hint_ = pos;
                return true;
            }
        }
    }
    if (id.actor >= index_.size()) {
        return false;
    }
    const auto& m = index_[id.actor];
    // The range that could hold the id is the last one starting at or before it. With ranges 1..4
    // and 10..11, id 11 steps back to 10 and is held; id 7 steps back to 1, and 7 - 1 is not below
    // 4, so it is not.
    auto it = m.upper_bound(id.ctr);
    if (it == m.begin()) {
        return false;
    }
    --it;
    if (id.ctr - it->first >= it->second.len) {
        return false;
    }
    // The index knows only the block, as one range can cover several runs, so the run itself is
    // searched for.
    Block* b = it->second.block;
    for (std::size_t i = 0; i < b->runs.size(); ++i) {
        if (run_contains(b->runs[i], id)) {
            pos = {b, i};
            offset = id.ctr - b->runs[i].id.ctr;
            hint_ = pos;
            return true;
        }
    }
    return false;
}

bool Sequence::contains(Id id) const {
    Pos p;
    std::uint32_t off = 0;
    return find(id, p, off);
}

// Needs pos < visible_, since the forward walk stops only at a block reaching past pos. With the
// cursor at start 100 in a block of 20 visible elements, position 130 moves start to 120 and goes
// on in the next block. Leaves the cursor on the block found.
Sequence::Pos Sequence::find_visible(std::size_t pos, std::uint32_t& offset) {
    Block* b = cursor_block_;
    std::size_t start = cursor_start_;
    while (pos < start) {
        b = b->prev;
        start -= b->visible;
    }
    while (pos >= start + b->visible) {
        start += b->visible;
        b = b->next;
    }
    cursor_block_ = b;
    cursor_start_ = start;
    std::size_t off = pos - start;
    for (std::size_t i = 0; i < b->runs.size(); ++i) {
        const Run& r = b->runs[i];
        if (r.deleted) {
            continue;
        }
        if (off < r.len) {
            offset = static_cast<std::uint32_t>(off);
            return {b, i};
        }
        off -= r.len;
    }
    return {b, b->runs.size()};  // unreachable while the block's count is right
}

// Needs 0 < offset < len. Counter 10, length 5, content 40 split at 2 gives 10 with length 2, and
// 12 with length 3, left origin 11 and content 42. Both halves stay in the block, so index and
// visible counts hold, but references into its runs do not survive the insert.
void Sequence::split_run(Pos p, std::uint32_t offset) {
    Run second = p.block->runs[p.index];
    Run& first = p.block->runs[p.index];
    first.len = offset;
    second.id.ctr += offset;
    second.left = {second.id.ctr - 1, second.id.actor};
    second.content += offset;
    second.len -= offset;
    p.block->runs.insert(p.block->runs.begin() + static_cast<std::ptrdiff_t>(p.index) + 1, second);
}

void Sequence::index_add(const Run& run, Block* b) {
    if (run.id.actor >= index_.size()) {
        index_.resize(run.id.actor + 1);
    }
    auto& m = index_[run.id.actor];
    if (!m.empty()) {
        auto last = std::prev(m.end());
        // Ids that continue the actor's last range in the same block extend it, even when the runs
        // are not neighbours in the document.
        if (last->first + last->second.len == run.id.ctr && last->second.block == b) {
            last->second.len += run.len;
            return;
        }
    }
    m.emplace_hint(m.end(), run.id.ctr, Range{run.len, b});
}

void Sequence::index_assign(Id start, std::uint32_t len, Block* b) {
    auto& m = index_[start.actor];
    auto it = std::prev(m.upper_bound(start.ctr));
    if (it->first < start.ctr) {
        Range r = it->second;
        std::uint32_t off = start.ctr - it->first;
        it->second.len = off;
        it = m.emplace_hint(std::next(it), start.ctr, Range{r.len - off, r.block});
    }
    std::uint32_t at = start.ctr;
    // One run can be covered by several ranges, because try_merge joins runs without joining their
    // ranges.
    while (len > 0 && it != m.end() && it->first == at) {
        if (it->second.len > len) {
            m.emplace_hint(std::next(it), at + len, Range{it->second.len - len, it->second.block});
            it->second.len = len;
        }
        it->second.block = b;
        at += it->second.len;
        len -= it->second.len;
        ++it;
    }
}

void Sequence::insert_run(Pos p, const Run& run) {
    p.block->runs.insert(p.block->runs.begin() + static_cast<std::ptrdiff_t>(p.index), run);
    if (!run.deleted) {
        p.block->visible += run.len;
        visible_ += run.len;
    }
    index_add(run, p.block);
}

// Moves the later half of an overfull block into a new one right behind it: 65 runs become 32 and
// 33. The cursor stays right because nothing moves ahead of b, but positions in the moved half are
// void, and the index must be pointed at the new block.
void Sequence::rebalance(Block* b) {
    while (b->runs.size() > k_max_runs) {
        std::size_t half = b->runs.size() / 2;
        Block* nb = new_block_after(b);
        nb->runs.assign(b->runs.begin() + static_cast<std::ptrdiff_t>(half), b->runs.end());
        b->runs.resize(half);
        for (const Run& r : nb->runs) {
            if (!r.deleted) {
                nb->visible += r.len;
            }
            index_assign(r.id, r.len, nb);
        }
        b->visible -= nb->visible;
    }
}

// Joins only within a block, so neither the index nor the visible counts change.
void Sequence::try_merge(Block* b, std::size_t i) {
    if (i + 1 >= b->runs.size() || !mergeable(b->runs[i], b->runs[i + 1])) {
        return;
    }
    b->runs[i].len += b->runs[i + 1].len;
    b->runs.erase(b->runs.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

Sequence::Origins Sequence::insert_local(std::size_t pos, Id id, std::uint32_t len,
                                         std::uint32_t content) {
    Run run{id, {}, {}, len, content, false};
    // Position 0 lies before everything, tombstones included, so there is no left origin.
    if (pos == 0) {
        run.right = first_->runs.empty() ? Id{} : first_->runs[0].id;
        insert_run({first_, 0}, run);
        rebalance(first_);
        reset_cursor();
        return {run.left, run.right};
    }
    std::uint32_t off = 0;
    // The new run goes directly behind visible element pos - 1, ahead of any tombstones that
    // follow it. The right origin is the next element whether deleted or not.
    Pos p = find_visible(pos - 1, off);
    const Run& r = p.block->runs[p.index];
    run.left = {r.id.ctr + off, r.id.actor};
    if (off + 1 < r.len) {
        split_run(p, off + 1);
        run.right = p.block->runs[p.index + 1].id;
    } else {
        Pos n = next(p);
        run.right = n.index < n.block->runs.size() ? n.block->runs[n.index].id : Id{};
        Run& last = p.block->runs[p.index];
        // Typing on at the end of a live run lengthens it instead of adding a run, provided the
        // ids, contents and right origin continue it; no rebalance is needed then.
        if (last.id.actor == id.actor && last.id.ctr + last.len == id.ctr && !last.deleted &&
            last.right == run.right && last.content + last.len == content) {
            last.len += len;
            p.block->visible += len;
            visible_ += len;
            index_add(run, p.block);
            return {run.left, run.right};
        }
    }
    insert_run({p.block, p.index + 1}, run);
    rebalance(p.block);
    return {run.left, run.right};
}

bool Sequence::integrate(Id id, Id left, Id right, std::uint32_t len, std::uint32_t content,
                         const ActorLess& less) {
    // The run may land ahead of the cursor's block, which would make cursor_start_ wrong.
    reset_cursor();
    Pos p;
    std::uint32_t off = 0;
    // Both origins must sit on run boundaries; split the right one first, since splitting the
    // left one after it cannot move it.
    if (!right.none()) {
        if (!find(right, p, off)) {
            return false;
        }
        if (off > 0) {
            split_run(p, off);
        }
    }
    Pos start{first_, 0};
    if (!left.none()) {
        // If this fails, a split already made for the right origin stays, but it changes neither
        // the order nor the elements.
        if (!find(left, p, off)) {
            return false;
        }
        if (off + 1 < p.block->runs[p.index].len) {
            split_run(p, off + 1);
        }
        start = {p.block, p.index + 1};
    }
    start = normalize(start);

    // FugueMax: walk the runs between the origins. A run whose left origin lies before ours ends
    // the walk; one with the same left origin is a concurrent sibling, ordered by right origin
    // and then by actor; runs hanging off runs already passed belong to those.
    std::vector<std::pair<Id, std::uint32_t>> passed;
    auto passed_contains = [&](Id x) {
        for (const auto& [s, n] : passed) {
            if (s.actor == x.actor && x.ctr >= s.ctr && x.ctr - s.ctr < n) {
                return true;
            }
        }
        return false;
    };
    // Negative when our right origin lies further right than the other run's, positive when it
    // lies nearer, zero when they are the same. No right origin counts as the end of the sequence,
    // hence furthest.
    auto right_order = [&](Pos at, Id other_right) {
        if (other_right == right) {
            return 0;
        }
        if (right.none()) {
            return -1;
        }
        if (other_right.none()) {
            return 1;
        }
        for (Pos q = next(at); q.index < q.block->runs.size(); q = next(q)) {
            const Run& x = q.block->runs[q.index];
            if (x.id == right) {
                return 1;
            }
            if (run_contains(x, other_right)) {
                return -1;
            }
        }
        return 1;
    };
    Pos cur = start;
    Pos dest = start;
    bool scanning = false;
    while (cur.index < cur.block->runs.size()) {
        if (!scanning) {
            dest = cur;
        }
        const Run& o = cur.block->runs[cur.index];
        // The split above made the right origin the first element of a run, so comparing first ids
        // is enough.
        if (!right.none() && o.id == right) {
            break;
        }
        if (o.left != left) {
            if (!passed_contains(o.left)) {
                break;
            }
        } else {
            int order = right_order(cur, o.right);
            // Our run belongs in front of this sibling, so dest stays here; the walk goes on
            // because a later sibling may still move it.
            if (order < 0) {
                scanning = true;
            } else if (order == 0) {
                // Equal origins: the lower actor goes first. If A orders before B, A arriving
                // second stops in front of B, and B arriving second passes A, so both replicas
                // read A, B.
                if (less(id.actor, o.id.actor)) {
                    break;
                }
                scanning = false;
            } else {
                scanning = false;
            }
        }
        passed.emplace_back(o.id, o.len);
        cur = next(cur);
    }
    // Having run off the end, the loop had no further turn in which to move dest past the last
    // run.
    if (!scanning && cur.index >= cur.block->runs.size()) {
        dest = cur;
    }
    // Uses the end of the previous block for the same place, so that the run to the left can be
    // considered for merging.
    if (dest.index == 0 && dest.block->prev) {
        dest = {dest.block->prev, dest.block->prev->runs.size()};
    }
    Run run{id, left, right, len, content, false};
    Block* b = dest.block;
    if (dest.index > 0 && mergeable(b->runs[dest.index - 1], run)) {
        // Typing that continues a run extends it in place.
        b->runs[dest.index - 1].len += len;
        b->visible += len;
        visible_ += len;
        index_add(run, b);
        return true;
    }
    insert_run(dest, run);
    if (dest.index > 0) {
        try_merge(b, dest.index - 1);
    }
    rebalance(b);
    return true;
}

// Appends to out, stopping early at the end of the sequence. It leaves the cursor on the block
// holding pos, so removing the ids just returned does not disturb cursor_start_.
void Sequence::visible_ids(std::size_t pos, std::size_t n,
                           std::vector<std::pair<Id, std::uint32_t>>& out) {
    if (n == 0 || pos >= visible_) {
        return;
    }
    std::uint32_t off = 0;
    Pos p = find_visible(pos, off);
    while (n > 0 && p.index < p.block->runs.size()) {
        const Run& r = p.block->runs[p.index];
        if (!r.deleted) {
            auto take = static_cast<std::uint32_t>(std::min<std::size_t>(r.len - off, n));
            Id first{r.id.ctr + off, r.id.actor};
            if (!out.empty() && out.back().first.actor == first.actor &&
                out.back().first.ctr + out.back().second == first.ctr) {
                out.back().second += take;
            } else {
                out.emplace_back(first, take);
            }
            n -= take;
        }
        // The offset applies only to the first run; later ones are taken from their start.
        off = 0;
        p = next(p);
    }
}

void Sequence::remove(Id target, std::uint32_t len) {
    while (len > 0) {
        Pos p;
        std::uint32_t off = 0;
        if (!find(target, p, off)) {
            // An id this sequence does not hold (hostile or orphaned input): go on with the next
            // one of the range it does hold, so that removing a range is the same as removing
            // its ids one by one.
            if (target.actor >= index_.size()) {
                return;
            }
            const auto& m = index_[target.actor];
            auto it = m.upper_bound(target.ctr);
            if (it == m.end() || it->first - target.ctr >= len) {
                return;
            }
            // For target 5 and length 10 with 9 the next id held, the gap of 4 leaves length 6
            // from 9.
            len -= it->first - target.ctr;
            target.ctr = it->first;
            continue;
        }
        // Splits isolate exactly the ids to delete: removing 13..16 from a run 10..19 leaves
        // 10..12, 13..16 and 17..19.
        if (off > 0) {
            split_run(p, off);
            ++p.index;
        }
        Run& r = p.block->runs[p.index];
        std::uint32_t take = std::min(len, r.len);
        if (take < r.len) {
            split_run(p, take);
        }
        // Fetched again, since the split may have moved the runs in memory.
        Run& piece = p.block->runs[p.index];
        // A piece already deleted must not be subtracted twice, so repeating a removal has no
        // effect.
        if (!piece.deleted) {
            piece.deleted = true;
            p.block->visible -= take;
            visible_ -= take;
        }
        // The right neighbour is merged first: that keeps p.index valid, whereas merging to the
        // left absorbs this piece.
        try_merge(p.block, p.index);
        if (p.index > 0) {
            try_merge(p.block, p.index - 1);
        }
        rebalance(p.block);
        target.ctr += take;
        len -= take;
    }
}

std::uint32_t Sequence::held(Id target, std::uint32_t len, bool live_only) const {
    std::uint32_t count = 0;
    while (len > 0) {
        Pos p;
        std::uint32_t off = 0;
        if (!find(target, p, off)) {
            // Skip to the next id of the range held here, as remove does.
            if (target.actor >= index_.size()) {
                break;
            }
            const auto& m = index_[target.actor];
            auto it = m.upper_bound(target.ctr);
            if (it == m.end() || it->first - target.ctr >= len) {
                break;
            }
            len -= it->first - target.ctr;
            target.ctr = it->first;
            continue;
        }
        std::uint32_t take = std::min(len, p.block->runs[p.index].len - off);
        if (!live_only || !p.block->runs[p.index].deleted) {
            count += take;
        }
        target.ctr += take;
        len -= take;
    }
    return count;
}

// Moves the cursor, so reading ascending indexes is cheap. The outputs are untouched on false.
bool Sequence::at(std::size_t i, Id& id, std::uint32_t& content) {
    if (i >= visible_) {
        return false;
    }
    std::uint32_t off = 0;
    Pos p = find_visible(i, off);
    const Run& r = p.block->runs[p.index];
    id = {r.id.ctr + off, r.id.actor};
    content = r.content + off;
    return true;
}

// Neighbouring live runs are passed separately, not joined. The callback must not change the
// sequence, as the runs are being iterated in place.
void Sequence::for_each_visible(const std::function<void(std::uint32_t, std::uint32_t)>& fn) const {
    for (const Block* b = first_; b; b = b->next) {
        if (b->visible == 0) {
            continue;
        }
        for (const Run& r : b->runs) {
            if (!r.deleted) {
                fn(r.content, r.len);
            }
        }
    }
}

void Sequence::for_each_run(const std::function<void(const Run&)>& fn) const {
    for (const Block* b = first_; b; b = b->next) {
        for (const Run& r : b->runs) {
            fn(r);
        }
    }
}

}  // namespace velm_crdt::detail
