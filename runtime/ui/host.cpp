#include "ui/host.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <cstdio>

#include "ui/a11y_bridge.h"
#include "ui/app.h"
#include "ui/host_internal.h"
#include "ui/qt_events.h"
#include "ui/scene.h"

namespace velm_ui::host {

namespace {

// The list is a local static, so it exists by the first call, even when another source file
// registers a hook during static initialisation.
std::vector<std::function<void(Host&)>>& created_hooks() {
    static std::vector<std::function<void(Host&)>> hooks;
    return hooks;
}

Host* g_current = nullptr;

// Local changes (editor keystrokes and committed actions alike) are saved this long after the
// document changed, and when the window closes; a failed save is tried again after the retry
// delay for as long as it fails.
constexpr int k_flush_delay_ms = 400;
constexpr int k_flush_retry_ms = 2000;
// A shown window that the platform has not exposed yet draws off screen after this long.
constexpr int k_first_exposure_wait_ms = 100;

QString qstr(const std::string& s) {
    return QString::fromStdString(s);
}

event::Modifiers mods_of(const QInputEvent& e) {
    return to_modifiers(e.modifiers());
}

}  // namespace

// Appends the widget and its descendants in depth-first order, parents before children, so a
// search of the list meets a parent first. Null adds nothing.
void collect_widgets(widget::Widget* w, std::vector<widget::Widget*>& out) {
    if (w == nullptr)
        return;
    out.push_back(w);
    for (widget::Widget* c : w->children())
        collect_widgets(c, out);
}

// Frames -----------------------------------------------------------------------------------

velm_crdt::Document& Host::Impl::doc() {
    // Without a store, a document in memory is created on first use and kept, so later syncs see
    // the same content; nothing writes it out.
    if (store)
        return store->document();
    if (!local_doc)
        local_doc = std::make_unique<velm_crdt::Document>();
    return *local_doc;
}

double Host::Impl::scale() const {
    return window ? window->devicePixelRatio() : 1.0;
}

void Host::Impl::request_frame() {
    if (closed || frame_pending)
        return;
    frame_pending = true;
    if (window && window->isVisible() && !window_drawn) {
        // The window's first frame is drawn as soon as it is exposed (the Expose event below),
        // neither held back by the pacing nor by the platform's update timer, and not drawn
        // off screen just before that. A window that is never exposed still runs its frames.
        if (window->isExposed()) {
            QMetaObject::invokeMethod(
                receiver.get(), [this] { on_update_request(); }, Qt::QueuedConnection);
        } else {
            frame_timer->start(k_first_exposure_wait_ms);
        }
        return;
    }
    // Frames are paced to the display's refresh rate: platforms without a frame callback
    // (xcb, offscreen) would otherwise answer requestUpdate within a few milliseconds, and an
    // animation would run far faster than anyone can see.
    double hz = 60;
    if (window && window->screen() && window->screen()->refreshRate() > 1)
        hz = window->screen()->refreshRate();
    const auto interval = std::chrono::microseconds(static_cast<long long>(1e6 / hz));
    const auto since = widget::Clock::now() - last_frame;
    if (since < interval) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(interval - since);
        frame_timer->start(static_cast<int>(std::max<long long>(1, wait.count())));
    } else if (window && window->isVisible()) {
        window->requestUpdate();
    } else {
        QMetaObject::invokeMethod(
            receiver.get(), [this] { on_update_request(); }, Qt::QueuedConnection);
    }
}

// Pending work counts as well as drawing needs, so frames keep coming, each with a sync, until
// background results have been taken in.
bool Host::Impl::wants_frame() const {
    for (widget::Widget* w : {root.get(), overlay.get()}) {
        if (w == nullptr)
            continue;
        if (w->needs_redraw() || w->needs_animation_frame() || w->has_pending_work())
            return true;
    }
    return false;
}

void Host::Impl::on_update_request() {
    // A request can arrive after paint_now has already painted its frame and cleared the flag; it
    // is dropped here.
    if (!frame_pending || closed)
        return;
    // Cleared before the sync and the paint, so that a request made during either one is kept for
    // the next frame.
    frame_pending = false;
    bool woken = wake && wake->take();
    bool pending = root && root->has_pending_work();
    // Pending work or a wake can change what widgets show without moving the document's revision,
    // so these cases sync unconditionally; otherwise the revision decides.
    if (woken || pending) {
        sync();
    } else {
        sync_if_changed();
    }
    paint_to_window();
    if (wants_frame())
        request_frame();
}

