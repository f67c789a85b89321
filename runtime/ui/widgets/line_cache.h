// Rendered lines of the code editor, kept with their blocks so a frame after a keystroke
// re-renders only the block that changed and copies the others. Only the blocks on screen keep
// an image; the rest are released when they scroll out.
#pragma once

#include <QImage>
#include <QTextBlock>
#include <QTextBlockUserData>

#include "ui/widgets/sql_highlighter.h"

#include <cstdint>
#include <vector>

namespace velm_ui::widget {

// What the code editor keeps with each block: its SQL spans (when coloured) and its rendered line.
struct BlockData final : QTextBlockUserData {
    std::vector<SqlSpan> spans;
    bool scanned = false;
    QImage image;
    std::uint64_t generation = 0;  // the block's layout generation when rendered
    std::uint64_t epoch = 0;       // the cache's epoch when rendered
    int selection_start = -1;
    int selection_end = -1;
};

inline BlockData* block_data(QTextBlock& block) {
    auto* data = static_cast<BlockData*>(block.userData());
    if (data == nullptr) {
        data = new BlockData;
        block.setUserData(data);
    }
    return data;
}

struct LineCache {
    // Bumped when something every line depends on changes (colours, width, scale, focus).
    std::uint64_t epoch = 1;
    std::uint64_t look = 0;  // hash of what the epoch was taken for
    std::vector<QTextBlock> cached;
};

}  // namespace velm_ui::widget
