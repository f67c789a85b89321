/*
 * Finds the single replaced span between two strings, and converts UTF-16 positions to UTF-8 byte
 * offsets.
 */
#include "ui/widgets/text_util.h"

#include <algorithm>

namespace velm_ui::widget {

TextDiff diff_texts(const QString& from, const QString& to) {
    const qsizetype limit = std::min(from.size(), to.size());
    qsizetype prefix = 0;
    while (prefix < limit && from[prefix] == to[prefix]) {
        ++prefix;
    }
    // Two emoji may share a high surrogate and differ in the low one; stepping back replaces the
    // whole pair, giving remove 2 rather than 1.
    if (prefix > 0 && prefix < limit + 1 && from[prefix - 1].isHighSurrogate()) {
        --prefix;
    }
    qsizetype suffix = 0;
    // The suffix may not overlap the prefix: "aa" to "aaa" has prefix 2 and suffix 0, so one "a"
    // is inserted at 2.
    while (suffix < limit - prefix &&
           from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix]) {
        ++suffix;
    }
    if (suffix > 0 && from[from.size() - suffix].isLowSurrogate()) {
        --suffix;
    }
    TextDiff d;
    d.pos = static_cast<int>(prefix);
    d.remove = static_cast<int>(from.size() - prefix - suffix);
    d.insert = to.mid(prefix, to.size() - prefix - suffix);
    return d;
}

std::size_t utf8_offset(QStringView text, int pos) {
    std::size_t bytes = 0;
    const qsizetype end = std::min<qsizetype>(pos, text.size());
    for (qsizetype i = 0; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            // A pair takes four bytes, counted in full even if pos falls between its halves. A
            // lone surrogate counts as three.
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

}  // namespace velm_ui::widget