// Brings the layout up to date before drawing. The layout tree is rebuilt only after a structural
// change or a resize, while the computed rectangles are applied on each call. The root and the
// overlay keep separate trees and dirty flags, so opening an overlay does not lay out the root
// again.
void Host::Impl::prepare_frame() {
    if (!root)
        return;
    bool rebuild = root->structure_changed() || layout_dirty;
    if (rebuild) {
        tree.clear();
        root_node = root->build_layout(tree);
        tree.compute(root_node, window_rect());
        layout_dirty = false;
    }
    root->apply_layout(tree, root_node);
    if (overlay) {
        if (overlay->structure_changed() || overlay_layout_dirty) {
            overlay_tree.clear();
            overlay_node = overlay->build_layout(overlay_tree);
            overlay_tree.compute(overlay_node, window_rect());
            overlay_layout_dirty = false;
        }
        overlay->apply_layout(overlay_tree, overlay_node);
    }
}

// The root is drawn and its scene finished before the overlay starts, so the overlay lands on top.
// Both share one context and thus one clock reading, which keeps their animations in step.
void Host::Impl::render(QPaintDevice& device) {
    QPainter p(&device);
    Scene scene(p);
    scene.set_ground(window_rect(), theme.surface);
    widget::DrawCtx ctx{scene, text, theme, scale(), widget::Clock::now()};
    if (root)
        root->draw(ctx);
    scene.finish();
    if (overlay)
        overlay->draw(ctx);
    scene.finish();
}

void Host::Impl::paint_to_window() {
    if (closed || !root)
        return;
    prepare_frame();
    if (window && window->isExposed()) {
        QBackingStore& bs = window->backing_store();
        QSize size(width, height);
        if (bs.size() != size)
            bs.resize(size);
        QRect all(QPoint(0, 0), size);
        bs.beginPaint(all);
        if (QPaintDevice* dev = bs.paintDevice())
            render(*dev);
        bs.endPaint();
        bs.flush(all);
    } else {
        // Not on screen (yet): still run the frame so state that drawing updates stays fresh.
        QImage scratch(1, 1, QImage::Format_ARGB32_Premultiplied);
        render(scratch);
    }
    ++frames;
    last_frame = widget::Clock::now();
    if (window && window->isVisible())
        window_drawn = true;
    if (bridge)
        bridge->after_frame();
    update_cursor();
    update_ime();
}

// Document ---------------------------------------------------------------------------------

void Host::Impl::sync() {
    if (closed || !root)
        return;
    // Other writers' changes are read when the store's descriptor says there are some (the
    // notifier below), not here: a sync runs on every frame while work is pending.
    root->sync_document(doc());
    if (overlay)
        overlay->sync_document(doc());
    if (!ever_synced && store) {
        // A folder that cannot be written is known before anything fails to save.
        if (std::string reason = store->read_only_reason(); !reason.empty()) {
            // Remembered as the current failure, so a flush that fails with the same message does
            // not report it a second time.
            save_failure = reason;
            root->document_save_failed(reason);
        }
    }
    ever_synced = true;
    // Read after the widgets have synced, so changes they make to the document while syncing do
    // not count as new and cause another sync.
    synced_revision = store ? store->revision() : 0;
    if (store)
        store->offer_changes();
    schedule_flush();
    if (bridge)
        bridge->mark_dirty();
    if (wants_frame())
        request_frame();
}

// The first call syncs in any case. After that a host without a store never syncs from here,
// because there is no revision to compare.
void Host::Impl::sync_if_changed() {
    if (!ever_synced || (store && store->revision() != synced_revision))
        sync();
}

void Host::Impl::schedule_flush() {
    if (!store || !flush_timer)
        return;
    // A running timer is left alone rather than restarted, so steady typing cannot put off the
    // save: syncs at 0, 100 and 300 ms lead to one flush at 400 ms. It also keeps new edits from
    // shortening the retry delay after a failure.
    if (store->revision() != flushed_revision && !flush_timer->isActive()) {
        flush_timer->start(k_flush_delay_ms);
    }
}

