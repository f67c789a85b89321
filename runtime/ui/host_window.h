// The Qt window of the host (internal). It forwards every Qt event it gets to its sink and
// answers input-method queries through it; it holds no toolkit state of its own.
#pragma once

#include <QWindow>

class QAccessibleInterface;
class QBackingStore;

namespace velm_ui::host {

class WindowSink {
  public:
    virtual ~WindowSink() = default;
    // Returns whether the event was handled (Qt's accepted flag).
    virtual bool on_qt_event(QEvent* e) = 0;
    virtual QVariant on_im_query(Qt::InputMethodQuery q) = 0;
};

class HostWindow : public QWindow {
  public:
    explicit HostWindow(WindowSink* sink);
    ~HostWindow() override;
    QBackingStore& backing_store() { return *backing_; }
    void detach_sink() { sink_ = nullptr; }
    // How QAccessibleApplication finds a window's tree; QWindow's own answer is none.
    QAccessibleInterface* accessibleRoot() const override;

  protected:
    bool event(QEvent* e) override;

  private:
    WindowSink* sink_;
    QBackingStore* backing_;
};

}  // namespace velm_ui::host
