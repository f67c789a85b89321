// Drawing of the code editor: its ground and focus ring, the visible blocks only, the selection,
// the composition underline and the caret.
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>

#include "ui/scene.h"
#include "ui/theme.h"
#include "ui/widgets/code_editor.h"
#include "ui/widgets/qt_color.h"
#include "ui/widgets/sql_highlighter.h"
#include "ui/widgets/text_model.h"

namespace velm_ui::widget::code_editor {

namespace {

constexpr double k_pad_x = 8;
constexpr double k_pad_y = 6;

}  // namespace

void CodeEditor::draw(DrawCtx& ctx) {
    draw_embedded(ctx.scene, ctx.text, ctx.theme);
}

void CodeEditor::draw_embedded(Scene& scene, text_render::TextRenderer& text,
                               const theme::Theme& theme) {
    (void)text;
    redraw_ = false;
    if (rect_.is_empty()) {
        return;
    }
    const double radius = std::min(std::min(rect_.width(), rect_.height()) / 2, 6.0);
    scene.fill_rounded_rect(rect_, radius, theme.field);
    if (focused_) {
        scene.stroke_rounded_rect(rect_.inset(0.75), radius, 1.5, theme.focus);
    } else {
        surface::edge_outline(scene, rect_, radius, theme.border);
    }
    if (highlighter_) {
        highlighter_->set_palette(
            SqlPalette{to_qcolor(theme.control), to_qcolor(theme.colors.accent_a),
                       to_qcolor(theme.colors.accent_d), to_qcolor(theme.text_muted)});
    }

    BlockLayout& layout = model_->layout();
    QPainter& p = scene.painter();
    p.save();
    const Rect inner = rect_.inset(1);
    p.setClipRect(QRectF(inner.x0, inner.y0, inner.width(), inner.height()), Qt::IntersectClip);
    p.setPen(to_qcolor(theme.text));

    const double origin_x = rect_.x0 + k_pad_x;
    const double origin_y = rect_.y0 + k_pad_y - scroll_y_;
    const double view_top = scroll_y_ - k_pad_y;
    const double view_bottom = scroll_y_ + rect_.height();
    const int sel_start = model_->selection_start();
    const int sel_end = model_->selection_end();
    QColor selection = to_qcolor(theme.control);
    selection.setAlpha(focused_ ? 70 : 40);

    for (QTextBlock b = layout.block_at_y(std::max(view_top, 0.0)); b.isValid(); b = b.next()) {
        const double top = layout.block_top(b.blockNumber());
        if (top > view_bottom) {
            break;
        }
        QTextLayout* tl = layout.ensure_layout(b);
        QList<QTextLayout::FormatRange> extra;
        const int block_start = b.position();
        const int block_end = block_start + b.length();
        if (sel_start != sel_end && sel_start < block_end && sel_end > block_start) {
            QTextLayout::FormatRange r;
            r.start = std::max(sel_start, block_start) - block_start;
            r.length = std::min(sel_end, block_end) - block_start - r.start;
            r.format.setBackground(selection);
            // A selected line break shows as a little extra width at the line end.
            if (sel_end >= block_end) {
                r.format.setProperty(QTextFormat::FullWidthSelection, false);
            }
            extra.push_back(r);
        }
        if (!model_->preedit().isEmpty() && b.contains(model_->caret())) {
            QTextLayout::FormatRange r;
            r.start = model_->caret() - block_start;
            r.length = static_cast<int>(model_->preedit().size());
            r.format.setFontUnderline(true);
            extra.push_back(r);
        }
        tl->draw(&p, QPointF(origin_x, origin_y + top), extra);
        if (focused_ && b.contains(model_->caret())) {
            int rel = model_->caret() - block_start;
            if (!model_->preedit().isEmpty()) {
                rel += model_->preedit_cursor();
            }
            QTextLine line = tl->lineForTextPosition(rel);
            if (!line.isValid() && tl->lineCount() > 0) {
                line = tl->lineAt(tl->lineCount() - 1);
            }
            if (line.isValid()) {
                const double x = origin_x + line.cursorToX(rel);
                const double y = origin_y + top + line.y();
                p.fillRect(QRectF(x, y, 1.5, line.height()), to_qcolor(theme.text));
            }
        }
    }
    p.restore();
    drawn_revision_ = model_->revision();
}

}  // namespace velm_ui::widget::code_editor