// Saves now, whether or not the revision moved. A failure is printed and shown once per distinct
// message, then retried quietly; after closing it is only printed, since no root is left to tell
// and no timer should run.
void Host::Impl::flush() {
    if (!store)
        return;
    std::string error;
    if (!store->flush(error)) {
        if (closed || error != save_failure)
            std::fprintf(stderr, "workspace document: %s\n", error.c_str());
        if (closed)
            return;
        if (root && error != save_failure) {
            root->document_save_failed(error);
            if (wants_frame())
                request_frame();
        }
        save_failure = error;
        if (flush_timer)
            flush_timer->start(k_flush_retry_ms);
        return;
    }
    // Forgetting the message lets the same failure be reported again if it returns after a
    // successful save.
    save_failure.clear();
    flushed_revision = store->revision();
}

// Input ------------------------------------------------------------------------------------

bool Host::Impl::try_shortcuts(const event::KeyEvent& k) {
    if (k.composing)
        return false;
    for (auto& entry : shortcuts) {
        const Shortcut& s = entry.shortcut;
        if (s.command != k.modifiers.command())
            continue;
        if (s.shift != k.modifiers.shift)
            continue;
        // Letter case is ignored because Shift changes the typed text: with Shift held, "Z" still
        // matches a shortcut written as "z". Shift itself was compared above, so the two
        // combinations stay distinct.
        bool match = s.named ? k.is(*s.named)
                             : (!k.has_named && !s.text.empty() &&
                                QString::fromStdString(k.text).toLower() ==
                                    QString::fromStdString(s.text).toLower());
        if (match && entry.handler(*self))
            return true;
    }
    return false;
}

// Routes one event: shortcuts first (keys only), then the overlay, then the root. Pointer events
// the overlay does not handle pass through to the root, but key and input-method events stop at an
// open overlay. Overlay removal waits until the handlers have returned.
bool Host::Impl::deliver(const event::Event& e) {
    if (closed || !root)
        return false;
    widget::EventCtx ctx{text, theme, scale(), widget::Clock::now()};
    bool handled = false;
    const auto* key = event::as<event::KeyEvent>(e);
    const bool keyish = key != nullptr || event::as<event::ImeEvent>(e) != nullptr;
    if (key != nullptr)
        handled = try_shortcuts(*key);
    if (!handled && overlay) {
        handled = overlay->handle_event(e, ctx);
        // While the overlay is open the root gets no keys.
        if (keyish)
            handled = true;
    }
    if (!handled && root)
        handled = root->handle_event(e, ctx);
    if (overlay_close_requested) {
        // Clearing the flag makes the call queued by close_overlay do nothing when it arrives.
        overlay_close_requested = false;
        if (overlay) {
            overlay->set_focused(false);
            retired.push_back(std::move(overlay));
        }
        request_frame();
    }
    // Overlays replaced or closed during the event are destroyed only here, when none of their
    // methods is still running on the stack.
    retired.clear();
    after_input();
    return handled;
}

void Host::Impl::after_input() {
    if (closed)
        return;
    // What the input wrote into the document (typing writes through) is a change like any
    // other: sealed now, it is saved after the flush delay and offered to the relay at once.
    if (store && doc().in_transaction())
        doc().commit();
    if (store && store->revision() != synced_revision)
        sync();
    if (bridge)
        bridge->mark_dirty();
    update_cursor();
    update_ime();
    if (wants_frame())
        request_frame();
    bool grab = root && root->wants_pointer_capture();
    if (window && grab != grabbing) {
        grabbing = grab;
        window->setMouseGrabEnabled(grab);
    }
}

void Host::Impl::update_cursor() {
    if (!window)
        return;
    std::optional<widget::CursorShape> shape;
    if (overlay)
        shape = overlay->cursor_shape();
    if (!shape && root)
        shape = root->cursor_shape();
    // Compared as optionals, so Qt is called only on a change; an absent shape is shown as the
    // default cursor.
    if (shape == cursor)
        return;
    cursor = shape;
    window->setCursor(QCursor(to_qt_cursor(shape.value_or(widget::CursorShape::Default))));
}

