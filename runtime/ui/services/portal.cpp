#include "ui/services/portal.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWindow>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velm_ui::portal {

// Owned jointly by the receiver, the dialog thread and the Qt dialog's queued calls, so it
// outlives whichever ends first. The mutex guards answer, thread_done, delivered and counted;
// abandoned is atomic because the waiting loops read it without the lock.
struct PickState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<PickAnswer> answer;  // set once by the dialog thread
    bool thread_done = false;
    bool delivered = false;
    bool counted = true;  // still counted by dialog_open()
    std::atomic<bool> abandoned{false};
    QPointer<QFileDialog> qt_dialog;  // interface thread only
};

namespace {

std::mutex g_mutex;
std::deque<PickAnswer> g_scripted_save;
std::deque<PickAnswer> g_scripted_open;

std::deque<PickAnswer>& scripted_queue(PickMode mode) {
    return mode == PickMode::Open ? g_scripted_open : g_scripted_save;
}
PortalRoute g_route = PortalRoute::Auto;
std::atomic<int> g_open{0};

// Callers hold s.mutex. The counted flag makes this happen once per request, so a receiver that is
// polled to its answer and then destroyed lowers g_open by one, not two.
void uncount(PickState& s) {
    if (s.counted) {
        s.counted = false;
        --g_open;
    }
}

// The dialog thread's only way to report: sets the answer (or none, for a closed channel).
void finish(PickState& s, std::optional<PickAnswer> answer) {
    // The first answer wins and a later call cannot replace it. Setting thread_done with no answer
    // is what poll() reports as closed.
    std::lock_guard lock(s.mutex);
    if (!s.answer && answer)
        s.answer = std::move(answer);
    s.thread_done = true;
    s.changed.notify_all();
}

// The documents folder of the XDG user directories, the home folder when there is none; the
// caller's folder first when it is one.
QString start_folder(const PickRequest& request) {
    const QString asked = QString::fromStdString(request.folder());
    if (!asked.isEmpty() && QFileInfo(asked).isDir())
        return asked;
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!docs.isEmpty() && QFileInfo(docs).isDir())
        return docs;
    return QDir::homePath();
}

// --- xdg-desktop-portal ---------------------------------------------------------------------

struct FilterRule {
    uint kind = 0;  // 0: glob pattern
    QString pattern;
};
struct Filter {
    QString name;
    QList<FilterRule> rules;
};

}  // namespace
}  // namespace velm_ui::portal

// The macro has to stand at global scope, which is why the namespaces close and reopen around it.
// QVariant::fromValue needs these declarations to carry the filters.
Q_DECLARE_METATYPE(velm_ui::portal::FilterRule)
Q_DECLARE_METATYPE(velm_ui::portal::Filter)
Q_DECLARE_METATYPE(QList<velm_ui::portal::Filter>)

namespace velm_ui::portal {
namespace {

// Writes the D-Bus structure (us). The order of the fields is the wire format, so it must match
// the reading operator below.
QDBusArgument& operator<<(QDBusArgument& arg, const FilterRule& r) {
    arg.beginStructure();
    arg << r.kind << r.pattern;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, FilterRule& r) {
    arg.beginStructure();
    arg >> r.kind >> r.pattern;
    arg.endStructure();
    return arg;
}
// Writes (sa(us)): the name, then the array of rules, each marshalled by the FilterRule operator.
QDBusArgument& operator<<(QDBusArgument& arg, const Filter& f) {
    arg.beginStructure();
    arg << f.name << f.rules;
    arg.endStructure();
    return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, Filter& f) {
    arg.beginStructure();
    arg >> f.name >> f.rules;
    arg.endStructure();
    return arg;
}

}  // namespace

// Receives the portal's Response signal on the dialog thread.
class PortalResponse : public QObject {
    Q_OBJECT
  public:
    std::optional<PickAnswer> answer;
    QEventLoop* loop = nullptr;

