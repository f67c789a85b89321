// The workspace folder's file formats and file-system rules, shared by the Workspace's
// translation units and their tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crdt/document.h"

namespace velm_crdt::detail {

// Per actor, the highest sequence number n such that the actor's changes 1..n are held.
using Clock = std::vector<std::pair<ActorId, std::uint64_t>>;  // sorted by actor

// True when `outer` holds every change `inner` holds.
bool covers(const Clock& outer, const Clock& inner);
std::uint64_t clock_total(const Clock& c);

std::uint32_t crc32(std::span<const std::uint8_t> bytes);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v);
std::uint32_t get_u32(const std::uint8_t* p);
std::uint64_t get_u64(const std::uint8_t* p);
std::string hex(const ActorId& a);
bool parse_actor(std::string_view hex, ActorId& out);

bool write_all(int fd, std::span<const std::uint8_t> bytes);
// The file's bytes from `from` to its end; false when it cannot be opened.
bool read_file(const std::filesystem::path& path, std::uint64_t from,
               std::vector<std::uint8_t>& out);
void sync_dir(const std::filesystem::path& dir);
// Writes `bytes` under `tmp`, syncs it, reads it back, renames it to `final` and syncs the
// folder. On any failure the temporary file is removed and nothing else changed.
Status write_durably(const std::filesystem::path& tmp, const std::filesystem::path& final,
                     std::span<const std::uint8_t> bytes);

// Whether the process writing a file is still running, told by the exclusive lock it holds.
// The probe takes a shared lock, so it never stands in a writer's way; an error it cannot
// explain counts as running, since taking a live writer for gone would delete its files.
enum class Writer { Running, Exited };
Writer writer_of(const std::filesystem::path& path);

// Names in the folder. Every replica writes only names that start with its own actor:
//   <actor>-<generation>.log        its change log (the writer holds an exclusive lock on it)
//   <actor>-<generation>.snapshot   a compacted copy of the whole document
//   <actor>.snapshot                the same, as older versions named it
//   <one of those>.tmp              being written; renamed into place once complete
enum class FileKind { Log, Snapshot, Temp, Other };
struct FileName {
    FileKind kind = FileKind::Other;
    std::string actor;  // 32 lower-case hexadecimal digits
    std::uint64_t generation = 0;
    FileKind temp_of = FileKind::Other;  // Temp: what it becomes
};
FileName parse_name(const std::string& name);

// Log: magic, the actor, then records of (length, CRC-32 of the payload, payload). Version 2
// payloads start with the sequence number of the record's last change; version 1 payloads are
// the batch alone.
inline constexpr char k_log_magic_v1[8] = {'V', 'E', 'L', 'M', 'L', 'O', 'G', '1'};
inline constexpr char k_log_magic_v2[8] = {'V', 'E', 'L', 'M', 'L', 'O', 'G', '2'};
inline constexpr std::size_t k_log_header = 8 + 16;
inline constexpr std::size_t k_record_header = 8;
inline constexpr std::uint32_t k_max_record = 256u << 20;  // larger lengths are damage
std::vector<std::uint8_t> log_header(const ActorId& actor);
std::vector<std::uint8_t> log_record(std::uint64_t last_seq, std::span<const std::uint8_t> batch);

// Snapshot, version 2: magic, CRC-32 of the rest, a flag (1: no change was waiting for its
// dependencies, so `clock` says all it holds), the clock, then the saved document. Version 1:
// magic, CRC-32, the saved document.
inline constexpr char k_snap_magic_v1[8] = {'V', 'E', 'L', 'M', 'S', 'N', 'P', '1'};
inline constexpr char k_snap_magic_v2[8] = {'V', 'E', 'L', 'M', 'S', 'N', 'P', '2'};
std::vector<std::uint8_t> encode_snapshot(const Clock& clock, bool complete,
                                          std::span<const std::uint8_t> document);
struct SnapshotView {
    std::string problem;  // empty when the file is sound
    bool complete = false;
    bool clock_known = false;  // version 2
    Clock clock;
    std::span<const std::uint8_t> document;
};
SnapshotView decode_snapshot(std::span<const std::uint8_t> bytes);

}  // namespace velm_crdt::detail