// Picks the first widget that reports a text input kind. With an overlay open only its tree is
// searched, so a text field in the root gets no input-method service meanwhile.
widget::Widget* Host::Impl::text_widget() {
    std::vector<widget::Widget*> all;
    collect_widgets(overlay ? overlay.get() : root.get(), all);
    for (widget::Widget* w : all) {
        if (w->text_input_kind())
            return w;
    }
    return nullptr;
}

void Host::Impl::update_ime() {
    bool enabled = text_widget() != nullptr;
    QInputMethod* im = QGuiApplication::inputMethod();
    if (enabled != ime_enabled) {
        ime_enabled = enabled;
        // An input method that is switched off may never send its closing event; a flag left set
        // would mark later keys as composing and block shortcuts.
        if (!enabled)
            composing = false;
        if (im)
            im->update(Qt::ImEnabled | Qt::ImHints | Qt::ImQueryInput);
    } else if (enabled && im) {
        // The caret can move with each event or frame, so its rectangle is refreshed even though
        // nothing else changed.
        im->update(Qt::ImCursorRectangle);
    }
}

namespace {

// Converts a byte offset in UTF-8 text to the UTF-16 offset Qt uses, by converting the prefix and
// measuring it. In "aé" the offset 3 becomes 2, as the accented letter takes two bytes but one
// UTF-16 unit. Offsets past the end are cut to the text's length.
int utf16_offset(const std::string& s, std::size_t bytes) {
    bytes = std::min(bytes, s.size());
    return static_cast<int>(QString::fromUtf8(s.data(), static_cast<qsizetype>(bytes)).size());
}

}  // namespace

QVariant Host::Impl::on_im_query(Qt::InputMethodQuery q) {
    widget::Widget* w = text_widget();
    switch (q) {
        case Qt::ImEnabled:
            return w != nullptr;
        case Qt::ImHints: {
            if (w == nullptr)
                return 0;
            auto kind = *w->text_input_kind();
            Qt::InputMethodHints h = Qt::ImhNone;
            if (kind == widget::TextInputKind::Password) {
                h = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                    Qt::ImhNoAutoUppercase;
            } else if (kind == widget::TextInputKind::Editor) {
                h = Qt::ImhMultiLine | Qt::ImhNoAutoUppercase;
            }
            return static_cast<int>(h);
        }
        case Qt::ImCursorRectangle: {
            std::optional<Rect> r = w ? w->ime_cursor_rect() : std::nullopt;
            if (!r && root)
                r = root->ime_cursor_rect();
            if (!r)
                return QRectF();
            return QRectF(r->x0, r->y0, r->width(), r->height());
        }
        case Qt::ImSurroundingText:
        case Qt::ImCursorPosition:
        case Qt::ImAnchorPosition: {
            // A password is not given to the input method: the surrounding text is reported as
            // empty and both positions as 0.
            if (w == nullptr || w->text_input_kind() == widget::TextInputKind::Password) {
                return q == Qt::ImSurroundingText ? QVariant(QString()) : QVariant(0);
            }
            std::optional<widget::TextReview> tr = w->text_review();
            if (!tr)
                return q == Qt::ImSurroundingText ? QVariant(QString()) : QVariant(0);
            if (q == Qt::ImSurroundingText)
                return qstr(tr->text);
            return utf16_offset(tr->text, q == Qt::ImCursorPosition ? tr->cursor : tr->anchor);
        }
        default:
            return QVariant();
    }
}

