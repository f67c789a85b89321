/*
 * Copies text both to Qt's clipboard and to a string held in the process. Reading prefers Qt's
 * clipboard and falls back to that string when Qt is unavailable or has no text to give.
 */
#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace velm_ui::clipboard {

namespace {
// Platforms without a clipboard (offscreen) still copy and paste within the process.
std::string& local_copy() {
    static std::string text;
    return text;
}
}  // namespace

void set_text(std::string_view text) {
    // Stored before the checks, so copying works even without an application object.
    local_copy() = std::string(text);
    if (QGuiApplication::instance() != nullptr) {
        if (QClipboard* c = QGuiApplication::clipboard()) {
            c->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        }
    }
}

std::string text() {
    if (QGuiApplication::instance() != nullptr) {
        if (QClipboard* c = QGuiApplication::clipboard()) {
            QString t = c->text();
            if (!t.isNull() && !t.isEmpty())
                return t.toStdString();
        }
    }
    return local_copy();
}

}  // namespace velm_ui::clipboard
