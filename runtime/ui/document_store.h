// What the host needs from the opened workspace document: the document, a file descriptor that
// becomes readable when another process wrote changes, a refresh that reads them, a change
// counter, and flush. The launch descriptor's persistence hook (ui/persist.h) opens one.
#pragma once

#include <cstdint>
#include <string>

namespace velm_crdt {
class Document;
}

namespace velm_ui::launch {

class DocumentStore {
  public:
    virtual ~DocumentStore() = default;
    virtual velm_crdt::Document& document() = 0;
    // Readable when other writers appended changes (inotify or similar); -1 when there is none.
    virtual int notify_fd() const = 0;
    // Reads changes written by others; true when the document changed.
    virtual bool refresh() = 0;
    // Increases with every change of the document, local or merged; the host syncs the root
    // when it differs from the value at the last sync.
    virtual std::uint64_t revision() const = 0;
    // Writes the committed local changes out; once it returns true they survive a crash. False
    // with a message on failure. The host calls it 400 ms after the document changed and when
    // the window closes, and again every 2 s while it fails (see host.cpp).
    virtual bool flush(std::string& error) = 0;
    // Why local changes cannot be saved at all (the folder is read-only); empty when they can.
    virtual std::string read_only_reason() const { return {}; }
    // Called after every synchronisation of the root, so a store that forwards changes beyond
    // the folder (a relay) sends each edit at once rather than at the next flush.
    virtual void offer_changes() {}
    // Writes into the folder the changes merged from elsewhere (a relay), which the folder's own
    // log does not hold: it keeps only this replica's changes until the next compaction.
    virtual bool save_merged(std::string& error) {
        (void)error;
        return true;
    }
};

}  // namespace velm_ui::launch
