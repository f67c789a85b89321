/*
 * Tracks a height, a laid-out flag and a generation number for every text block, and builds a
 * block's real QTextLayout when a query or a paint needs it. Heights begin as estimates from the
 * character count and are replaced by measured ones in ensure_layout. Block positions come from
 * tops_, a running sum of heights that queries extend on demand. The const queries share this
 * mutable state, so hit testing or asking for a caret rectangle can lay a block out and change its
 * entry. Edits reach the class through documentChanged, which replaces the entries of the touched
 * blocks, while a new font or wrapping mode rebuilds them all.
 */
#include "ui/widgets/block_layout.h"

#include "ui/widgets/font.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace velm_ui::widget {

namespace {
// Wide enough for any line a person keeps unwrapped, small enough for QFixed's 26.6 range.
constexpr double k_unwrapped_width = 1.0e6;
}  // namespace

BlockLayout::BlockLayout(QTextDocument* doc) : QAbstractTextDocumentLayout(doc) {
    setPaintDevice(metrics_device());
    set_font(doc->defaultFont());
}

void BlockLayout::set_font(const QFont& font) {
    font_ = font;
    document()->setDefaultFont(font);
    QFontMetricsF metrics(font, metrics_device());
    // One M stands for the advance of every character, which is exact in a monospace font. The
    // floor of 1 keeps the width positive.
    char_width_ = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('M')));
    // The height a laid-out line will have, so estimates and real layouts agree.
    QTextLayout probe(QStringLiteral("Ag"), font, metrics_device());
    probe.beginLayout();
    QTextLine line = probe.createLine();
    line.setLeadingIncluded(true);
    probe.endLayout();
    line_height_ = line.isValid() ? line.height() : metrics.height();
    has_laid_out_ = false;
    // Has to come last, because estimate() reads the char_width_ and line_height_ worked out
    // above.
    reset_all();
}

void BlockLayout::set_wrap_width(double width) {
    if (std::abs(width - wrap_width_) < 0.01) {
        return;
    }
    wrap_width_ = width;
    // Unwrapped lines do not depend on the width, so the new value is just stored; set_wrapping
    // resets the entries when wrapping comes back.
    if (wrapping_) {
        reset_all();
    }
}

void BlockLayout::set_wrapping(bool on) {
    if (on == wrapping_) {
        return;
    }
    wrapping_ = on;
    reset_all();
}

double BlockLayout::estimate(const QTextBlock& block) const {
    if (!wrapping_ || wrap_width_ <= 0) {
        return line_height_;
    }
    // block.length() counts the block separator, hence the -1. With 8 px characters and a wrap
    // width of 400, 120 characters make 960 px, and 2.4 rounds up to 3 lines. An empty block still
    // counts as one line.
    const double width = (block.length() - 1) * char_width_;
    const double lines = std::max(1.0, std::ceil(width / wrap_width_));
    return lines * line_height_;
}

void BlockLayout::reset_all() {
    const QTextDocument* doc = document();
    entries_.assign(static_cast<size_t>(doc->blockCount()), Entry{});
    size_t i = 0;
    for (QTextBlock b = doc->begin(); b.isValid() && i < entries_.size(); b = b.next(), ++i) {
        entries_[i].height = static_cast<float>(estimate(b));
    }
    tops_.assign(entries_.size() + 1, 0.0);
    // Only tops_[0], the 0 the sum starts from, is known here; the other slots are placeholders
    // until extend_tops fills them.
    tops_valid_ = 1;
    laid_out_count_ = 0;
}

void BlockLayout::invalidate_tops_from(int block_number) const {
    // tops_[block_number] stays right: only blocks at or after it changed.
    tops_valid_ = std::min(tops_valid_, std::max(block_number + 1, 1));
}

void BlockLayout::extend_tops(int upto) const {
    upto = std::min(upto, static_cast<int>(entries_.size()));
    for (int i = tops_valid_; i <= upto; ++i) {
        tops_[static_cast<size_t>(i)] =
            tops_[static_cast<size_t>(i - 1)] + entries_[static_cast<size_t>(i - 1)].height;
    }
    // A request for less than is already valid must not shorten the valid range.
    tops_valid_ = std::max(tops_valid_, upto + 1);
}

