// The workspace folder. Each replica appends its own changes to its own log, so no file ever has
// two writers; everyone reads everyone's files. Liveness is an flock held on the writer's log:
// compaction deletes another replica's files only when that lock is free (the writer exited)
// and everything in them is in the snapshot just written.
#include "crdt/persist.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ui/launch.h"

namespace velm_ui::persist {

using velm_crdt::Done;
using velm_crdt::Error;
using velm_crdt::Status;
using velm_crdt::detail::UniqueFd;
namespace fs = std::filesystem;

namespace {

constexpr char k_log_magic[8] = {'V', 'E', 'L', 'M', 'L', 'O', 'G', '1'};
constexpr char k_snap_magic[8] = {'V', 'E', 'L', 'M', 'S', 'N', 'P', '1'};
constexpr std::size_t k_log_header = 8 + 16;
constexpr std::size_t k_record_header = 8;           // length and CRC-32, little-endian
constexpr std::uint32_t k_max_record = 256u << 20;   // larger lengths are damage
constexpr std::uint64_t k_compact_after = 4u << 20;  // own log bytes since the last snapshot

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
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
    for (std::size_t i = 0; i < n; ++i) {
        c = table[(c ^ p[i]) & 0xff] ^ (c >> 8);
    }
    return c ^ 0xffffffffu;
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
}

std::uint32_t get_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::string hex(const velm_crdt::ActorId& a) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (auto b : a) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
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
    out.resize(done);
    return true;
}

void sync_dir(const fs::path& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get());
    }
}

// True when some process holds the lock on the file: its writer is running.
bool locked_by_other(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd.get(), LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

enum class FileKind { Log, Snapshot, Other };

// "<32 hex>-<generation>.log" or "<32 hex>.snapshot"; the actor goes to `actor`.
FileKind kind_of(const std::string& name, std::string& actor) {
    auto is_hex = [](const std::string& s) {
        return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
    };
    if (name.size() > 37 && name.ends_with(".log") && name[32] == '-') {
        actor = name.substr(0, 32);
        std::string gen = name.substr(33, name.size() - 37);
        if (is_hex(actor) && !gen.empty() &&
            gen.find_first_not_of("0123456789") == std::string::npos) {
            return FileKind::Log;
        }
    }
    if (name.size() == 41 && name.ends_with(".snapshot")) {
        actor = name.substr(0, 32);
        if (is_hex(actor)) {
            return FileKind::Snapshot;
        }
    }
    return FileKind::Other;
}

}  // namespace

struct Workspace::Source {
    std::uint64_t offset = 0;  // log: bytes read and applied
    std::uint64_t size = 0;    // snapshot: size and modification time last read
    std::int64_t mtime_ns = 0;
    bool complete = false;  // everything in the file is applied
    bool damaged = false;   // reported once; read no further
};

fs::path workspace_folder(std::string_view application_id) {
    if (const char* w = std::getenv("VELM_WORKSPACE"); w && *w) {
        return w;
    }
    fs::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = fs::path(h) / ".local" / "share";
    } else {
        base = fs::temp_directory_path();
    }
    return base / std::string(application_id) / "workspace";
}

Workspace::Workspace(fs::path folder) : folder_(std::move(folder)) {
    me_ = hex(doc_.actor());
}

Workspace::~Workspace() {
    if (!log_fd_) {
        return;
    }
    std::string error;
    if (!flush(error)) {
        std::fprintf(stderr, "velm: workspace %s: %s\n", folder_.c_str(), error.c_str());
    }
}

velm_crdt::Result<std::unique_ptr<Workspace>> Workspace::open(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        return Error{"cannot create the workspace folder " + folder.string() + ": " +
                     (ec ? ec.message() : std::string("not a folder"))};
    }
    std::unique_ptr<Workspace> w(new Workspace(folder));
    w->notify_fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (w->notify_fd_) {
        ::inotify_add_watch(w->notify_fd_.get(), folder.c_str(),
                            IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE);
    }
    w->read_folder();
    if (auto st = w->start_log(); !st.ok()) {
        return Error{st.error()};
    }
    // Files left by replicas that have exited are folded into this replica's snapshot, which
    // keeps the folder at one snapshot and one log per running replica.
    bool stale = !w->to_set_aside_.empty();
    for (const auto& [name, src] : w->sources_) {
        std::string actor;
        if (kind_of(name, actor) == FileKind::Log && !locked_by_other(folder / name)) {
            stale = true;
        }
    }
    if (stale) {
        if (auto st = w->compact(); !st.ok()) {
            std::fprintf(stderr, "velm: workspace %s: compaction failed: %s\n", folder.c_str(),
                         st.error().c_str());
        }
    }
    return w;
}

