// Small text helpers shared by the text widgets.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace velm_ui::widget {

inline QString qstr(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string utf8(const QString& s) {
    return s.toStdString();
}

// The one span that turns `from` into `to`: the part between their longest common prefix and
// suffix, never splitting a surrogate pair.
struct TextDiff {
    int pos = 0;
    int remove = 0;
    QString insert;
    bool empty() const { return remove == 0 && insert.isEmpty(); }
};
TextDiff diff_texts(const QString& from, const QString& to);

// Byte offset in the UTF-8 form of `text` of the UTF-16 offset `pos`.
std::size_t utf8_offset(QStringView text, int pos);

}  // namespace velm_ui::widget
