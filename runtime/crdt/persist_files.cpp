// File formats and file-system rules of the workspace folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "crdt/persist_internal.h"
#include "crdt/unique_fd.h"

namespace velm_crdt::detail {

namespace fs = std::filesystem;

// True when `outer` holds at least the changes `inner` names for each actor. `outer` is searched
// by bisection, so it must be sorted by actor. An entry with sequence 0 stands for no changes and
// needs no counterpart: {A:3, B:0} is covered by {A:5} but not by {A:2}.
bool covers(const Clock& outer, const Clock& inner) {
    for (const auto& [actor, seq] : inner) {
        auto it = std::lower_bound(outer.begin(), outer.end(), actor,
                                   [](const auto& e, const ActorId& a) { return e.first < a; });
        if (seq > 0 && (it == outer.end() || it->first != actor || it->second < seq)) {
            return false;
        }
    }
    return true;
}

// Only ranks clocks by size; a larger total does not imply coverage. {A:9} totals 9 and {A:1, B:5}
// totals 6, yet neither covers the other, so deletion must still be decided with covers().
std::uint64_t clock_total(const Clock& c) {
    std::uint64_t n = 0;
    for (const auto& e : c) {
        n += e.second;
    }
    return n;
}

// Table-driven reflected CRC-32. Empty input gives 0, and the ASCII digits 123456789 give
// 0xcbf43926. Stored records and snapshots depend on these exact values, so changing the
// polynomial, the initial value or the final inversion makes existing files fail their check.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t b : bytes) {
        c = table[(c ^ b) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

// Lowest byte first whatever the host's byte order, so 0x01020304 is stored as 04 03 02 01 and
// get_u32 reads it back on any machine.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
}

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
}

std::uint32_t get_u32(const std::uint8_t* p) {
    // Each byte is widened to unsigned before shifting; a plain byte would promote to signed int,
    // and 0x80 or more shifted by 24 would not fit. The caller guarantees four readable bytes.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::uint64_t get_u64(const std::uint8_t* p) {
    return std::uint64_t{get_u32(p)} | std::uint64_t{get_u32(p + 4)} << 32;
}

std::string hex(const ActorId& a) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : a) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Accepts exactly what hex() produces: 32 lowercase digits, high nibble first, so "1f" becomes 31.
// Uppercase is refused, which leaves one spelling per actor. On a bad digit `out` may already be
// partly overwritten.
bool parse_actor(std::string_view text, ActorId& out) {
    if (text.size() != 32) {
        return false;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    };
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = nibble(text[2 * i]);
        int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so each round continues from `done`. On
        // failure, a prefix of the bytes may already be in the file.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads from offset `from` to the size seen at fstat; bytes appended later wait for another call.
// False means the file could not be opened or examined, with `out` untouched. A file no longer
// than `from` succeeds with `out` empty.
bool read_file(const fs::path& path, std::uint64_t from, std::vector<std::uint8_t>& out) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return false;
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    out.clear();
    if (size <= from) {
        return true;
    }
    out.resize(size - from);
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done,
                            static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // The file may have shrunk since fstat, or a read may have failed; only the bytes actually
    // read are kept, so callers needing all of them must compare sizes, as write_durably does.
    out.resize(done);
    return true;
}

