// The workspace folder: opening, reading what other replicas wrote, and appending this
// replica's changes. Each replica appends to its own log, so no file ever has two writers;
// everyone reads everyone's files. Compaction is in persist_compact.cpp.
#include "crdt/persist.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "crdt/persist_state_internal.h"

namespace velm_crdt {

using detail::FileKind;
using detail::UniqueFd;
namespace fs = std::filesystem;

namespace {

void say(const fs::path& folder, const std::string& what) {
    std::fprintf(stderr, "velm: workspace %s: %s\n", folder.c_str(), what.c_str());
}

// The document refused one change of a sound batch (and applied the rest): not damage.
bool refused(const std::string& error) {
    // The match is on the message text, so the wording apply_changes uses for a refusal must keep
    // this prefix; otherwise read_log and read_snapshot would treat a refusal as damage.
    return error.starts_with("a change was refused");
}

std::int64_t mtime_ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

detail::Clock clock_of(const Document& doc) {
    return doc.clock();
}

// Returns 0 both for a name that does not parse and for an actor the clock lacks. Sequence numbers
// start at 1, so 0 reads as "nothing held".
std::uint64_t seq_in(const detail::Clock& clock, const std::string& actor_hex) {
    ActorId a{};
    if (!detail::parse_actor(actor_hex, a)) {
        return 0;
    }
    // The binary search needs the clock sorted by ActorId.
    auto it = std::lower_bound(clock.begin(), clock.end(), a,
                               [](const auto& e, const ActorId& x) { return e.first < x; });
    return it != clock.end() && it->first == a ? it->second : 0;
}

// The process id is kept because a forked child inherits this object along with the open log;
// flush, refresh and the destructor compare it before writing.
Workspace::Workspace(fs::path folder)
    : folder_(std::move(folder)),
      owner_(::getpid()),
      compact_after_(detail::k_compact_after),
      own_(std::make_unique<Own>()) {
    me_ = detail::hex(doc_.actor());
}

// Without a log there is nowhere to save, and a forked child must not append to its parent's log.
// A destructor cannot return a Status, so a failed flush is just reported.
Workspace::~Workspace() {
    if (!log_fd_ || ::getpid() != owner_) {
        return;
    }
    if (auto st = flush(); !st.ok()) {
        say(folder_, st.error());
    }
}

Result<std::unique_ptr<Workspace>> Workspace::open(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            return Error{"cannot create the workspace folder " + folder.string() + ": " +
                         (ec ? ec.message() : std::string("not a folder"))};
        }
    }
    // Constructing the iterator is the readability test. read_folder passes over listing errors,
    // so an unreadable folder has to be reported here.
    if (fs::directory_iterator(folder, ec); ec) {
        return Error{"cannot read the workspace folder " + folder.string() + ": " + ec.message()};
    }
    std::unique_ptr<Workspace> w(new Workspace(folder));
    // The watch is set before the first read, so a file that changes during that read still leaves
    // an event pending. Without inotify the workspace opens all the same.
    w->notify_fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (w->notify_fd_) {
        ::inotify_add_watch(w->notify_fd_.get(), folder.c_str(),
                            IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE);
    }
    w->remove_stale_temporaries();
    w->read_folder();
    // Failing to start a log does not fail the open: what was read stays usable, and flush tries
    // start_log again once there is something to save.
    if (auto st = w->start_log(); !st.ok()) {
        w->read_only_reason_ = "the workspace folder " + folder.string() + " cannot be written (" +
                               st.error() + "); it is open read-only and changes are not saved";
        say(folder, w->read_only_reason_);
        return w;
    }
    // Files left by replicas that have exited are folded into this replica's snapshot once
    // there are more of them than the one generation kept for safety.
    std::set<std::string> alive;
    std::size_t exited_files = 0;
    bool old_format = false;
    for (const auto& [name, src] : w->sources_) {
        if (src->name.kind == FileKind::Log &&
            detail::writer_of(folder / name) == detail::Writer::Running) {
            alive.insert(src->name.actor);
        }
    }
    // Snapshots have no running writer of their own to probe, so they are judged by whether their
    // actor has a running log. Two files of exited replicas are left alone and a third triggers
    // compaction, as does a single one in the v1 format.
    for (const auto& [name, src] : w->sources_) {
        if (!alive.contains(src->name.actor)) {
            ++exited_files;
            old_format = old_format || src->v1;
        }
    }
    if (!w->to_set_aside_.empty() || exited_files > 2 || old_format) {
        if (auto st = w->compact(); !st.ok()) {
            w->note("compaction failed: " + st.error());
        }
    }
    return w;
}

