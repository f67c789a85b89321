/*
 * Opens a workspace folder and hands it out behind the document store interface. open() gives back
 * either a store or null with the error text. The store owns the workspace from then on and
 * forwards its calls there, turning status results into a bool plus a message.
 */
#include "ui/persist.h"

#include "crdt/persist.h"

namespace velm_ui::persist {

namespace {

class WorkspaceStore final : public launch::DocumentStore {
  public:
    explicit WorkspaceStore(std::unique_ptr<velm_crdt::Workspace> w) : w_(std::move(w)) {}
    velm_crdt::Document& document() override { return w_->document(); }
    int notify_fd() const override { return w_->notify_fd(); }
    bool refresh() override { return w_->refresh(); }
    std::uint64_t revision() const override { return w_->revision(); }
    bool flush(std::string& error) override {
        auto st = w_->flush();
        if (!st.ok()) {
            // Written only on failure, so after a successful flush the caller's string keeps
            // whatever it held.
            error = st.error();
        }
        return st.ok();
    }
    std::string read_only_reason() const override { return w_->read_only_reason(); }
    bool save_merged(std::string& error) override {
        // Saving merged changes compacts the workspace instead of going through its flush.
        auto st = w_->compact();
        if (!st.ok()) {
            error = st.error();
        }
        return st.ok();
    }

  private:
    std::unique_ptr<velm_crdt::Workspace> w_;
};

}  // namespace

std::unique_ptr<launch::DocumentStore> open(const launch::PersistRequest& request,
                                            std::string& error) {
    auto folder =
        request.folder.empty() ? launch::workspace_folder(request.application_id) : request.folder;
    auto w = velm_crdt::Workspace::open(folder);
    if (!w.ok()) {
        error = w.error();
        return nullptr;
    }
    return std::make_unique<WorkspaceStore>(std::move(w).value());
}

}  // namespace velm_ui::persist