void BlockLayout::documentChanged(int from, int chars_removed, int chars_added) {
    (void)chars_removed;
    const QTextDocument* doc = document();
    const int count = doc->blockCount();
    const int old_count = static_cast<int>(entries_.size());
    if (old_count == 0) {
        reset_all();
        return;
    }
    // Both ends are looked up in the document as it is after the edit, so first and last are new
    // block numbers; the matching old range has to be derived from them.
    QTextBlock first_block = doc->findBlock(from);
    QTextBlock last_block = doc->findBlock(from + chars_added);
    const int first = first_block.isValid() ? first_block.blockNumber() : count - 1;
    const int last = last_block.isValid() ? last_block.blockNumber() : count - 1;
    // Blocks after the edit shift by the change in block count. Splitting block 5 gives first 5,
    // last 6 and one block more, so old_last is 5 and one old entry becomes two. Joining blocks 5
    // and 6 gives last 5 and old_last 6, so two entries become one.
    const int old_last = last - (count - old_count);
    // If the derived range does not fit the old entries, everything is rebuilt. old_last == first
    // - 1 is allowed: it is an empty old range, meaning pure insertion.
    if (first < 0 || last < first || old_last < first - 1 || old_last >= old_count) {
        reset_all();
        return;
    }
    // The flags must be counted before the entries are overwritten, or laid_out_count_ would keep
    // blocks that are gone.
    for (int i = first; i <= old_last; ++i) {
        if (entries_[static_cast<size_t>(i)].laid_out) {
            --laid_out_count_;
        }
    }
    // Most calls (typing, the highlighter marking what it coloured) keep the block count: reset
    // those entries in place rather than shifting the whole vector once per block.
    if (old_last == last) {
        std::fill(entries_.begin() + first, entries_.begin() + last + 1, Entry{});
    } else {
        entries_.erase(entries_.begin() + first, entries_.begin() + old_last + 1);
        entries_.insert(entries_.begin() + first, static_cast<size_t>(last - first + 1), Entry{});
    }
    QTextBlock b = doc->findBlockByNumber(first);
    for (int i = first; i <= last && b.isValid(); ++i, b = b.next()) {
        entries_[static_cast<size_t>(i)].height = static_cast<float>(estimate(b));
    }
    // tops_ keeps one slot more than entries_. Slots after `first` hold outdated values until
    // extend_tops computes them again.
    tops_.resize(entries_.size() + 1);
    invalidate_tops_from(first);
}