// A forked child shares the parent's open file description and with it the flock, so the lock
// cannot keep the two apart; the process id can.
Status Workspace::writable() const {
    if (::getpid() != owner_) {
        return Error{"this process is a fork of process " + std::to_string(owner_) +
                     ", which opened the workspace " + folder_.string() +
                     "; only that process writes this replica's log"};
    }
    return Done{};
}

// Builds the log under a temporary name and installs it by rename: create, lock, write and sync
// the header, rename, sync the directory. log_fd_ is replaced after all of that has succeeded, so
// on failure the previous log stays open and locked.
Status Workspace::start_log() {
    auto header = detail::log_header(doc_.actor());
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::path final = folder_ / (me_ + "-" + std::to_string(generation_) + ".log");
        fs::path tmp = final;
        tmp += ".tmp";
        // O_EXCL guarantees a new, empty file. O_APPEND makes each write land at the current end,
        // which also holds after append_local has truncated a torn record.
        UniqueFd fd(::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644));
        if (!fd) {
            if (errno == EEXIST) {
                ::unlink(tmp.c_str());
                continue;
            }
            return Error{"cannot create " + tmp.string() + ": " + std::strerror(errno)};
        }
        // The message is built before the unlink, which may overwrite errno.
        auto fail = [&](const char* what) -> Status {
            std::string message =
                std::string(what) + " " + tmp.string() + ": " + std::strerror(errno);
            ::unlink(tmp.c_str());
            return Error{message};
        };
        // Locked before it has its final name, so nobody ever sees this log unlocked while
        // this process runs. Probes hold a shared lock for an instant: wait them out.
        int rc;
        do {
            rc = ::flock(fd.get(), LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            return fail("cannot lock");
        }
        // Synced before the rename, so that a crash cannot leave the final name on a log without
        // its header.
        if (!detail::write_all(fd.get(), header) || ::fdatasync(fd.get()) != 0) {
            return fail("cannot write");
        }
        if (::rename(tmp.c_str(), final.c_str()) != 0) {
            if (errno == ENOENT) {
                // Another replica took the unlocked file for a leftover of an exited one.
                continue;
            }
            return fail("cannot rename");
        }
        detail::sync_dir(folder_);
        log_fd_ = std::move(fd);  // closes, and so unlocks, the log before it
        // Counts record bytes without the header; append_local adds the header size back when it
        // computes where to truncate.
        log_bytes_ = 0;
        // The new log starts with nothing beyond written_seq_. append_local updates logs.back(),
        // so the log being written must stay the last entry.
        own_->logs.push_back({final, written_seq_});
        return Done{};
    }
    return Error{"cannot start a log in " + folder_.string() +
                 ": its temporary file disappeared three times"};
}

// Works in two passes because directory order is arbitrary: a temporary file may be listed before
// the log that shows its writer is still running. Deletion waits until each entry has been seen.
void Workspace::remove_stale_temporaries() {
    std::error_code ec;
    std::vector<std::pair<fs::path, detail::FileName>> temps;
    std::set<std::string> alive;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        auto name = detail::parse_name(entry.path().filename().string());
        // A temporary log counts as a sign of life too, since its writer may be between creating
        // and renaming it.
        bool log_like = name.kind == FileKind::Log ||
                        (name.kind == FileKind::Temp && name.temp_of == FileKind::Log);
        if (log_like && !alive.contains(name.actor) &&
            detail::writer_of(entry.path()) == detail::Writer::Running) {
            alive.insert(name.actor);
        }
        if (name.kind == FileKind::Temp && name.actor != me_) {
            temps.emplace_back(entry.path(), name);
        }
    }
    for (const auto& [path, name] : temps) {
        if (!alive.contains(name.actor)) {
            ::unlink(path.c_str());
        }
    }
}

