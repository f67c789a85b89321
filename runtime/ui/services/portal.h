// The file-dialog portal, for saving a new file or opening an existing one. A request is sent from
// the interface thread; the dialog runs from a thread named by the caller and the answer is polled
// without blocking.
//
// Where an xdg-desktop-portal answers on the session bus, the named thread asks its FileChooser
// over its own D-Bus connection (the desktop's native dialog). Otherwise the named thread asks the
// interface thread to open a Qt file dialog and passes that dialog's answer on. A scripted answer
// (automation `save-answer` and `open-answer`, tests) replaces the next dialog of its kind.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm_ui::portal {

class FileFilter {
  public:
    static FileFilter create(std::string name);
    FileFilter& glob(std::string pattern);

    const std::string& name() const { return name_; }
    const std::vector<std::string>& globs() const { return globs_; }

  private:
    std::string name_;
    std::vector<std::string> globs_;
};

enum class PickAnswerKind { Pending, Path, Cancelled, Error, Closed };

struct PickAnswer {
    PickAnswerKind kind = PickAnswerKind::Pending;
    std::string text;  // the chosen path (Path) or the error's text (Error)

    static PickAnswer pending() { return {}; }
    static PickAnswer path(std::string p) { return {PickAnswerKind::Path, std::move(p)}; }
    static PickAnswer cancelled() { return {PickAnswerKind::Cancelled, {}}; }
    static PickAnswer error(std::string t) { return {PickAnswerKind::Error, std::move(t)}; }
    static PickAnswer closed() { return {PickAnswerKind::Closed, {}}; }
    bool operator==(const PickAnswer&) const = default;
};

struct PickState;

enum class PickMode { Save, Open };

// Polled on the interface thread. Yields Pending until the dialog answers, then the answer once;
// every later poll yields Closed. Dropping it abandons the dialog (the portal request is closed).
class PickReceiver {
  public:
    explicit PickReceiver(std::shared_ptr<PickState> state);
    ~PickReceiver();
    PickReceiver(PickReceiver&&) noexcept;
    PickReceiver& operator=(PickReceiver&&) noexcept;
    PickReceiver(const PickReceiver&) = delete;
    PickReceiver& operator=(const PickReceiver&) = delete;

    PickAnswer poll();

  private:
    std::shared_ptr<PickState> state_;
};

class PickRequest {
  public:
    static PickRequest save(std::string title, std::string accept_label,
                            std::string suggested_name);
    // An existing file; the answer is its path.
    static PickRequest open(std::string title, std::string accept_label);
    PickRequest& filter(FileFilter filter);
    // Where the dialog starts; when empty or not a folder, the documents folder (else home).
    PickRequest& start_folder(std::string path);
    // The dialog thread's name; Linux keeps only the first 15 bytes as the kernel's thread name.
    PickRequest& thread_name(std::string name);

    // Must be called on the interface thread while a QApplication exists.
    PickReceiver send() const;

    PickMode mode() const { return mode_; }
    const std::string& title() const { return title_; }
    const std::string& accept_label() const { return accept_label_; }
    const std::string& suggested_name() const { return suggested_name_; }
    const std::vector<FileFilter>& filters() const { return filters_; }
    const std::string& thread() const { return thread_name_; }
    const std::string& folder() const { return start_folder_; }

  private:
    PickMode mode_ = PickMode::Save;
    std::string title_;
    std::string accept_label_;
    std::string suggested_name_;
    std::vector<FileFilter> filters_;
    std::string thread_name_ = "velm-portal";
    std::string start_folder_;
};

// Which road dialogs take; `Auto` probes the session bus for a portal at each request.
enum class PortalRoute { Auto, DesktopPortal, QtDialog };
void set_route(PortalRoute route);

// Queues the answer the next dialog of a kind gives instead of showing anything (automation,
// tests). Each kind has its own queue, used in order, one answer per request. Thread-safe.
void push_scripted_answer(PickAnswer answer, PickMode mode = PickMode::Save);
void clear_scripted_answers();
// True while a request is waiting for its dialog (part of a window's pending work).
bool dialog_open();

}  // namespace velm_ui::portal
