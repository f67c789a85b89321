// Drawing of the code editor: its ground and focus ring, then only the visible blocks, each from
// its cached line image unless its layout, its part of the selection or the look changed, then
// the caret on top.
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ui/scene.h"
#include "ui/theme.h"
#include "ui/widgets/code_editor.h"
#include "ui/widgets/line_cache.h"
#include "ui/widgets/qt_color.h"
#include "ui/widgets/sql_highlighter.h"
#include "ui/widgets/text_model.h"

namespace velm_ui::widget::code_editor {

namespace {

constexpr double k_pad_x = 8;
constexpr double k_pad_y = 6;
// Lines are clipped this far inside the ground, clear of its rounded corners.
constexpr double k_clip_y = 3;

// Folds one value into a running hash by xor, then multiply. Unsigned overflow wraps, and the
// order of calls matters: the same values mixed in another order give another hash.
std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    return (h ^ v) * 0x100000001b3ull;
}

// Packs the four channels into the low 32 bits, red highest and alpha lowest, so a change in alpha
// alone still changes the hash. Channels 1, 2, 3 and 255 give 0x010203ff.
std::uint64_t colour_bits(paint::Color c) {
    return (std::uint64_t{c.r()} << 24) | (std::uint64_t{c.g()} << 16) |
           (std::uint64_t{c.b()} << 8) | c.a();
}

// The ground and its ring as straight bands plus small corner pieces: an antialiased path the
// size of the whole editor costs more than the rest of a keystroke's frame.
// Rows [skip_y0, skip_y1) between x0 + 1 and x1 - 1 are left out: opaque line images cover them.
void fill_ground(QPainter& p, const Rect& r, double radius, const QColor& colour, double skip_y0,
                 double skip_y1) {
    const double w = r.width();
    const double top = r.y0 + radius;
    const double bottom = r.y1 - radius;
    // The skipped rows may only lie between the corner bands, and skip_y1 may not fall above
    // skip_y0, or a height below would turn negative. Passing 0, 0 for an editor lower in the
    // window collapses both to top, so nothing is skipped. The radius must be at most half the
    // height, since std::clamp needs top <= bottom.
    skip_y0 = std::clamp(skip_y0, top, bottom);
    skip_y1 = std::clamp(skip_y1, skip_y0, bottom);
    // Straight bands need no antialiasing; the ring covers their edges.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(r.x0, top, w, skip_y0 - top), colour);
    p.fillRect(QRectF(r.x0, skip_y1, w, bottom - skip_y1), colour);
    // The line images start one pixel in from the left and end one pixel before the right edge, so
    // beside the skipped rows these two columns still need ground.
    p.fillRect(QRectF(r.x0, skip_y0, 1, skip_y1 - skip_y0), colour);
    p.fillRect(QRectF(r.x1 - 1, skip_y0, 1, skip_y1 - skip_y0), colour);
    p.fillRect(QRectF(r.x0 + radius, r.y0, w - 2 * radius, radius), colour);
    p.fillRect(QRectF(r.x0 + radius, r.y1 - radius, w - 2 * radius, radius), colour);
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    const double d = 2 * radius;
    // Qt counts these angles in sixteenths of a degree, counterclockwise from three o'clock: a
    // start of 90 * 16 with a span of 90 * 16 is the top left quarter. Each box is two radii wide,
    // which puts its centre where the straight bands meet.
    p.drawPie(QRectF(r.x0, r.y0, d, d), 90 * 16, 90 * 16);
    p.drawPie(QRectF(r.x1 - d, r.y0, d, d), 0, 90 * 16);
    p.drawPie(QRectF(r.x0, r.y1 - d, d, d), 180 * 16, 90 * 16);
    p.drawPie(QRectF(r.x1 - d, r.y1 - d, d, d), 270 * 16, 90 * 16);
    p.restore();
}

// Paints a line of the given width that straddles r, half inside and half outside. The straight
// sides are plain fills, so just the four corner arcs pay for antialiasing.
void stroke_ring(QPainter& p, const Rect& r, double radius, double width, const QColor& colour) {
    // r is the line's centre path.
    const double half = width / 2;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(r.x0 + radius, r.y0 - half, r.width() - 2 * radius, width), colour);
    p.fillRect(QRectF(r.x0 + radius, r.y1 - half, r.width() - 2 * radius, width), colour);
    p.fillRect(QRectF(r.x0 - half, r.y0 + radius, width, r.height() - 2 * radius), colour);
    p.fillRect(QRectF(r.x1 - half, r.y0 + radius, width, r.height() - 2 * radius), colour);
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPen pen(colour, width);
    // A flat cap ends each arc where the straight band begins. QPen's default square cap would run
    // half a width further and overlap the band, which shows with a translucent colour.
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const double d = 2 * radius;
    p.drawArc(QRectF(r.x0, r.y0, d, d), 90 * 16, 90 * 16);
    p.drawArc(QRectF(r.x1 - d, r.y0, d, d), 0, 90 * 16);
    p.drawArc(QRectF(r.x0, r.y1 - d, d, d), 180 * 16, 90 * 16);
    p.drawArc(QRectF(r.x1 - d, r.y1 - d, d, d), 270 * 16, 90 * 16);
    p.restore();
}