// Repeated refreshes meet the same problems again; a text already in the list is neither printed
// nor stored a second time.
void Workspace::note(std::string problem) {
    if (std::find(problems_.begin(), problems_.end(), problem) == problems_.end()) {
        say(folder_, problem);
        problems_.push_back(std::move(problem));
    }
}

// While the writer is running, the damage is just noted. Otherwise the file is also queued in
// to_set_aside_, which makes open compact, and new_damage_ makes refresh do so.
void Workspace::damaged(const fs::path& path, const std::string& why, bool alive) {
    bool log = path.extension() == ".log";
    note("file " + path.filename().string() + " is damaged (" + why + "); " +
         (log ? "everything before the damage is kept" : "its content is not used") +
         (alive ? "" : ", and the file is set aside as .corrupt"));
    if (!alive &&
        std::find(to_set_aside_.begin(), to_set_aside_.end(), path) == to_set_aside_.end()) {
        to_set_aside_.push_back(path);
        new_damage_ = true;
    }
}

void Workspace::read_log(const fs::path& path, Source& src, bool alive) {
    std::vector<std::uint8_t> bytes;
    if (src.damaged || !detail::read_file(path, src.offset, bytes)) {
        return;
    }
    std::size_t at = 0;
    bool header_damaged = false;
    if (src.offset == 0) {
        if (bytes.size() < detail::k_log_header) {
            if (!alive && !bytes.empty()) {
                src.damaged = true;
                damaged(path, "truncated header", alive);
            }
            src.complete = bytes.empty() && !alive;
            return;
        }
        bool v1 = std::memcmp(bytes.data(), detail::k_log_magic_v1, 8) == 0;
        bool v2 = std::memcmp(bytes.data(), detail::k_log_magic_v2, 8) == 0;
        ActorId actor{};
        const bool named = detail::parse_actor(src.name.actor, actor);
        if ((!v1 && !v2) || std::memcmp(bytes.data() + 8, actor.data(), 16) != 0) {
            if (!named) {
                src.damaged = true;
                damaged(path, "not a change log of this replica", alive);
                return;
            }
            // The file name says whose log it is and every record carries its own checksum:
            // a flipped bit in the header costs the header, not the records.
            header_damaged = true;
        }
        src.v1 = v1;
        at = detail::k_log_header;
    }
    std::string problem;
    while (at < bytes.size()) {
        if (bytes.size() - at < detail::k_record_header) {
            problem = "torn record header";
            break;
        }
        std::uint32_t len = detail::get_u32(&bytes[at]);
        std::uint32_t crc = detail::get_u32(&bytes[at + 4]);
        if (len > detail::k_max_record || (!src.v1 && len < 8)) {
            problem = "impossible record length";
            break;
        }
        if (bytes.size() - at - detail::k_record_header < len) {
            problem = "torn record";
            break;
        }
        std::span<const std::uint8_t> payload(&bytes[at + detail::k_record_header], len);
        if (detail::crc32(payload) != crc) {
            problem = "checksum mismatch";
            break;
        }
        std::uint64_t last = 0;
        if (!src.v1) {
            last = detail::get_u64(payload.data());
            payload = payload.subspan(8);
        }
        // A record this replica holds already (from a snapshot) need not be decoded again.
        bool held = !src.v1 && last <= seq_in(clock_of(doc_), src.name.actor);
        if (!held) {
            if (auto st = doc_.apply_changes(payload); !st.ok()) {
                if (!refused(st.error())) {
                    problem = st.error();
                    break;
                }
                note("file " + path.filename().string() + ": " + st.error());
            }
        }
        if (!src.v1) {
            src.last_seq = std::max(src.last_seq, last);
        }
        at += detail::k_record_header + len;
    }
    bool grew = at > (src.offset == 0 ? detail::k_log_header : 0);
    src.offset += at;
    src.complete = problem.empty();
    if (src.v1 && grew) {
        // An older log does not say how far it goes: bound it by what this replica holds.
        src.bound_known = src.complete && doc_.queued_changes() == 0;
        src.last_seq = src.bound_known ? seq_in(clock_of(doc_), src.name.actor) : 0;
    }
    // A running writer may be in the middle of an append: wait for the rest of the record.
    if (!problem.empty() && !alive) {
        src.damaged = true;
        damaged(path, problem + " at byte " + std::to_string(src.offset), alive);
    } else if (header_damaged) {
        // Set aside once a snapshot holds what its records held.
        src.damaged = !alive;
        damaged(path, "damaged header", alive);
    }
}