  public slots:
    void response(uint code, const QVariantMap& results) {
        if (code == 0) {
            QStringList uris = results.value("uris").toStringList();
            if (uris.isEmpty()) {
                answer = PickAnswer::error("the desktop portal answered without a file");
            } else {
                answer = PickAnswer::path(QUrl(uris.front()).toLocalFile().toStdString());
            }
        } else if (code == 1) {
            answer = PickAnswer::cancelled();
        } else {
            answer = PickAnswer::error("the desktop portal ended the dialog");
        }
        // Wakes ask_desktop_portal(), which sits in this loop until an answer arrives or the
        // receiver is dropped.
        if (loop)
            loop->quit();
    }
};

namespace {

// Answered means finish() has already been called on the state. Unavailable means the state is
// untouched and the reason is in why, so the caller may still try another dialog.
enum class PortalResult { Answered, Unavailable };

// Asks org.freedesktop.portal.FileChooser over this thread's own bus connection. Unavailable
// when there is no session bus or no portal on it; the caller then falls back to a Qt dialog.
PortalResult ask_desktop_portal(const PickRequest& request, PickState& state, std::string& why) {
    static std::atomic<int> serial{0};
    const int n = ++serial;
    const QString connection_name = QStringLiteral("velm-portal-%1").arg(n);
    PortalResult result = PortalResult::Unavailable;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_name);
        if (!bus.isConnected()) {
            why = "no session bus";
        } else {
            qDBusRegisterMetaType<FilterRule>();
            qDBusRegisterMetaType<QList<FilterRule>>();
            qDBusRegisterMetaType<Filter>();
            qDBusRegisterMetaType<QList<Filter>>();
            const QString token = QStringLiteral("velm%1_%2").arg(getpid()).arg(n);
            QString sender = bus.baseService().mid(1).replace('.', '_');
            const QString request_path =
                QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
            PortalResponse receiver;
            QEventLoop loop;
            receiver.loop = &loop;
            // Subscribing before the call means a quick answer cannot be missed.
            bus.connect("org.freedesktop.portal.Desktop", request_path,
                        "org.freedesktop.portal.Request", "Response", &receiver,
                        SLOT(response(uint, QVariantMap)));
            QList<Filter> filters;
            for (const auto& f : request.filters()) {
                Filter filter{QString::fromStdString(f.name()), {}};
                for (const auto& g : f.globs())
                    filter.rules.push_back({0, QString::fromStdString(g)});
                filters.push_back(filter);
            }
            QVariantMap options;
            options["handle_token"] = token;
            options["modal"] = true;
            options["accept_label"] = QString::fromStdString(request.accept_label());
            const bool open = request.mode() == PickMode::Open;
            if (open) {
                options["multiple"] = false;
                options["directory"] = false;
            } else {
                options["current_name"] = QString::fromStdString(request.suggested_name());
            }
            // A byte string ending in NUL, as the portal wants file names.
            QByteArray folder = QFile::encodeName(start_folder(request));
            folder.append('\0');
            options["current_folder"] = folder;
            if (!filters.isEmpty()) {
                options["filters"] = QVariant::fromValue(filters);
                options["current_filter"] = QVariant::fromValue(filters.front());
            }
            QDBusMessage call = QDBusMessage::createMethodCall(
                "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                "org.freedesktop.portal.FileChooser", open ? "OpenFile" : "SaveFile");
            call << QString() << QString::fromStdString(request.title()) << options;
            QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
            if (reply.type() == QDBusMessage::ErrorMessage) {
                why = reply.errorMessage().toStdString();
            } else {
                result = PortalResult::Answered;
                QTimer watch;
                QObject::connect(&watch, &QTimer::timeout, [&] {
                    if (!state.abandoned.load())
                        return;
                    // The receiver was dropped: take the dialog down with it.
                    bus.call(QDBusMessage::createMethodCall(
                                 "org.freedesktop.portal.Desktop", request_path,
                                 "org.freedesktop.portal.Request", "Close"),
                             QDBus::Block, 2000);
                    loop.quit();
                });
                watch.start(50);
                if (!receiver.answer)
                    loop.exec();
                finish(state, receiver.answer);
            }
        }
    }
    QDBusConnection::disconnectFromBus(connection_name);
    return result;
}

// --- Qt file dialog on the interface thread -------------------------------------------------

// The window the dialog belongs to: the focused one, else the first one shown.
QWindow* owner_window() {
    if (QWindow* w = QGuiApplication::focusWindow())
        return w;
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        if (w->isVisible() && w->transientParent() == nullptr)
            return w;
    }
    return nullptr;
}