Status Workspace::start_log() {
    fs::path path = folder_ / (me_ + "-" + std::to_string(generation_) + ".log");
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644));
    if (!fd) {
        return Error{"cannot create " + path.string() + ": " + std::strerror(errno)};
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return Error{"cannot lock " + path.string() + ": " + std::strerror(errno)};
    }
    std::vector<std::uint8_t> header(k_log_magic, k_log_magic + 8);
    header.insert(header.end(), doc_.actor().begin(), doc_.actor().end());
    if (!write_all(fd.get(), header) || ::fdatasync(fd.get()) != 0) {
        return Error{"cannot write " + path.string() + ": " + std::strerror(errno)};
    }
    sync_dir(folder_);
    fs::path old = log_path_;
    log_fd_ = std::move(fd);
    log_path_ = path;
    log_bytes_ = 0;
    if (!old.empty()) {
        std::error_code ec;
        fs::remove(old, ec);
    }
    return Done{};
}

void Workspace::damaged(const fs::path& path, const std::string& why, bool alive) {
    // A log keeps its records before the damage; a snapshot has one checksum over the whole
    // document, so a damaged one is not used at all.
    bool log = path.extension() == ".log";
    std::fprintf(stderr, "velm: workspace file %s is damaged (%s); %s%s\n", path.c_str(),
                 why.c_str(),
                 log ? "everything before the damage is kept" : "its content is not used",
                 alive ? "" : ", the file is set aside as .corrupt");
    if (!alive) {
        to_set_aside_.push_back(path);
    }
}

void Workspace::read_log(const fs::path& path, Source& src, bool alive) {
    std::vector<std::uint8_t> bytes;
    if (src.damaged || !read_file(path, src.offset, bytes)) {
        return;
    }
    std::size_t at = 0;
    if (src.offset == 0) {
        if (bytes.size() < k_log_header) {
            if (!alive && !bytes.empty()) {
                src.damaged = true;
                damaged(path, "truncated header", alive);
            }
            src.complete = bytes.empty() && !alive;
            return;
        }
        if (std::memcmp(bytes.data(), k_log_magic, 8) != 0) {
            src.damaged = true;
            damaged(path, "not a change log", alive);
            return;
        }
        at = k_log_header;
    }
    std::string problem;
    while (at < bytes.size()) {
        if (bytes.size() - at < k_record_header) {
            problem = "torn record header";
            break;
        }
        std::uint32_t len = get_u32(&bytes[at]);
        std::uint32_t crc = get_u32(&bytes[at + 4]);
        if (len > k_max_record) {
            problem = "impossible record length";
            break;
        }
        if (bytes.size() - at - k_record_header < len) {
            problem = "torn record";
            break;
        }
        const std::uint8_t* payload = &bytes[at + k_record_header];
        if (crc32(payload, len) != crc) {
            problem = "checksum mismatch";
            break;
        }
        if (auto st = doc_.apply_changes(std::span(payload, len)); !st.ok()) {
            problem = st.error();
            break;
        }
        at += k_record_header + len;
    }
    src.offset += at;
    src.complete = problem.empty();
    // A running writer may be in the middle of an append: wait for the rest of the record.
    if (!problem.empty() && !alive) {
        src.damaged = true;
        damaged(path, problem + " at byte " + std::to_string(src.offset), alive);
    }
}

void Workspace::read_snapshot(const fs::path& path, Source& src, bool alive) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return;
    }
    std::int64_t mtime =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (src.complete && src.size == static_cast<std::uint64_t>(st.st_size) &&
        src.mtime_ns == mtime) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, 0, bytes)) {
        return;
    }
    src.size = static_cast<std::uint64_t>(st.st_size);
    src.mtime_ns = mtime;
    src.complete = false;
    if (bytes.size() < 12 || std::memcmp(bytes.data(), k_snap_magic, 8) != 0 ||
        crc32(bytes.data() + 12, bytes.size() - 12) != get_u32(&bytes[8])) {
        if (!src.damaged) {
            src.damaged = true;
            damaged(path, "checksum mismatch", alive);
        }
        return;
    }
    src.damaged = false;
    auto applied = doc_.apply_changes(std::span(bytes).subspan(12));
    src.complete = applied.ok();
    if (!applied.ok()) {
        src.damaged = true;
        damaged(path, applied.error(), alive);
    }
}

void Workspace::read_folder() {
    std::error_code ec;
    std::vector<std::pair<std::string, FileKind>> files;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        std::string name = entry.path().filename().string();
        std::string actor;
        FileKind kind = kind_of(name, actor);
        if (kind != FileKind::Other && actor != me_) {
            files.emplace_back(name, kind);
        }
    }
    // Snapshots first: they hold most changes, so logs read after them apply only the rest.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second == FileKind::Snapshot : a.first < b.first;
    });
    for (const auto& [name, kind] : files) {
        auto& src = sources_[name];
        if (!src) {
            src = std::make_unique<Source>();
        }
        fs::path path = folder_ / name;
        std::string actor;
        kind_of(name, actor);
        if (kind == FileKind::Log) {
            read_log(path, *src, locked_by_other(path));
        } else {
            bool alive = false;
            for (const auto& [other, k] : files) {
                if (k == FileKind::Log && other.starts_with(actor) &&
                    locked_by_other(folder_ / other)) {
                    alive = true;
                }
            }
            read_snapshot(path, *src, alive);
        }
    }
    // Forget files that are gone.
    for (auto it = sources_.begin(); it != sources_.end();) {
        if (!fs::exists(folder_ / it->first, ec)) {
            it = sources_.erase(it);
        } else {
            ++it;
        }
    }
}