void sync_dir(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

// The order matters: the contents are synced and verified under the temporary name before the
// rename, so `final` never names a half-written file. Both paths must be on one file system for
// the rename to work.
Status write_durably(const fs::path& tmp, const fs::path& final,
                     std::span<const std::uint8_t> bytes) {
    auto fail = [&](const std::string& what) -> Status {
        // The message is built before the unlink, which could overwrite errno.
        std::string message = what + " " + tmp.string() + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return Error{message};
    };
    {
        UniqueFd fd(::open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) {
            return fail("cannot create");
        }
        if (!write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
            return fail("cannot write");
        }
    }
    std::vector<std::uint8_t> back;
    if (!read_file(tmp, 0, back)) {
        return fail("cannot read back");
    }
    if (back.size() != bytes.size() || !std::equal(back.begin(), back.end(), bytes.begin())) {
        // A mismatch sets no errno of its own, so one is supplied for the message built in fail().
        errno = EIO;
        return fail("read back different bytes from");
    }
    if (::rename(tmp.c_str(), final.c_str()) != 0) {
        return fail("cannot rename");
    }
    // The rename is a change to the directory, so it needs its own sync to survive a power loss.
    sync_dir(final.parent_path());
    return Done{};
}

Writer writer_of(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        // A file that is gone tells nothing of a writer; any other failure might hide one.
        return errno == ENOENT ? Writer::Exited : Writer::Running;
    }
    int rc;
    do {
        // A running writer's exclusive lock makes this shared request fail at once instead of
        // waiting. Shared locks coexist, so several replicas can probe the same file together.
        // Errors other than an interruption count as Running, which keeps the file from being
        // deleted.
        rc = ::flock(fd.get(), LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        ::flock(fd.get(), LOCK_UN);
        return Writer::Exited;
    }
    return Writer::Running;
}

// For a 32-digit actor, "<actor>-7.log.tmp" gives kind Temp, temp_of Log and generation 7. Names
// that fit no pattern, including those ending in ".corrupt", come back as a default FileName.
FileName parse_name(const std::string& name) {
    FileName out;
    std::string base = name;
    bool temp = false;
    if (base.ends_with(".tmp")) {
        temp = true;
        base.resize(base.size() - 4);
    }
    ActorId scratch{};
    auto actor_ok = [&](std::size_t n) {
        return base.size() >= n && parse_actor(base.substr(0, 32), scratch);
    };
    auto generation = [&](std::string_view digits) {
        // Eighteen digits always fit in 64 bits, so stoull cannot throw on a strange file name.
        if (digits.empty() || digits.size() > 18 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        out.generation = std::stoull(std::string(digits));
        return true;
    };
    FileKind kind = FileKind::Other;
    // A snapshot name without a generation: 32 digits plus the 9 characters of ".snapshot" make
    // 41.
    if (base.size() == 41 && base.ends_with(".snapshot") && actor_ok(32)) {
        kind = FileKind::Snapshot;
    } else if (base.size() > 33 && base[32] == '-' && actor_ok(32)) {
        std::string_view rest = std::string_view(base).substr(33);
        if (rest.ends_with(".log") && generation(rest.substr(0, rest.size() - 4))) {
            kind = FileKind::Log;
        } else if (rest.ends_with(".snapshot") && generation(rest.substr(0, rest.size() - 9))) {
            kind = FileKind::Snapshot;
        }
    }
    if (kind == FileKind::Other) {
        return FileName{};
    }
    out.actor = base.substr(0, 32);
    if (temp) {
        out.kind = FileKind::Temp;
        out.temp_of = kind;
    } else {
        out.kind = kind;
    }
    return out;
}

std::vector<std::uint8_t> log_header(const ActorId& actor) {
    std::vector<std::uint8_t> out(k_log_header);
    std::memcpy(out.data(), k_log_magic_v2, 8);
    std::memcpy(out.data() + 8, actor.data(), actor.size());
    return out;
}

// Layout: payload length, CRC, then the payload, which is last_seq followed by the batch. Both
// length and CRC cover last_seq too, so a 100-byte batch gives a length of 108 and a record of 116
// bytes.
std::vector<std::uint8_t> log_record(std::uint64_t last_seq, std::span<const std::uint8_t> batch) {
    std::vector<std::uint8_t> payload;
    payload.reserve(8 + batch.size());
    put_u64(payload, last_seq);
    payload.insert(payload.end(), batch.begin(), batch.end());
    std::vector<std::uint8_t> out;
    out.reserve(k_record_header + payload.size());
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    put_u32(out, crc32(payload));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Layout: 8 bytes of magic, 4 of CRC, then the body: complete flag, entry count, 24 bytes per
// clock entry, document. With two actors the document starts at 12 + 5 + 48 = 65. The CRC covers
// the flag and clock as well, since deletions rely on them.
std::vector<std::uint8_t> encode_snapshot(const Clock& clock, bool complete,
                                          std::span<const std::uint8_t> document) {
    std::vector<std::uint8_t> body;
    body.reserve(1 + 4 + clock.size() * 24 + document.size());
    body.push_back(complete ? 1 : 0);
    put_u32(body, static_cast<std::uint32_t>(clock.size()));
    for (const auto& [actor, seq] : clock) {
        body.insert(body.end(), actor.begin(), actor.end());
        put_u64(body, seq);
    }
    body.insert(body.end(), document.begin(), document.end());
    std::vector<std::uint8_t> out(12 + body.size());
    std::memcpy(out.data(), k_snap_magic_v2, 8);
    std::uint32_t crc = crc32(body);
    for (int k = 0; k < 4; ++k) {
        out[8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(crc >> (8 * k));
    }
    std::copy(body.begin(), body.end(), out.begin() + 12);
    return out;
}

// The returned document is a view into `bytes`, which must outlive it. A refused file is reported
// through `problem`.
SnapshotView decode_snapshot(std::span<const std::uint8_t> bytes) {
    SnapshotView v;
    if (bytes.size() < 12) {
        v.problem = "shorter than a snapshot header";
        return v;
    }
    bool v1 = std::memcmp(bytes.data(), k_snap_magic_v1, 8) == 0;
    bool v2 = std::memcmp(bytes.data(), k_snap_magic_v2, 8) == 0;
    if (!v1 && !v2) {
        v.problem = "not a snapshot";
        return v;
    }
    auto body = bytes.subspan(12);
    if (crc32(body) != get_u32(bytes.data() + 8)) {
        v.problem = "checksum mismatch";
        return v;
    }
    // The v1 body is the document alone, so clock_known is not set and the clock stays empty.
    if (v1) {
        v.document = body;
        return v;
    }
    if (body.size() < 5) {
        v.problem = "truncated clock";
        return v;
    }
    std::uint32_t n = get_u32(body.data() + 1);
    // Dividing the space left, rather than multiplying the count, avoids overflow. A 53-byte body
    // has room for (53 - 5) / 24 = 2 entries, so a count of 3 is refused before anything is read.
    if ((body.size() - 5) / 24 < n) {
        v.problem = "truncated clock";
        return v;
    }
    v.complete = body[0] == 1;
    v.clock_known = true;
    const std::uint8_t* p = body.data() + 5;
    for (std::uint32_t i = 0; i < n; ++i, p += 24) {
        ActorId a{};
        std::memcpy(a.data(), p, 16);
        v.clock.emplace_back(a, get_u64(p + 16));
    }
    // covers() bisects the clock, so the order is restored here rather than assumed from the file.
    if (!std::is_sorted(v.clock.begin(), v.clock.end())) {
        std::sort(v.clock.begin(), v.clock.end());
    }
    v.document = body.subspan(5 + std::size_t{n} * 24);
    return v;
}

}  // namespace velm_crdt::detail