// Over the window, centred, at a size where the name, size, type and date columns can be read
// (never larger than the screen's free area).
void place_dialog(QFileDialog* dialog) {
    QWindow* owner = owner_window();
    QRect area = dialog->screen() ? dialog->screen()->availableGeometry() : QRect(0, 0, 1280, 800);
    if (owner != nullptr && owner->screen())
        area = owner->screen()->availableGeometry();
    const QSize size(std::min(900, area.width()), std::min(580, area.height()));
    dialog->resize(size);
    const QPoint center = owner != nullptr ? owner->geometry().center() : area.center();
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(center);
    // Kept on the screen when the window hangs over its edge.
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - size.width() + 1));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - size.height() + 1));
    dialog->move(frame.topLeft());
    if (owner != nullptr) {
        dialog->winId();  // creates the window handle the transient parent is set on
        if (QWindow* handle = dialog->windowHandle())
            handle->setTransientParent(owner);
    }
    if (auto* view = dialog->findChild<QTreeView*>("treeView")) {
        // Name, size and type, then the date modified taking the rest.
        QHeaderView* header = view->header();
        header->setStretchLastSection(true);
        header->resizeSection(0, size.width() * 2 / 5);
        header->resizeSection(1, 80);
        header->resizeSection(2, 100);
    }
}

void ask_qt_dialog(const PickRequest& request, const std::shared_ptr<PickState>& state) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || qobject_cast<QApplication*>(app) == nullptr) {
        finish(*state, PickAnswer::error("no file dialog can be shown without a QApplication"));
        return;
    }
    // Shared with the dialog's slots, which may still fire after this thread has moved on.
    struct Reply {
        std::mutex m;
        std::condition_variable cv;
        std::optional<PickAnswer> answer;
    };
    auto reply = std::make_shared<Reply>();
    auto answer_with = [reply](PickAnswer a) {
        std::lock_guard lock(reply->m);
        if (reply->answer)
            return;
        reply->answer = std::move(a);
        reply->cv.notify_all();
    };
    QMetaObject::invokeMethod(
        app,
        [request, state, answer_with] {
            auto* dialog = new QFileDialog(nullptr, QString::fromStdString(request.title()));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setOption(QFileDialog::DontUseNativeDialog);
            const bool open = request.mode() == PickMode::Open;
            dialog->setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
            dialog->setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
            dialog->setLabelText(QFileDialog::Accept,
                                 QString::fromStdString(request.accept_label()));
            QStringList filters;
            for (const auto& f : request.filters()) {
                QStringList globs;
                for (const auto& g : f.globs())
                    globs << QString::fromStdString(g);
                filters << QStringLiteral("%1 (%2)").arg(QString::fromStdString(f.name()),
                                                         globs.join(' '));
            }
            if (!filters.isEmpty())
                dialog->setNameFilters(filters);
            dialog->setDirectory(start_folder(request));
            // Before open(): once the name field has focus the dialog ignores selectFile().
            if (!open)
                dialog->selectFile(QString::fromStdString(request.suggested_name()));
            place_dialog(dialog);
            QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                             [answer_with](const QString& p) {
                                 answer_with(PickAnswer::path(p.toStdString()));
                             });
            QObject::connect(dialog, &QFileDialog::rejected, dialog,
                             [answer_with] { answer_with(PickAnswer::cancelled()); });
            QObject::connect(dialog, &QObject::destroyed, dialog,
                             [answer_with] { answer_with(PickAnswer::cancelled()); });
            state->qt_dialog = dialog;
            dialog->open();
        },
        Qt::QueuedConnection);
    auto answered = [&reply] { return reply->answer.has_value(); };
    std::unique_lock lock(reply->m);
    while (!reply->cv.wait_for(lock, std::chrono::milliseconds(50), answered)) {
        if (state->abandoned.load()) {
            lock.unlock();
            QMetaObject::invokeMethod(
                app,
                [state] {
                    if (state->qt_dialog)
                        state->qt_dialog->reject();
                },
                Qt::QueuedConnection);
            lock.lock();
            reply->cv.wait_for(lock, std::chrono::seconds(2), answered);
            break;
        }
    }
    std::optional<PickAnswer> result = reply->answer;
    lock.unlock();
    finish(*state, result ? result : std::optional<PickAnswer>(PickAnswer::cancelled()));
}

