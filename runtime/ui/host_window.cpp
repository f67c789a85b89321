/*
 * Routes the window's Qt events to the sink: input-method queries are answered one query bit at a
 * time, other events are offered to it first, and QWindow handles what it declines, or everything
 * once the sink is detached.
 */
#include "ui/host_window.h"

#include <QAccessible>
#include <QBackingStore>
#include <QInputMethodQueryEvent>

namespace velm_ui::host {

HostWindow::HostWindow(WindowSink* sink) : sink_(sink), backing_(new QBackingStore(this)) {
    setSurfaceType(QSurface::RasterSurface);
}

HostWindow::~HostWindow() {
    // Runs before the QWindow base is torn down, so the backing store goes while its window still
    // exists.
    delete backing_;
}

QAccessibleInterface* HostWindow::accessibleRoot() const {
    return QAccessible::queryAccessibleInterface(const_cast<HostWindow*>(this));
}

bool HostWindow::event(QEvent* e) {
    if (sink_ == nullptr)
        return QWindow::event(e);
    if (e->type() == QEvent::InputMethodQuery) {
        auto* q = static_cast<QInputMethodQueryEvent*>(e);
        for (int bit = 0; bit < 32; ++bit) {
            auto query = static_cast<Qt::InputMethodQuery>(1u << bit);
            if (q->queries() & query)
                q->setValue(query, sink_->on_im_query(query));
        }
        q->accept();
        return true;
    }
    if (sink_->on_qt_event(e)) {
        e->accept();
        return true;
    }
    return QWindow::event(e);
}

}  // namespace velm_ui::host