bool Host::Impl::on_qt_event(QEvent* e) {
    if (closed)
        return false;
    const double s = scale();
    auto phys = [s](QPointF p) { return Point{p.x() * s, p.y() * s}; };
    switch (e->type()) {
        case QEvent::UpdateRequest:
            on_update_request();
            return true;
        case QEvent::Expose:
            if (window && window->isExposed()) {
                frame_pending = false;
                if (!window_drawn)
                    frame_timer->stop();
                request_frame();
            }
            return false;
        case QEvent::Resize: {
            QSize size = window->size();
            if (size.width() != width || size.height() != height) {
                width = size.width();
                height = size.height();
                layout_dirty = true;
                overlay_layout_dirty = true;
                request_frame();
            }
            return false;
        }
        case QEvent::KeyPress: {
            event::KeyEvent k;
            if (!to_key_event(*static_cast<QKeyEvent*>(e), composing, k))
                return false;
            return deliver(k);
        }
        case QEvent::InputMethod: {
            auto* im = static_cast<QInputMethodEvent*>(e);
            if (!im->commitString().isEmpty()) {
                composing = false;
                deliver(event::ImeEvent{event::ImeEvent::Kind::Commit,
                                        im->commitString().toStdString(), -1});
            }
            QString pre = im->preeditString();
            if (!pre.isEmpty() || composing) {
                int cursor = -1;
                for (const auto& a : im->attributes()) {
                    if (a.type == QInputMethodEvent::Cursor)
                        cursor = a.start;
                }
                composing = !pre.isEmpty();
                deliver(event::ImeEvent{event::ImeEvent::Kind::Preedit, pre.toStdString(), cursor});
            }
            return true;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            return deliver(event::PointerMove{phys(m->position()), s});
        }
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(e);
            event::PointerButtonEvent b;
            switch (m->button()) {
                case Qt::LeftButton:
                    b.button = event::PointerButton::Primary;
                    break;
                case Qt::RightButton:
                    b.button = event::PointerButton::Secondary;
                    break;
                case Qt::MiddleButton:
                    b.button = event::PointerButton::Middle;
                    break;
                default:
                    return false;
            }
            b.pressed = e->type() != QEvent::MouseButtonRelease;
            b.click_count = e->type() == QEvent::MouseButtonDblClick ? 2 : 1;
            b.position = phys(m->position());
            b.scale = s;
            b.modifiers = mods_of(*m);
            return deliver(b);
        }
        case QEvent::Wheel: {
            auto* w = static_cast<QWheelEvent*>(e);
            event::WheelEvent ev;
            ev.position = phys(w->position());
            ev.scale = s;
            ev.modifiers = mods_of(*w);
            if (!w->pixelDelta().isNull()) {
                ev.unit = event::WheelEvent::Unit::Pixels;
                ev.dx = -w->pixelDelta().x() * s;
                ev.dy = -w->pixelDelta().y() * s;
            } else {
                ev.unit = event::WheelEvent::Unit::Lines;
                ev.dx = -w->angleDelta().x() / 120.0;
                ev.dy = -w->angleDelta().y() / 120.0;
            }
            return deliver(ev);
        }
        case QEvent::Leave:
            deliver(event::PointerLeave{});
            return false;
        case QEvent::FocusIn:
            deliver(event::FocusChange{true});
            return false;
        case QEvent::FocusOut:
            deliver(event::FocusChange{false});
            return false;
        case QEvent::Close:
            if (!close_granted && root && !root->window_may_close()) {
                // Held: the root shows its question; QWindow keeps an ignored close open.
                e->ignore();
                request_frame();
                after_input();
                return false;
            }
            close();
            return false;
        default:
            return false;
    }
}

// Ends the host's work once; later calls return at once. The store is kept, because the final
// flush needs it, and is released only with Impl.
void Host::Impl::close() {
    if (closed)
        return;
    // The root goes first, on this thread, while the document it may touch still exists.
    overlay.reset();
    retired.clear();
    if (root)
        root.reset();
    // Set before the last flush, which checks it to choose how a failure is reported.
    closed = true;
    if (wake)
        wake->detach();
    if (bridge)
        bridge->shutdown();
    // The notifier and timers stop before the flush, so no refresh or retry is started for a
    // closed host.
    notifier.reset();
    if (flush_timer)
        flush_timer->stop();
    if (frame_timer)
        frame_timer->stop();
    flush();
    // A host created later may have taken this place, and closing an older one must not clear it.
    if (g_current == self)
        g_current = nullptr;
}

// Host -------------------------------------------------------------------------------------

