// Compaction: this replica's snapshot of everything it holds, and the removal of the files it
// makes redundant. Nothing is deleted on the strength of what was read before the slow step:
// who is running and how long each file is are read again just before deleting.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "crdt/persist_state_internal.h"

namespace velm_crdt {

using detail::FileKind;
namespace fs = std::filesystem;

Status Workspace::compact() {
    if (auto st = writable(); !st.ok()) {
        return st;
    }
    if (!log_fd_) {
        return Error{read_only_reason_};
    }
    if (auto st = append_local(); !st.ok()) {
        return st;
    }
    read_folder();
    new_damage_ = false;
    // With changes waiting for their dependencies, some file read may not be applied whole;
    // the snapshot is written all the same, but only this replica's own files are removed.
    bool complete = doc_.queued_changes() == 0;
    detail::Clock clock = clock_of(doc_);
    for (auto& [name, src] : sources_) {
        src->saved = complete && src->complete && !src->damaged;
        src->saved_offset = src->offset;
    }
    auto bytes = detail::encode_snapshot(clock, complete, doc_.save());
    fs::path snap = folder_ / (me_ + "-" + std::to_string(generation_ + 1) + ".snapshot");
    fs::path tmp = snap;
    tmp += ".tmp";
    if (auto st = detail::write_durably(tmp, snap, bytes); !st.ok()) {
        for (auto& [name, src] : sources_) {
            src->saved = false;
        }
        return st;
    }
    ++generation_;
    own_->snapshots.push_back({snap, clock, complete});
    own_->saved_clock = clock;
    compact_after_ = detail::k_compact_after;
    if (auto st = start_log(); !st.ok()) {
        // The changes still go to the log before; the snapshot holds what it held.
        note("cannot start a new log after compacting: " + st.error());
    }
    // A damaged file of an exited replica: its sound part is in the snapshot now.
    std::error_code ec;
    for (const auto& path : to_set_aside_) {
        fs::rename(path, path.string() + ".corrupt", ec);
        sources_.erase(path.filename().string());
    }
    to_set_aside_.clear();
    remove_redundant();
    return Done{};
}

void Workspace::remove_redundant() {
    // Who is running, read now: a writer that exits after this cannot come back, and its files
    // then no longer grow.
    std::error_code ec;
    std::set<std::string> alive;
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        auto name = detail::parse_name(entry.path().filename().string());
        bool log_like = name.kind == FileKind::Log || name.temp_of == FileKind::Log;
        if (name.actor != me_ && log_like && !alive.contains(name.actor) &&
            detail::writer_of(entry.path()) == detail::Writer::Running) {
            alive.insert(name.actor);
        }
    }
    auto unchanged = [&](const std::string& name, const Source& src) {
        struct stat st {};
        if (::stat((folder_ / name).c_str(), &st) != 0) {
            return false;
        }
        auto size = static_cast<std::uint64_t>(st.st_size);
        if (src.name.kind == FileKind::Log) {
            return size == src.saved_offset;
        }
        std::int64_t mtime =
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return size == src.size && mtime == src.mtime_ns;
    };

    // Every file removed is held by the snapshot just written and by a second one that stays:
    // this replica's snapshot before it, or the fullest snapshot of an exited replica.
    struct Witness {
        std::string name;
        const detail::Clock* clock;
    };
    std::vector<Witness> witnesses;
    auto& snaps = own_->snapshots;
    const Own::Snapshot* prev = snaps.size() >= 2 ? &snaps[snaps.size() - 2] : nullptr;
    if (prev && !fs::exists(prev->path, ec)) {
        prev = nullptr;
    }
    if (prev && prev->complete) {
        witnesses.push_back({prev->path.filename().string(), &prev->clock});
    }
    const Source* best = nullptr;
    std::string best_name;
    for (const auto& [name, src] : sources_) {
        if (src->name.kind == FileKind::Snapshot && src->clock_known && src->complete &&
            !src->damaged && !alive.contains(src->name.actor) && unchanged(name, *src) &&
            (!best || detail::clock_total(src->clock) > detail::clock_total(best->clock))) {
            best = src.get();
            best_name = name;
        }
    }
    if (best && !(prev && prev->complete && detail::covers(prev->clock, best->clock))) {
        witnesses.push_back({best_name, &best->clock});
    }
    auto held_twice = [&](const std::string& name, const detail::Clock& content) {
        for (const auto& w : witnesses) {
            if (w.name != name && detail::covers(*w.clock, content)) {
                return true;
            }
        }
        return false;
    };
    auto is_witness = [&](const std::string& name) {
        for (const auto& w : witnesses) {
            if (w.name == name) {
                return true;
            }
        }
        return false;
    };

    std::vector<fs::path> doomed;
    // This replica's earlier files: each snapshot before `prev` holds no more than it.
    if (prev) {
        for (std::size_t i = 0; i + 2 < snaps.size(); ++i) {
            doomed.push_back(snaps[i].path);
        }
    }
    // This replica's own changes never wait, so any of its snapshots says exactly which it holds.
    for (std::size_t i = 0; i + 1 < own_->logs.size(); ++i) {
        const auto& log = own_->logs[i];
        detail::Clock content{{doc_.actor(), log.last_seq}};
        if (held_twice(log.path.filename().string(), content) ||
            (prev && detail::covers(prev->clock, content))) {
            doomed.push_back(log.path);
        }
    }
    for (const auto& [name, src] : sources_) {
        if (!src->saved || src->damaged || alive.contains(src->name.actor) || is_witness(name) ||
            !unchanged(name, *src)) {
            continue;
        }
        detail::Clock content;
        ActorId actor{};
        detail::parse_actor(src->name.actor, actor);
        if (src->name.kind == FileKind::Log) {
            std::uint64_t last = src->v1 && !src->bound_known
                                     ? seq_in(own_->saved_clock, src->name.actor)
                                     : src->last_seq;
            content = {{actor, last}};
        } else {
            content = src->clock_known || src->bound_known ? src->clock : own_->saved_clock;
        }
        if (held_twice(name, content)) {
            doomed.push_back(folder_ / name);
        }
    }
    for (const auto& path : doomed) {
        ::unlink(path.c_str());
        sources_.erase(path.filename().string());
        std::erase_if(own_->logs, [&](const Own::Log& l) { return l.path == path; });
        std::erase_if(snaps, [&](const Own::Snapshot& s) { return s.path == path; });
    }
    if (!doomed.empty()) {
        detail::sync_dir(folder_);
    }
}

}  // namespace velm_crdt