void Workspace::read_snapshot(const fs::path& path, Source& src, bool alive) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return;
    }
    // Unlike a log, a snapshot is read whole or not at all. Unchanged size and time mean the
    // earlier verdict, complete or damaged, still stands.
    if ((src.complete || src.damaged) && src.size == static_cast<std::uint64_t>(st.st_size) &&
        src.mtime_ns == mtime_ns(st)) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (!detail::read_file(path, 0, bytes)) {
        return;
    }
    src.size = bytes.size();
    // This time was taken before the read, so a file replaced in between shows a different one at
    // the next call and is read again.
    src.mtime_ns = mtime_ns(st);
    src.complete = false;
    src.damaged = false;
    auto view = detail::decode_snapshot(bytes);
    if (!view.problem.empty()) {
        src.damaged = true;
        damaged(path, view.problem, alive);
        return;
    }
    src.v1 = !view.clock_known;
    src.clock_known = view.clock_known && view.complete;
    src.clock = view.clock;
    // Applying is skipped when the document already covers everything the snapshot's clock lists.
    if (!(src.clock_known && detail::covers(clock_of(doc_), src.clock))) {
        if (auto applied = doc_.apply_changes(view.document); !applied.ok()) {
            if (!refused(applied.error())) {
                src.damaged = true;
                damaged(path, applied.error(), alive);
                return;
            }
            note("file " + path.filename().string() + ": " + applied.error());
        }
    }
    src.complete = true;
    if (!src.clock_known && doc_.queued_changes() == 0) {
        // What it holds is no more than what this replica holds now.
        src.clock = clock_of(doc_);
        src.clock_known = false;
        src.bound_known = true;
    }
}

void Workspace::read_folder() {
    std::error_code ec;
    std::vector<std::pair<std::string, detail::FileName>> files;
    std::set<std::string> alive;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        auto name = detail::parse_name(entry.path().filename().string());
        if (name.kind == FileKind::Other || name.actor == me_) {
            continue;
        }
        bool log_like = name.kind == FileKind::Log || name.temp_of == FileKind::Log;
        if (log_like && !alive.contains(name.actor) &&
            detail::writer_of(entry.path()) == detail::Writer::Running) {
            alive.insert(name.actor);
        }
        // Temporary files serve here just to show that their actor is running; their content is
        // not read.
        if (name.kind != FileKind::Temp) {
            files.emplace_back(entry.path().filename().string(), name);
        }
    }
    // Snapshots first, the latest generation first: it holds most, and the files read after
    // it mostly repeat it (and are then only checked, not decoded).
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        // Gives, for example, snapshot generation 7, then 5, then the logs by name.
        if (a.second.kind != b.second.kind) {
            return a.second.kind == FileKind::Snapshot;
        }
        if (a.second.kind == FileKind::Snapshot && a.second.generation != b.second.generation) {
            return a.second.generation > b.second.generation;
        }
        return a.first < b.first;
    });
    for (const auto& [name, parsed] : files) {
        // The entry survives between calls, carrying a log's offset and a snapshot's size and
        // time, so a refresh does not start over.
        auto& src = sources_[name];
        if (!src) {
            src = std::make_unique<Source>();
            src->name = parsed;
        }
        if (parsed.kind == FileKind::Log) {
            read_log(folder_ / name, *src, alive.contains(parsed.actor));
        } else {
            read_snapshot(folder_ / name, *src, alive.contains(parsed.actor));
        }
    }
    // Forgets files that have disappeared, such as those another replica has compacted away.
    for (auto it = sources_.begin(); it != sources_.end();) {
        if (!fs::exists(folder_ / it->first, ec)) {
            it = sources_.erase(it);
        } else {
            ++it;
        }
    }
    // Runs after all files are read, because a queued change may find what it depends on in a
    // later one.
    check_unrecoverable();
}