Host::Host(app::App& app, std::unique_ptr<widget::Widget> root,
           std::unique_ptr<launch::DocumentStore> store, std::shared_ptr<WakeTarget> wake)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.self = this;
    d.app = &app;
    d.root = std::move(root);
    d.store = std::move(store);
    d.receiver = std::make_unique<QObject>();
    d.wake = wake ? std::move(wake) : std::make_shared<WakeTarget>();
    QObject* receiver = d.receiver.get();
    Impl* impl = &d;
    // The wake callback only queues a call on the receiver's thread, so widgets and document are
    // touched there alone. A frame may take the wake before that call runs; take then returns
    // false and nothing is repeated.
    d.wake->attach([receiver, impl] {
        QMetaObject::invokeMethod(
            receiver,
            [impl] {
                if (impl->wake && impl->wake->take()) {
                    impl->sync();
                    impl->request_frame();
                }
            },
            Qt::QueuedConnection);
    });
    app.set_wake_handle(WakeHandle(d.wake));
    d.window = std::make_unique<HostWindow>(&d);
    app.set_title_listener([impl](const std::string& t) {
        if (impl->window)
            impl->window->setTitle(QString::fromStdString(t));
    });
    d.frame_timer = std::make_unique<QTimer>();
    d.frame_timer->setSingleShot(true);
    d.frame_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(d.frame_timer.get(), &QTimer::timeout, [impl] { impl->on_update_request(); });
    d.flush_timer = std::make_unique<QTimer>();
    d.flush_timer->setSingleShot(true);
    QObject::connect(d.flush_timer.get(), &QTimer::timeout, [impl] { impl->flush(); });
    if (d.store && d.store->notify_fd() >= 0) {
        d.notifier = std::make_unique<QSocketNotifier>(d.store->notify_fd(), QSocketNotifier::Read);
        QObject::connect(d.notifier.get(), &QSocketNotifier::activated, [impl] {
            // The descriptor signals that something was written; refresh decides whether the
            // document really changed, and only then is there a sync and a frame.
            if (impl->store && impl->store->refresh()) {
                impl->sync();
                impl->request_frame();
            }
        });
    }
    d.bridge = std::make_unique<Bridge>(*this, *d.window);
    g_current = this;
    // Hooks run last, when they can use the window, bridge and timers. The window is not shown
    // yet, so shortcuts added here are in place before the first input.
    for (auto& hook : created_hooks())
        hook(*this);
}

Host::~Host() {
    // The order matters: the bridge was built on the window and goes before it, and the window is
    // detached from Impl before being destroyed.
    impl_->close();
    impl_->bridge.reset();
    if (impl_->window)
        impl_->window->detach_sink();
    impl_->window.reset();
}

app::App& Host::app() {
    return *impl_->app;
}
widget::Widget* Host::root() {
    return impl_->root.get();
}
velm_crdt::Document* Host::document() {
    return impl_->closed ? nullptr : &impl_->doc();
}
launch::DocumentStore* Host::document_store() {
    return impl_->store.get();
}
text_render::TextRenderer& Host::text() {
    return impl_->text;
}

// Sizes below 1 are raised to 1. The size is stored before the window is shown, as the first
// layout and the window's own resize event both rely on it.
void Host::show(int width, int height) {
    Impl& d = *impl_;
    d.width = std::max(1, width);
    d.height = std::max(1, height);
    d.window->resize(d.width, d.height);
    d.window->show();
    if (d.bridge)
        d.bridge->window_shown();
    d.layout_dirty = true;
    // The document is loaded before the first frame: the root syncs with it once now.
    d.sync();
    d.request_frame();
}

void Host::resize(int width, int height) {
    Impl& d = *impl_;
    width = std::max(1, width);
    height = std::max(1, height);
    if (width == d.width && height == d.height)
        return;
    d.width = width;
    d.height = height;
    d.layout_dirty = true;
    d.overlay_layout_dirty = true;
    d.window->resize(width, height);
    d.request_frame();
}

Size Host::logical_size() const {
    return {static_cast<double>(impl_->width), static_cast<double>(impl_->height)};
}
double Host::scale() const {
    return impl_->scale();
}

// Replaces any open overlay; a null argument leaves none. The old one is retired instead of
// destroyed, because it may be the caller. The new one is focused and synced at once, so its first
// frame already has the document's content.
void Host::open_overlay(std::unique_ptr<widget::Widget> overlay) {
    Impl& d = *impl_;
    if (d.closed)
        return;
    if (d.overlay)
        d.retired.push_back(std::move(d.overlay));
    d.overlay = std::move(overlay);
    // Cancels a close asked for earlier, whose queued call would otherwise remove the new overlay.
    d.overlay_close_requested = false;
    d.overlay_layout_dirty = true;
    if (d.overlay) {
        d.overlay->set_focused(true);
        d.overlay->sync_document(d.doc());
    }
    d.request_frame();
    d.update_ime();
}

