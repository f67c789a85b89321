// What a Workspace knows of the files in its folder, shared by its translation units.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "crdt/persist.h"
#include "crdt/persist_internal.h"

namespace velm_crdt {

namespace detail {
// Own log bytes since the last snapshot that start a compaction.
inline constexpr std::uint64_t k_compact_after = 4u << 20;
}  // namespace detail

detail::Clock clock_of(const Document& doc);
std::uint64_t seq_in(const detail::Clock& clock, const std::string& actor_hex);

struct Workspace::Source {
    detail::FileName name;
    std::uint64_t offset = 0;  // log: bytes read and applied
    std::uint64_t size = 0;    // snapshot: size and modification time when read
    std::int64_t mtime_ns = 0;
    bool complete = false;       // read to its end (as it was then) and applied
    bool damaged = false;        // reported; read no further
    bool v1 = false;             // written by an older version
    std::uint64_t last_seq = 0;  // log: its last change (the actor's changes up to it)
    // Snapshot: clock_known when it says itself what it holds; bound_known when `clock` is
    // instead what this replica held right after reading it (no less than what it holds).
    bool clock_known = false;
    bool bound_known = false;
    detail::Clock clock;
    // At the last compaction: everything read of the file was in the snapshot written.
    bool saved = false;
    std::uint64_t saved_offset = 0;
};

struct Workspace::Own {
    struct Log {
        std::filesystem::path path;
        std::uint64_t last_seq = 0;  // this replica's changes up to it are in this log or before
    };
    struct Snapshot {
        std::filesystem::path path;
        detail::Clock clock;
        bool complete = false;
    };
    std::vector<Log> logs;            // the last one is being written
    std::vector<Snapshot> snapshots;  // oldest first
    detail::Clock saved_clock;        // what the last snapshot holds
};

}  // namespace velm_crdt
