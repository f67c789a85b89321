// The ordered part of lists and text objects: a sequence CRDT using FugueMax in its left/right
// origin formulation (each inserted run records the element to its left and to its right when it
// was made; concurrent runs at one place are ordered by their origins and then by actor). Runs
// inserted at the same place never interleave, forwards or backwards.
//
// Elements live in runs of consecutive ids (one actor's typing), kept in blocks of runs linked in
// document order, with a per-actor index from id ranges to blocks and a cursor that remembers
// the last position looked up: a typist's edits are near each other, so position lookups rarely
// walk more than a block or two. Deleted elements stay as tombstones (their ids anchor later
// inserts). The content of elements lives with the owning object; runs hold offsets into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velm_crdt::detail {

inline constexpr std::uint32_t k_no_actor = UINT32_MAX;

// An operation or element id: a Lamport counter and a document-local actor index. Counter 0
// means "none" (the start or end of a sequence, or the root map).
struct Id {
    std::uint32_t ctr = 0;
    std::uint32_t actor = 0;
    bool none() const { return ctr == 0; }
    friend bool operator==(const Id&, const Id&) = default;
};

struct Run {
    Id id;     // first element
    Id left;   // origin left of the first element (the others follow each other)
    Id right;  // origin right, shared by all elements of the run
    std::uint32_t len = 0;
    std::uint32_t content = 0;  // offset of the first element's content
    bool deleted = false;
};

// True when actor a orders before actor b (compares the actors' 128-bit ids).
using ActorLess = std::function<bool(std::uint32_t, std::uint32_t)>;

class Sequence {
  public:
    Sequence();
    ~Sequence();
    Sequence(const Sequence&) = delete;
    Sequence& operator=(const Sequence&) = delete;

    std::size_t visible() const { return visible_; }

    struct Origins {
        Id left, right;
    };
    // Inserts `len` elements with ids id..id+len-1 and content offsets content.. so that the first
    // lands at visible position pos (pos <= visible()).
    Origins insert_local(std::size_t pos, Id id, std::uint32_t len, std::uint32_t content);
    // Integrates a run made elsewhere. False when an origin is unknown (nothing changes).
    bool integrate(Id id, Id left, Id right, std::uint32_t len, std::uint32_t content,
                   const ActorLess& less);
    // The id ranges of the visible elements [pos, pos+n), in order, merged where contiguous.
    void visible_ids(std::size_t pos, std::size_t n,
                     std::vector<std::pair<Id, std::uint32_t>>& out);
    // Marks elements target..target+len-1 deleted; unknown ids are skipped (the known ones after
    // them are still removed).
    void remove(Id target, std::uint32_t len);
    bool contains(Id id) const;
    // How many of the ids target..target+len-1 are elements here (deleted or not; only those
    // not deleted when `live_only`).
    std::uint32_t held(Id target, std::uint32_t len, bool live_only = false) const;
    // The element at visible index i: its id and content offset.
    bool at(std::size_t i, Id& id, std::uint32_t& content);
    // Calls fn(content, len) for every visible stretch, in order.
    void for_each_visible(const std::function<void(std::uint32_t, std::uint32_t)>& fn) const;
    // Calls fn(run) for every run (visible or not), in order.
    void for_each_run(const std::function<void(const Run&)>& fn) const;
    void reset_cursor();
    std::size_t run_count() const;

  private:
    struct Block;
    struct Pos {
        Block* block = nullptr;
        std::size_t index = 0;
    };
    struct Range {
        std::uint32_t len;
        Block* block;
    };

    Block* new_block_after(Block* b);
    bool find(Id id, Pos& pos, std::uint32_t& offset) const;
    Pos find_visible(std::size_t pos, std::uint32_t& offset);
    void split_run(Pos p, std::uint32_t offset);
    void insert_run(Pos p, const Run& run);
    void rebalance(Block* b);
    void try_merge(Block* b, std::size_t i);
    void index_add(const Run& run, Block* b);
    void index_assign(Id start, std::uint32_t len, Block* b);
    Pos next(Pos p) const;
    Pos normalize(Pos p) const;

    std::vector<std::unique_ptr<Block>> blocks_;
    Block* first_ = nullptr;
    std::size_t visible_ = 0;
    std::vector<std::map<std::uint32_t, Range>> index_;  // by actor, from first counter
    Block* cursor_block_ = nullptr;
    std::size_t cursor_start_ = 0;
    // Where the last id was found: the next id looked up (the next character typed or deleted)
    // is usually in that run or beside it, which spares the index walk. Blocks are never freed,
    // so a stale hint is only a wrong guess.
    mutable Pos hint_;
};

}  // namespace velm_crdt::detail