QColor token_colour(SqlToken token, const SqlPalette& palette) {
    switch (token) {
        case SqlToken::Keyword:
            return palette.keyword;
        case SqlToken::String:
            return palette.string;
        case SqlToken::Number:
            return palette.number;
        case SqlToken::Comment:
            return palette.comment;
    }
    // Reached just for a value that has no case above.
    return palette.keyword;
}

// One block's text from its unformatted layout, each span's glyphs in its token colour, with the
// selection [s, e) (block-relative, -1 for none) behind it.
void paint_coloured(QPainter& p, QTextLayout& tl, int length, QPointF at,
                    const std::vector<SqlSpan>& spans, const SqlPalette& palette, const QColor& ink,
                    int s, int e, const QColor& selection) {
    if (s >= 0) {
        for (int i = 0; i < tl.lineCount(); ++i) {
            const QTextLine line = tl.lineAt(i);
            const int start = line.textStart();
            const int stop = start + line.textLength();
            // A wrapped block has several lines, so the selection is cut down to the part on this
            // one.
            const int a = std::max(s, start);
            const int b = std::min(e, stop);
            // A selected line break shows as a little width after the line's text.
            const bool past_end = i + 1 == tl.lineCount() && e > length;
            // With length 5 and the selection [5, 6), only the line break is selected: a and b are
            // both 5, yet past_end holds, so the line is kept and gets a strip 4 wide after its
            // text. An empty block with [0, 1) gets its strip the same way.
            if (a >= b && !(past_end && a <= stop)) {
                continue;
            }
            const double x0 = line.cursorToX(a);
            double x1 = line.cursorToX(std::max(a, b));
            if (past_end) {
                x1 += 4;
            }
            p.fillRect(QRectF(at.x() + x0, at.y() + line.y(), x1 - x0, line.height()), selection);
        }
    }
    auto draw_range = [&](int from, int count, const QColor& colour) {
        // Adjacent spans leave a gap of zero. A negative count must not get through either,
        // because glyphRuns takes a negative length as the rest of the string.
        if (count <= 0) {
            return;
        }
        p.setPen(colour);
        // Glyph runs carry positions relative to the whole layout, not to the range asked for, so
        // each is drawn at the same origin.
        for (const QGlyphRun& run : tl.glyphRuns(from, count)) {
            p.drawGlyphRun(at, run);
        }
    };
    int pos = 0;
    // The spans must come in ascending order, as pos only tracks the end of the last one. With
    // length 10 and one span at 0 of length 6, the gap before it is empty, characters 0 to 5 take
    // the token colour and the last four are drawn in ink.
    for (const SqlSpan& span : spans) {
        draw_range(pos, span.start - pos, ink);
        draw_range(span.start, span.length, token_colour(span.token, palette));
        pos = span.start + span.length;
    }
    draw_range(pos, length - pos, ink);
}

}  // namespace

void CodeEditor::draw(DrawCtx& ctx) {
    draw_embedded(ctx.scene, ctx.text, ctx.theme);
}