QTextLayout* BlockLayout::ensure_layout(const QTextBlock& block) const {
    QTextLayout* tl = block.layout();
    const int n = block.blockNumber();
    if (n < 0 || n >= static_cast<int>(entries_.size())) {
        return tl;
    }
    Entry& e = entries_[static_cast<size_t>(n)];
    // The flag lives here but the lines live in the block's own QTextLayout, so both must agree
    // before the old layout is reused.
    if (e.laid_out && tl->lineCount() > 0) {
        return tl;
    }
    QTextOption option = document()->defaultTextOption();
    const bool wrap = wrapping_ && wrap_width_ > 0;
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(4 * char_width_);
    tl->setTextOption(option);
    tl->setCacheEnabled(true);
    double height = 0;
    tl->beginLayout();
    for (;;) {
        QTextLine line = tl->createLine();
        if (!line.isValid()) {
            break;
        }
        // Set as on the probe line in set_font, so that a one-line block in that font measures
        // what estimate() predicted.
        line.setLeadingIncluded(true);
        if (wrap) {
            line.setLineWidth(wrap_width_);
        } else {
            line.setLineWidth(k_unwrapped_width);
        }
        // Lines are stacked from y 0 of their own block; callers add block_top to get layout
        // coordinates.
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    tl->endLayout();
    if (height <= 0) {
        height = line_height_;
    }
    // An entry can still be flagged when its layout has lost its lines, and counting it again
    // would push laid_out_count_ too high.
    if (!e.laid_out) {
        ++laid_out_count_;
    }
    e.laid_out = true;
    // reset_all does not rewind this counter, so a block laid out after a reset cannot repeat a
    // number that a view has cached.
    e.generation = next_generation_++;
    has_laid_out_ = true;
    if (static_cast<float>(height) != e.height) {
        e.height = static_cast<float>(height);
        invalidate_tops_from(n + 1);
    }
    return tl;
}

void BlockLayout::invalidate(const QTextBlock& block) {
    const int n = block.blockNumber();
    if (n >= 0 && n < static_cast<int>(entries_.size())) {
        Entry& e = entries_[static_cast<size_t>(n)];
        if (e.laid_out) {
            --laid_out_count_;
        }
        // The old height stays in the entry, so the positions of other blocks hold still until the
        // block is laid out again.
        e.laid_out = false;
    }
}

std::uint64_t BlockLayout::layout_generation(int block_number) const {
    if (block_number < 0 || block_number >= static_cast<int>(entries_.size())) {
        return 0;
    }
    const Entry& e = entries_[static_cast<size_t>(block_number)];
    // 0 means there is no current layout; it cannot clash with a real number because the counter
    // starts at 1.
    return e.laid_out ? e.generation : 0;
}

double BlockLayout::content_height() const {
    extend_tops(static_cast<int>(entries_.size()));
    return tops_[entries_.size()];
}

double BlockLayout::block_top(int block_number) const {
    // The block count itself is accepted as an index and gives the slot after the last block's
    // top.
    block_number = std::clamp(block_number, 0, static_cast<int>(entries_.size()));
    extend_tops(block_number);
    return tops_[static_cast<size_t>(block_number)];
}

double BlockLayout::block_height(int block_number) const {
    if (block_number < 0 || block_number >= static_cast<int>(entries_.size())) {
        return 0;
    }
    return entries_[static_cast<size_t>(block_number)].height;
}

QTextBlock BlockLayout::block_at_y(double y) const {
    const int count = static_cast<int>(entries_.size());
    extend_tops(count);
    auto end = tops_.begin() + count;
    // Finds the first top greater than y and steps back one. With tops 0, 16 and 48, y = 20 stops
    // at 48 and gives block 1. A y above the text gives -1, which the clamp turns into block 0.
    auto it = std::upper_bound(tops_.begin(), end, y);
    int n = static_cast<int>(it - tops_.begin()) - 1;
    n = std::clamp(n, 0, std::max(count - 1, 0));
    return document()->findBlockByNumber(n);
}

int BlockLayout::position_at(QPointF point) const {
    QTextBlock block = block_at_y(point.y());
    if (!block.isValid()) {
        return 0;
    }
    QTextLayout* tl = ensure_layout(block);
    // Laying out may have moved this block's height; the top is still right.
    const double local_y = point.y() - block_top(block.blockNumber());
    if (tl->lineCount() == 0) {
        return block.position();
    }
    // Starting from the last line means that a point below every line still lands on one.
    QTextLine line = tl->lineAt(tl->lineCount() - 1);
    for (int i = 0; i < tl->lineCount(); ++i) {
        QTextLine candidate = tl->lineAt(i);
        if (local_y < candidate.y() + candidate.height()) {
            line = candidate;
            break;
        }
    }
    int rel = line.xToCursor(point.x(), QTextLine::CursorBetweenCharacters);
    // A wrapped line's last cursor position belongs to the next line; stay on this one.
    if (line.lineNumber() + 1 < tl->lineCount() && rel >= line.textStart() + line.textLength() &&
        line.textLength() > 0) {
        // On a wrapped line starting at 0 with 10 characters, 10 becomes 9. The block's last line
        // is exempt, so its end can be reached.
        rel = line.textStart() + line.textLength() - 1;
    }
    return block.position() + rel;
}

QRectF BlockLayout::caret_rect(int position) const {
    QTextBlock block = document()->findBlock(position);
    if (!block.isValid()) {
        block = document()->lastBlock();
        // A position outside the document becomes the end of the last block, just before its
        // separator.
        position = block.position() + block.length() - 1;
    }
    QTextLayout* tl = ensure_layout(block);
    const double top = block_top(block.blockNumber());
    const int rel = position - block.position();
    QTextLine line = tl->lineForTextPosition(rel);
    if (!line.isValid()) {
        if (tl->lineCount() == 0) {
            return QRectF(0, top, 1, line_height_);
        }
        line = tl->lineAt(tl->lineCount() - 1);
    }
    const double x = line.cursorToX(rel);
    return QRectF(x, top + line.y(), 1, line.height());
}

void BlockLayout::draw(QPainter* painter, const PaintContext& context) {
    const QRectF clip = context.clip.isValid() ? context.clip : QRectF(0, 0, 1e9, content_height());
    // Starts at the block under the clip's top edge and stops at the first one that begins below
    // the clip, so painting does not lay out the rest of the text.
    for (QTextBlock b = block_at_y(clip.top()); b.isValid(); b = b.next()) {
        const double top = block_top(b.blockNumber());
        if (top > clip.bottom()) {
            break;
        }
        QTextLayout* tl = ensure_layout(b);
        painter->setPen(context.palette.text().color());
        tl->draw(painter, QPointF(0, top));
    }
}

int BlockLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    (void)accuracy;
    return position_at(point);
}

QSizeF BlockLayout::documentSize() const {
    return QSizeF(std::max(wrap_width_, 0.0), content_height());
}

QRectF BlockLayout::frameBoundingRect(QTextFrame* frame) const {
    (void)frame;
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF BlockLayout::blockBoundingRect(const QTextBlock& block) const {
    if (!block.isValid()) {
        return QRectF();
    }
    // Laying out first makes block_height return the measured height instead of an estimate, so
    // asking for this rectangle can cost a layout pass.
    ensure_layout(block);
    const int n = block.blockNumber();
    return QRectF(0, block_top(n), std::max(wrap_width_, 0.0), block_height(n));
}

}  // namespace velm_ui::widget