bool Workspace::refresh() {
    if (notify_fd_) {
        std::array<char, 4096> buf;
        while (::read(notify_fd_.get(), buf.data(), buf.size()) > 0) {
        }
    }
    auto before = doc_.change_count();
    auto queued = doc_.queued_changes();
    doc_.commit();
    read_folder();
    if (!to_set_aside_.empty()) {
        if (auto st = settle_damage(); !st.ok()) {
            std::fprintf(stderr, "velm: workspace %s: %s\n", folder_.c_str(), st.error().c_str());
        }
    }
    return doc_.change_count() != before || doc_.queued_changes() != queued;
}

Status Workspace::append_local() {
    doc_.commit();
    if (doc_.local_seq() == written_seq_) {
        return Done{};
    }
    auto batch = doc_.local_changes(written_seq_);
    std::vector<std::uint8_t> record;
    record.reserve(batch.size() + k_record_header);
    put_u32(record, static_cast<std::uint32_t>(batch.size()));
    put_u32(record, crc32(batch.data(), batch.size()));
    record.insert(record.end(), batch.begin(), batch.end());
    if (!write_all(log_fd_.get(), record) || ::fdatasync(log_fd_.get()) != 0) {
        int err = errno;
        // Cut a partly written record off again, so that the next append (which carries these
        // changes too) does not land behind bytes no reader can get past.
        if (::ftruncate(log_fd_.get(), static_cast<off_t>(k_log_header + log_bytes_)) != 0) {
            err = errno;
        }
        return Error{"cannot append to " + log_path_.string() + ": " + std::strerror(err)};
    }
    written_seq_ = doc_.local_seq();
    log_bytes_ += record.size();
    return Done{};
}

bool Workspace::flush(std::string& error) {
    if (!log_fd_) {
        error = "the workspace log is not open";
        return false;
    }
    if (auto st = append_local(); !st.ok()) {
        error = st.error();
        return false;
    }
    if (log_bytes_ > k_compact_after) {
        if (auto st = compact(); !st.ok()) {
            error = st.error();
            return false;
        }
    }
    return true;
}

Status Workspace::settle_damage() {
    return compact();
}

Status Workspace::compact() {
    if (auto st = append_local(); !st.ok()) {
        return st;
    }
    read_folder();
    auto bytes = doc_.save();
    std::vector<std::uint8_t> file(k_snap_magic, k_snap_magic + 8);
    put_u32(file, crc32(bytes.data(), bytes.size()));
    file.insert(file.end(), bytes.begin(), bytes.end());
    fs::path snap = folder_ / (me_ + ".snapshot");
    fs::path tmp = folder_ / (me_ + ".snapshot.tmp");
    {
        UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd || !write_all(fd.get(), file) || ::fsync(fd.get()) != 0) {
            return Error{"cannot write " + tmp.string() + ": " + std::strerror(errno)};
        }
    }
    if (::rename(tmp.c_str(), snap.c_str()) != 0) {
        return Error{"cannot replace " + snap.string() + ": " + std::strerror(errno)};
    }
    sync_dir(folder_);

    // The snapshot is durable: this replica's log starts afresh, and files of exited replicas
    // whose every change the snapshot holds can go. Changes still waiting for dependencies are
    // in the snapshot too, but their dependencies may be in a file not yet fully read: keep
    // everything then.
    ++generation_;
    if (auto st = start_log(); !st.ok()) {
        return st;
    }
    std::error_code ec;
    for (const auto& path : to_set_aside_) {
        fs::rename(path, path.string() + ".corrupt", ec);
    }
    to_set_aside_.clear();
    if (doc_.queued_changes() == 0) {
        for (const auto& [name, src] : sources_) {
            std::string actor;
            FileKind kind = kind_of(name, actor);
            fs::path path = folder_ / name;
            if (!src->complete || src->damaged || !fs::exists(path, ec)) {
                continue;
            }
            bool alive = false;
            for (const auto& entry : fs::directory_iterator(folder_, ec)) {
                std::string other = entry.path().filename().string();
                std::string a;
                if (kind_of(other, a) == FileKind::Log && a == actor &&
                    locked_by_other(entry.path())) {
                    alive = true;
                }
            }
            if (!alive && (kind == FileKind::Log || kind == FileKind::Snapshot)) {
                fs::remove(path, ec);
            }
        }
    }
    read_folder();
    return Done{};
}

std::unique_ptr<launch::DocumentStore> open(const launch::PersistRequest& request,
                                            std::string& error) {
    fs::path folder =
        request.folder.empty() ? workspace_folder(request.application_id) : request.folder;
    auto w = Workspace::open(folder);
    if (!w.ok()) {
        error = w.error();
        return nullptr;
    }
    return std::move(w.value());
}

}  // namespace velm_ui::persist
