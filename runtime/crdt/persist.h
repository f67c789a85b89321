// The workspace folder: the document persisted as one append-only, checksummed change log per
// replica plus compacted snapshots, merged live with every other replica writing to the folder.
//
// Folder layout (every replica writes only files named after its own actor):
//   <actor>-<generation>.log   this replica's changes, appended and fsynced; the writer holds an
//                              flock on it while it runs, which is how others tell it is alive
//   <actor>.snapshot           the whole document as this replica last compacted it
//   *.corrupt                  a log or snapshot that failed its checksum, set aside
//
// The host wires notify_fd() to a socket notifier and calls refresh() when it becomes readable,
// flush() after a committed action (it returns once the change is on disk), on a timer of under
// a second for editor keystrokes, and at exit. Not thread-safe: the interface thread owns it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "crdt/unique_fd.h"
#include "ui/document_store.h"

namespace velm_ui::launch {
struct PersistRequest;
}

namespace velm_ui::persist {

// VELM_WORKSPACE, else $XDG_DATA_HOME/<application id>/workspace (~/.local/share by default).
std::filesystem::path workspace_folder(std::string_view application_id);

class Workspace final : public launch::DocumentStore {
  public:
    // Creates the folder when missing, loads every snapshot and log in it (setting corrupt ones
    // aside with a message on standard error) and starts this replica's own log.
    static velm_crdt::Result<std::unique_ptr<Workspace>> open(const std::filesystem::path& folder);
    ~Workspace() override;  // flushes
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    velm_crdt::Document& document() override { return doc_; }
    int notify_fd() const override { return notify_fd_.get(); }
    bool refresh() override;
    std::uint64_t revision() const override { return doc_.change_count(); }
    bool flush(std::string& error) override;

    // Writes this replica's snapshot and removes the logs and snapshots it makes redundant: its
    // own earlier logs, and those of replicas that have exited whose changes it holds.
    velm_crdt::Status compact();
    const std::filesystem::path& folder() const { return folder_; }

  private:
    struct Source;  // what has been read of another replica's file
    explicit Workspace(std::filesystem::path folder);
    velm_crdt::Status start_log();
    void read_folder();
    void read_log(const std::filesystem::path& path, Source& source, bool alive);
    void read_snapshot(const std::filesystem::path& path, Source& source, bool alive);
    void damaged(const std::filesystem::path& path, const std::string& why, bool alive);
    velm_crdt::Status append_local();
    velm_crdt::Status settle_damage();

    std::filesystem::path folder_;
    std::string me_;  // this replica's actor in hexadecimal, the prefix of its files
    velm_crdt::Document doc_;
    velm_crdt::detail::UniqueFd notify_fd_;
    velm_crdt::detail::UniqueFd log_fd_;
    std::uint64_t generation_ = 0;
    std::filesystem::path log_path_;
    std::uint64_t written_seq_ = 0;
    std::uint64_t log_bytes_ = 0;
    std::map<std::string, std::unique_ptr<Source>> sources_;  // by file name
    std::vector<std::filesystem::path> to_set_aside_;         // once a snapshot holds them
};

// The launch descriptor's persistence hook: opens the request's folder (or workspace_folder of
// its application id); nullptr with `error` set when the folder cannot be used.
std::unique_ptr<launch::DocumentStore> open(const launch::PersistRequest& request,
                                            std::string& error);

}  // namespace velm_ui::persist