void Workspace::check_unrecoverable() {
    if (doc_.queued_changes() == 0) {
        return;
    }
    std::string names;
    for (const auto& [name, src] : sources_) {
        if (src->damaged) {
            names += (names.empty() ? "" : ", ") + name;
        }
    }
    // With no damaged file to blame, queued changes may simply be waiting for a file yet to
    // arrive, so nothing is reported.
    if (!names.empty()) {
        note(std::to_string(doc_.queued_changes()) +
             " changes cannot be applied: they depend on changes that were only in the "
             "damaged " +
             names);
    }
}

bool Workspace::refresh() {
    if (notify_fd_) {
        std::array<char, 4096> buf;
        // Events are drained before the folder is read, so one that arrives during the read stays
        // pending for the next wake-up. Their content does not matter, as the whole folder is
        // scanned; the non-blocking read ends the loop when none are left.
        while (::read(notify_fd_.get(), buf.data(), buf.size()) > 0) {
        }
    }
    auto before = doc_.change_count();
    auto queued = doc_.queued_changes();
    doc_.commit();
    read_folder();
    // Set damage aside once, not at every refresh while compaction fails (a full disk).
    if (new_damage_ && log_fd_ && ::getpid() == owner_) {
        new_damage_ = false;
        if (auto st = compact(); !st.ok()) {
            note("compaction failed: " + st.error());
        }
    }
    // The queue is compared as well, so a change that arrived without its dependencies is also
    // reported.
    return doc_.change_count() != before || doc_.queued_changes() != queued;
}

// Needs an open log and the owning process, both of which flush checks first. With local_seq 12
// and written_seq_ 9, one record carries changes 10 to 12 and is labelled 12.
Status Workspace::append_local() {
    doc_.commit();
    if (doc_.local_seq() == written_seq_) {
        return Done{};
    }
    auto batch = doc_.local_changes(written_seq_);
    // The extra 8 bytes are the sequence number that precedes the batch in the payload.
    if (batch.size() + 8 > detail::k_max_record) {
        return Error{"the changes to save are larger than a log record may be"};
    }
    auto record = detail::log_record(doc_.local_seq(), batch);
    if (!detail::write_all(log_fd_.get(), record) || ::fdatasync(log_fd_.get()) != 0) {
        // Saved at once, since ftruncate may overwrite errno. If the truncation fails too, its
        // error is the one reported.
        int err = errno;
        // Cut a partly written record off again, so that the next append (which carries these
        // changes too) does not land behind bytes no reader can get past.
        if (::ftruncate(log_fd_.get(), static_cast<off_t>(detail::k_log_header + log_bytes_)) !=
            0) {
            err = errno;
        }
        return Error{"cannot append to " + own_->logs.back().path.string() + ": " +
                     std::strerror(err)};
    }
    // Advanced after the sync has succeeded, so a failed append leaves these changes to be sent
    // again with the next one.
    written_seq_ = doc_.local_seq();
    log_bytes_ += record.size();
    own_->logs.back().last_seq = written_seq_;
    return Done{};
}

// Returns success before checking for a fork or a missing log when there is nothing to save, so a
// read-only workspace without local edits flushes cleanly.
Status Workspace::flush() {
    doc_.commit();
    if (doc_.local_seq() == written_seq_) {
        return Done{};
    }
    if (auto st = writable(); !st.ok()) {
        return st;
    }
    if (!log_fd_) {
        // The folder could not be written when it was opened; it may be writable now.
        if (auto st = start_log(); !st.ok()) {
            return Error{read_only_reason_.empty() ? st.error() : read_only_reason_};
        }
        read_only_reason_.clear();
    }
    if (auto st = append_local(); !st.ok()) {
        return st;
    }
    // The changes are on disk whatever becomes of the compaction.
    if (log_bytes_ > compact_after_) {
        if (auto st = compact(); !st.ok()) {
            note("compaction failed: " + st.error());
            // Raises the threshold so that a failing compaction is not retried at each flush: with
            // a log of 50 units and a step of 40, the next try comes above 90.
            compact_after_ = log_bytes_ + detail::k_compact_after;
        }
    }
    return Done{};
}

}  // namespace velm_crdt