void Host::close_overlay() {
    // Deferred: the overlay may be the caller, inside its own handle_event.
    impl_->overlay_close_requested = true;
    // Covers a close requested outside event delivery; within delivery, the overlay is removed as
    // soon as the handlers return.
    QMetaObject::invokeMethod(
        impl_->receiver.get(),
        [impl = impl_.get()] {
            if (!impl->overlay_close_requested)
                return;
            impl->overlay_close_requested = false;
            impl->overlay.reset();
            impl->request_frame();
            impl->update_ime();
        },
        Qt::QueuedConnection);
}

widget::Widget* Host::overlay() {
    // Reports no overlay from the moment a close is requested, although the widget lives a little
    // longer.
    return impl_->overlay_close_requested ? nullptr : impl_->overlay.get();
}

void Host::add_shortcut(Shortcut shortcut, std::function<bool(Host&)> handler) {
    impl_->shortcuts.push_back({std::move(shortcut), std::move(handler)});
}

bool Host::dispatch(const event::Event& e) {
    return impl_->deliver(e);
}
void Host::sync() {
    impl_->sync();
}

// Paints without waiting for the display's pace. With the flag cleared, a frame request already
// under way finds nothing to do, unless this paint asks for another.
void Host::paint_now() {
    impl_->frame_pending = false;
    impl_->sync_if_changed();
    impl_->paint_to_window();
}

void Host::request_frame() {
    impl_->request_frame();
}

void Host::process_events() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Processes events and paints until no widget has work, animation or drawing left. True also when
// the host closes meanwhile. The time limit is checked after a pass, so a timeout of 0 still
// allows one; an endless animation ends in false.
bool Host::wait_idle(std::chrono::milliseconds timeout) {
    Impl& d = *impl_;
    QElapsedTimer t;
    t.start();
    for (;;) {
        process_events();
        if (d.closed)
            return true;
        bool busy = false;
        for (widget::Widget* w : {d.root.get(), d.overlay.get()}) {
            if (w != nullptr && (w->has_pending_work() || w->needs_animation_frame()))
                busy = true;
        }
        if (busy) {
            d.sync();
            paint_now();
        } else if (d.frame_pending || (d.root && d.root->needs_redraw())) {
            paint_now();
        } else {
            return true;
        }
        if (t.elapsed() >= timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

void Host::close() {
    impl_->close();
    if (impl_->window)
        impl_->window->hide();
}

void Host::close_window() {
    QMetaObject::invokeMethod(
        impl_->receiver.get(),
        [impl = impl_.get()] {
            if (impl->closed)
                return;
            impl->close_granted = true;
            // Through the window, so its close event ends the loop as a user's close does; a
            // window that was never shown gets no event and is closed here.
            if (impl->window)
                impl->window->close();
            if (!impl->closed)
                impl->self->close();
        },
        Qt::QueuedConnection);
}

bool Host::closed() const {
    return impl_->closed;
}

// Renders the current state to an image of its own, so it works for a window that is not on
// screen. It syncs and lays out first, because the last painted frame may be out of date.
bool Host::capture_png(const std::filesystem::path& path, std::string& error) {
    Impl& d = *impl_;
    if (d.closed || !d.root) {
        error = "the window is closed";
        return false;
    }
    d.sync_if_changed();
    d.prepare_frame();
    double s = d.scale();
    // The image has physical size, 1200 by 900 for an 800 by 600 window at scale 1.5; the pixel
    // ratio set below lets drawing stay in logical coordinates.
    QImage img(static_cast<int>(d.width * s), static_cast<int>(d.height * s),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(s);
    img.fill(Qt::transparent);
    d.render(img);
    ++d.frames;
    if (!img.save(QString::fromStdString(path.string()), "PNG")) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

WakeHandle Host::wake_handle() const {
    return WakeHandle(impl_->wake);
}
std::uint64_t Host::frames_painted() const {
    return impl_->frames;
}

// The hook runs for hosts created from now on; an existing host does not get it.
void on_host_created(std::function<void(Host&)> hook) {
    created_hooks().push_back(std::move(hook));
}

Host* current() {
    return g_current;
}

}  // namespace velm_ui::host