void CodeEditor::draw_embedded(Scene& scene, text_render::TextRenderer& text,
                               const theme::Theme& theme) {
    (void)text;
    // Cleared before the test for an empty rectangle, so an editor without area does not keep
    // asking for frames.
    redraw_ = false;
    if (rect_.is_empty()) {
        return;
    }
    // At most half the shorter side, so opposite corners cannot overlap: an editor 10 high gets a
    // radius of 5.
    const double radius = std::min(std::min(rect_.width(), rect_.height()) / 2, 6.0);
    QPainter& p = scene.painter();
    const SqlPalette palette = sql_palette(theme);

    const double dpr = p.device() != nullptr ? p.device()->devicePixelRatioF() : 1.0;
    const double image_x = rect_.x0 + 1;
    const double image_width = std::max(rect_.width() - 2, 1.0);
    // Hashes what the line images depend on besides their own layout and selection. A change
    // raises the epoch, and each image with an older epoch is repainted when its block is next
    // shown. Any new input to line painting must be mixed in here too, or old images stay on
    // screen.
    std::uint64_t look = 0xcbf29ce484222325ull;
    for (paint::Color c : {theme.field, theme.text, theme.control, theme.colors.accent_a,
                           theme.colors.accent_d, theme.text_muted}) {
        look = mix(look, colour_bits(c));
    }
    // Width counts in quarter pixels and the pixel ratio in hundredths (1.25 becomes 125), so tiny
    // rounding differences do not throw the images away.
    look = mix(look, static_cast<std::uint64_t>(std::lround(image_width * 4)));
    look = mix(look, static_cast<std::uint64_t>(std::lround(dpr * 100)));
    // Focus belongs to the look because it sets the selection's alpha, which is painted into the
    // images.
    look = mix(look, focused_ ? 1 : 2);
    if (look != cache_->look) {
        cache_->look = look;
        ++cache_->epoch;
    }

    BlockLayout& layout = model_->layout();
    p.save();
    p.setClipRect(QRectF(rect_.x0 + 1, rect_.y0 + k_clip_y, image_width,
                         std::max(rect_.height() - 2 * k_clip_y, 0.0)),
                  Qt::IntersectClip);

    // origin_y is where layout row 0 falls in the window, while view_top and view_bottom are in
    // layout coordinates. Scrolled by 100 in an editor 200 high, the view runs from 94 to 300.
    const double origin_y = rect_.y0 + k_pad_y - scroll_y_;
    const double view_top = scroll_y_ - k_pad_y;
    const double view_bottom = scroll_y_ + rect_.height();
    const int sel_start = model_->selection_start();
    const int sel_end = model_->selection_end();
    QColor selection = to_qcolor(theme.control);
    selection.setAlpha(focused_ ? 70 : 40);
    const QColor ground = to_qcolor(theme.field);
    const QColor ink = to_qcolor(theme.text);
    // Decides three things that must agree: the image format, whether lines are copied or blended,
    // and whether the ground is painted before or after them.
    const bool opaque = theme.field.a() == 255;

    if (!opaque) {
        // Translucent lines need the ground under them.
        fill_ground(p, rect_, radius, ground, 0, 0);
    }
    std::vector<QTextBlock> shown;
    for (QTextBlock b = layout.block_at_y(std::max(view_top, 0.0)); b.isValid(); b = b.next()) {
        const double top = layout.block_top(b.blockNumber());
        if (top > view_bottom) {
            break;
        }
        // Asked for before the generation and the height are read, so that both describe the
        // layout about to be painted.
        QTextLayout* tl = layout.ensure_layout(b);
        const int block_start = b.position();
        const int block_end = block_start + b.length();
        int s = -1;
        int e = -1;
        // Both ranges are half open, and b.length() counts the line break. For a block at 10 of
        // length 6 and a selection from 12 to 20, s is 2 and e is 6, one past the five characters,
        // which marks the break as selected.
        if (sel_start != sel_end && sel_start < block_end && sel_end > block_start) {
            s = std::max(sel_start, block_start) - block_start;
            e = std::min(sel_end, block_end) - block_start;
        }
        const bool composing = !model_->preedit().isEmpty() && b.contains(model_->caret());
        BlockData* line = block_data(b);
        const std::uint64_t generation = layout.layout_generation(b.blockNumber());
        // An image is reused only if all its stored keys still match; a block with input method
        // text in progress is repainted each frame. As s and e are relative to the block,
        // extending a selection repaints just the blocks whose own part changed.
        if (composing || line->image.isNull() || line->generation != generation ||
            line->epoch != cache_->epoch || line->selection_start != s ||
            line->selection_end != e) {
            const double height = std::max(layout.block_height(b.blockNumber()), 1.0);
            // Sized in device pixels and rounded up, so no fraction is cut off: 100.5 wide at a
            // ratio of 1.5 is 150.75, hence 151. Setting the ratio afterwards lets the painter
            // below work in logical units.
            line->image =
                QImage(static_cast<int>(std::ceil(image_width * dpr)),
                       static_cast<int>(std::ceil(height * dpr)),
                       opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
            line->image.setDevicePixelRatio(dpr);
            line->image.fill(opaque ? ground : QColor(Qt::transparent));
            QPainter ip(&line->image);
            // The image begins one pixel inside the editor, so 7 here puts the text at 8 from the
            // edge, the same place the caret is computed from.
            const QPointF at(k_pad_x - 1, 0);
            // Token colours need spans from a finished scan. Until then, and while composing, Qt
            // draws the layout in plain ink with the selection and underline as extra formats.
            if (highlighter_ && line->scanned && !composing) {
                paint_coloured(ip, *tl, b.length() - 1, at, line->spans, palette, ink, s, e,
                               selection);
            } else {
                QList<QTextLayout::FormatRange> extra;
                if (s >= 0) {
                    QTextLayout::FormatRange r;
                    r.start = s;
                    r.length = e - s;
                    r.format.setBackground(selection);
                    extra.push_back(r);
                }
                if (composing) {
                    QTextLayout::FormatRange r;
                    r.start = model_->caret() - block_start;
                    r.length = static_cast<int>(model_->preedit().size());
                    r.format.setFontUnderline(true);
                    extra.push_back(r);
                }
                ip.setPen(ink);
                tl->draw(&ip, at, extra);
            }
            ip.end();
            line->generation = generation;
            line->epoch = cache_->epoch;
            line->selection_start = s;
            line->selection_end = e;
        }
        // An opaque line replaces what is under it: a straight copy instead of a blend.
        p.setCompositionMode(opaque ? QPainter::CompositionMode_Source
                                    : QPainter::CompositionMode_SourceOver);
        // Rounded to a whole device pixel so the image's rows are not resampled: at a ratio of
        // 1.5, 10.5 becomes 16 device pixels, about 10.67.
        p.drawImage(QPointF(image_x, std::round((origin_y + top) * dpr) / dpr), line->image);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        shown.push_back(b);

        // The caret goes straight to the window and not into the image, so moving it leaves the
        // cached lines valid.
        if (focused_ && b.contains(model_->caret())) {
            int rel = model_->caret() - block_start;
            if (composing) {
                rel += model_->preedit_cursor();
            }
            QTextLine text_line = tl->lineForTextPosition(rel);
            // If no line claims the position, the caret falls back to the block's last line.
            if (!text_line.isValid() && tl->lineCount() > 0) {
                text_line = tl->lineAt(tl->lineCount() - 1);
            }
            if (text_line.isValid()) {
                const double x = rect_.x0 + k_pad_x + text_line.cursorToX(rel);
                const double y = origin_y + top + text_line.y();
                p.fillRect(QRectF(x, y, 1.5, text_line.height()), ink);
            }
        }
    }
    p.restore();

    // The ground around the lines, then the ring over the edge.
    double covered_y0 = 0;
    double covered_y1 = 0;
    if (!shown.empty() && opaque) {
        const double clip_y0 = rect_.y0 + k_clip_y;
        const double clip_y1 = rect_.y1 - k_clip_y;
        const int first_n = shown.front().blockNumber();
        const int last_n = shown.back().blockNumber();
        // The top uses the same rounding as the images. The bottom is rounded down, so a device
        // row that the last line covers only in part still gets ground.
        covered_y0 =
            std::max(clip_y0, std::round((origin_y + layout.block_top(first_n)) * dpr) / dpr);
        covered_y1 = std::min(
            clip_y1,
            std::floor((origin_y + layout.block_top(last_n) + layout.block_height(last_n)) * dpr) /
                dpr);
    }
    if (opaque) {
        fill_ground(p, rect_, radius, ground, covered_y0, std::max(covered_y0, covered_y1));
    }
    if (focused_) {
        // The inset is half the line width, which puts the ring's outer edge exactly on the
        // rectangle; the radius shrinks by the same amount to stay concentric.
        stroke_ring(p, rect_.inset(0.75), std::max(radius - 0.75, 0.0), 1.5,
                    to_qcolor(theme.focus));
    } else {
        stroke_ring(p, rect_.inset(0.5), std::max(radius - 0.5, 0.0), 1.0,
                    to_qcolor(surface::edge_on(theme.field)));
    }

    // Blocks that scrolled out give their images back, so memory follows the view, not the text.
    const int first = shown.empty() ? 0 : shown.front().blockNumber();
    // With nothing shown, 0 and -1 form an empty range: each block number is above -1, so all
    // cached images are released.
    const int last = shown.empty() ? -1 : shown.back().blockNumber();
    for (QTextBlock& old : cache_->cached) {
        // A block deleted since the last frame is no longer valid and is passed over.
        if (old.isValid() && (old.blockNumber() < first || old.blockNumber() > last)) {
            if (auto* data = static_cast<BlockData*>(old.userData())) {
                data->image = QImage();
            }
        }
    }
    // Must come after the loop above, which still needs the previous frame's list.
    cache_->cached = std::move(shown);
}

}  // namespace velm_ui::widget::code_editor