void run_dialog(PickRequest request, std::shared_ptr<PickState> state,
                std::optional<PickAnswer> scripted, PortalRoute route) {
    // Linux limits thread names to 15 characters plus the terminator and refuses longer ones.
    std::string name = request.thread().substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
    if (scripted) {
        // A scripted "closed" ends the channel without an answer.
        finish(*state, scripted->kind == PickAnswerKind::Closed ? std::nullopt : scripted);
        return;
    }
    // Auto tries the portal and falls through to the Qt dialog when it is unavailable.
    // DesktopPortal turns that case into an error, and QtDialog skips the portal.
    if (route != PortalRoute::QtDialog) {
        std::string why;
        if (ask_desktop_portal(request, *state, why) == PortalResult::Answered)
            return;
        if (route == PortalRoute::DesktopPortal) {
            finish(*state, PickAnswer::error("the desktop portal is not available: " + why));
            return;
        }
    }
    ask_qt_dialog(request, state);
}

}  // namespace

FileFilter FileFilter::create(std::string name) {
    FileFilter f;
    f.name_ = std::move(name);
    return f;
}

FileFilter& FileFilter::glob(std::string pattern) {
    globs_.push_back(std::move(pattern));
    return *this;
}

PickRequest PickRequest::save(std::string title, std::string accept_label,
                              std::string suggested_name) {
    PickRequest r;
    r.title_ = std::move(title);
    r.accept_label_ = std::move(accept_label);
    r.suggested_name_ = std::move(suggested_name);
    return r;
}

PickRequest PickRequest::open(std::string title, std::string accept_label) {
    PickRequest r;
    r.mode_ = PickMode::Open;
    r.title_ = std::move(title);
    r.accept_label_ = std::move(accept_label);
    return r;
}

PickRequest& PickRequest::start_folder(std::string path) {
    start_folder_ = std::move(path);
    return *this;
}

PickRequest& PickRequest::filter(FileFilter f) {
    filters_.push_back(std::move(f));
    return *this;
}

PickRequest& PickRequest::thread_name(std::string name) {
    thread_name_ = std::move(name);
    return *this;
}

PickReceiver PickRequest::send() const {
    auto state = std::make_shared<PickState>();
    ++g_open;
    std::optional<PickAnswer> scripted;
    PortalRoute route;
    {
        std::lock_guard lock(g_mutex);
        std::deque<PickAnswer>& queue = scripted_queue(mode_);
        if (!queue.empty()) {
            scripted = queue.front();
            queue.pop_front();
        }
        route = g_route;
    }
    std::thread(run_dialog, *this, state, scripted, route).detach();
    return PickReceiver(state);
}

PickReceiver::PickReceiver(std::shared_ptr<PickState> state) : state_(std::move(state)) {}

// A moved-from receiver has no state and does nothing. Otherwise the dialog thread sees the flag
// at its next 50 ms check, and the request stops counting as open right away.
PickReceiver::~PickReceiver() {
    if (!state_)
        return;
    state_->abandoned = true;
    std::lock_guard lock(state_->mutex);
    uncount(*state_);
}

PickReceiver::PickReceiver(PickReceiver&& other) noexcept : state_(std::move(other.state_)) {}

PickReceiver& PickReceiver::operator=(PickReceiver&& other) noexcept {
    if (this != &other) {
        // Moves the old state into a temporary whose destructor abandons the old request before
        // the new state is taken over.
        PickReceiver dropped(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

// Never waits for the dialog. It returns pending until there is a result, hands that result out
// once, and returns closed on every later call.
PickAnswer PickReceiver::poll() {
    if (!state_)
        return PickAnswer::closed();
    std::lock_guard lock(state_->mutex);
    if (state_->delivered)
        return PickAnswer::closed();
    if (state_->answer) {
        state_->delivered = true;
        uncount(*state_);
        return *state_->answer;
    }
    // Reached only without an answer: the thread has ended and none will come.
    if (state_->thread_done) {
        state_->delivered = true;
        uncount(*state_);
        return PickAnswer::closed();
    }
    return PickAnswer::pending();
}

void set_route(PortalRoute route) {
    std::lock_guard lock(g_mutex);
    g_route = route;
}

void push_scripted_answer(PickAnswer answer, PickMode mode) {
    std::lock_guard lock(g_mutex);
    scripted_queue(mode).push_back(std::move(answer));
}

void clear_scripted_answers() {
    std::lock_guard lock(g_mutex);
    g_scripted_save.clear();
    g_scripted_open.clear();
}

// Stays true after the person has closed the dialog, until the receiver is polled for the result
// or dropped.
bool dialog_open() {
    return g_open.load() > 0;
}

}  // namespace velm_ui::portal

#include "portal.moc"
