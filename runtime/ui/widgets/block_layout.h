// Document layout for the text widgets: one QTextLayout per block, laid out only when a block is
// needed (drawn, hit, or walked by the caret), with every other block's height estimated from the
// monospace advance. The y of each block comes from a prefix sum that is extended lazily from the
// first changed block, so a keystroke in a 10,000-line text re-lays one block, not the document.
#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QTextBlock>

#include <cstdint>
#include <vector>

namespace velm_ui::widget {

class BlockLayout final : public QAbstractTextDocumentLayout {
  public:
    explicit BlockLayout(QTextDocument* doc);

    // Wrap width in logical pixels; 0 or less lays every block out as one line.
    void set_wrap_width(double width);
    double wrap_width() const { return wrap_width_; }
    void set_wrapping(bool on);
    void set_font(const QFont& font);

    // Height of one line as QTextLine reports it for the current font.
    double line_height() const { return line_height_; }
    // Whether any block has actually been laid out since the font was set.
    bool has_laid_out() const { return has_laid_out_; }

    double content_height() const;
    double block_top(int block_number) const;
    double block_height(int block_number) const;
    // Lays the block out if its layout is stale and returns its QTextLayout.
    QTextLayout* ensure_layout(const QTextBlock& block) const;
    // Marks one block for a new layout (its preedit area or formats changed).
    void invalidate(const QTextBlock& block);
    // Block whose vertical span contains y (clamped to the first and last block).
    QTextBlock block_at_y(double y) const;
    // Document position nearest to the point, in layout coordinates (0,0 = top-left of text).
    int position_at(QPointF point) const;
    // Caret rectangle for a document position, in layout coordinates.
    QRectF caret_rect(int position) const;
    int laid_out_blocks() const { return laid_out_count_; }
    // Changes whenever the block is laid out anew, so views can cache what they drew of it.
    std::uint64_t layout_generation(int block_number) const;

    // QAbstractTextDocumentLayout
    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

  protected:
    void documentChanged(int from, int chars_removed, int chars_added) override;

  private:
    struct Entry {
        float height = 0;
        bool laid_out = false;
        std::uint64_t generation = 0;
    };

    double estimate(const QTextBlock& block) const;
    void invalidate_tops_from(int block_number) const;
    void extend_tops(int upto) const;
    void reset_all();

    double wrap_width_ = 0;
    bool wrapping_ = true;
    QFont font_;
    double line_height_ = 16;
    double char_width_ = 8;
    mutable bool has_laid_out_ = false;
    mutable int laid_out_count_ = 0;
    mutable std::uint64_t next_generation_ = 1;
    mutable std::vector<Entry> entries_;
    // tops_[i] is the y of block i, valid for i < tops_valid_; tops_ has one extra slot for the
    // total height.
    mutable std::vector<double> tops_;
    mutable int tops_valid_ = 0;
};

}  // namespace velm_ui::widget
