// The workspace folder: the document persisted as one append-only, checksummed change log per
// replica plus compacted snapshots, merged live with every other replica writing to the folder.
//
// Folder layout (every replica writes only files named after its own actor):
//   <actor>-<generation>.log       this replica's changes, appended and synced; the writer holds
//                                  an exclusive lock on it while it runs, which is how others
//                                  tell it is alive
//   <actor>-<generation>.snapshot  the whole document as this replica compacted it; the one
//                                  before the latest is kept with the logs written after it
//   *.tmp                          being written; removed on failure and by the next open
//   *.corrupt                      a damaged file of an exited replica, kept for inspection
//
// Another replica's file is deleted only when its writer has exited, every change in it, up to
// its last byte at the moment of deletion, is in a snapshot just written and read back, and a
// second snapshot that stays in the folder holds them too; this replica's own earlier files go
// once two of its snapshots hold them.
//
// The host reads others' changes (refresh) when notify_fd() becomes readable and flushes its
// own on a timer and at exit. Not thread-safe: one thread owns a Workspace.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crdt/document.h"
#include "crdt/unique_fd.h"

namespace velm_crdt {

class Workspace {
  public:
    // Creates the folder when missing, loads every snapshot and log in it (setting damaged ones
    // of exited replicas aside) and starts this replica's own log. A folder that cannot be
    // written is opened read-only (see read_only).
    static Result<std::unique_ptr<Workspace>> open(const std::filesystem::path& folder);
    ~Workspace();  // flushes
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    Document& document() { return doc_; }
    // Readable when other replicas wrote to the folder; -1 when the system offers no watch.
    int notify_fd() const { return notify_fd_.get(); }
    // Reads what other replicas wrote; true when the document changed.
    bool refresh();
    std::uint64_t revision() const { return doc_.change_count(); }
    // Appends the committed local changes to this replica's log and syncs it: once it
    // succeeds they survive a crash of any process. Refused in a process forked from the one
    // that opened the workspace (two writers of one actor), and while the folder is read-only.
    Status flush();
    // Writes a snapshot and removes the files it makes redundant (see the header comment).
    Status compact();

    // Why local changes cannot be saved (the folder cannot be written); empty when they can.
    const std::string& read_only_reason() const { return read_only_reason_; }
    bool read_only() const { return !read_only_reason_.empty(); }
    // Damage found in the folder and what it cost, one readable sentence each.
    const std::vector<std::string>& problems() const { return problems_; }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    struct Source;  // what has been read of another replica's file
    struct Own;     // this replica's logs and snapshots
    explicit Workspace(std::filesystem::path folder);
    Status writable() const;
    Status start_log();
    void remove_stale_temporaries();
    void read_folder();
    void read_log(const std::filesystem::path& path, Source& source, bool alive);
    void read_snapshot(const std::filesystem::path& path, Source& source, bool alive);
    void damaged(const std::filesystem::path& path, const std::string& why, bool alive);
    void note(std::string problem);
    void check_unrecoverable();
    Status append_local();
    void remove_redundant();

    std::filesystem::path folder_;
    std::string me_;  // this replica's actor in hexadecimal, the prefix of its files
    pid_t owner_;     // the process that opened the workspace, the only one that writes
    Document doc_;
    detail::UniqueFd notify_fd_;
    detail::UniqueFd log_fd_;
    std::string read_only_reason_;
    std::uint64_t generation_ = 0;
    std::uint64_t written_seq_ = 0;
    std::uint64_t log_bytes_ = 0;  // records in the current log
    std::uint64_t compact_after_;  // log size that starts the next compaction
    std::unique_ptr<Own> own_;
    std::map<std::string, std::unique_ptr<Source>> sources_;  // by file name
    std::vector<std::filesystem::path> to_set_aside_;         // once a snapshot holds them
    bool new_damage_ = false;  // to_set_aside_ grew since the last compaction was tried
    std::vector<std::string> problems_;
};

}  // namespace velm_crdt
