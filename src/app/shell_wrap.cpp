/*
 * Splits the source at line feeds, then fills each line word by word, measuring the whole
 * candidate line before accepting a word.
 */
#include "app/shell_wrap.h"

#include <algorithm>

#include "ui/text_render.h"

namespace db_client::app {

std::vector<std::string> wrap_lines(velm_ui::text_render::TextRenderer& text,
                                    std::string_view source, double size, double width) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The test is <= so that an empty source, or the end of "a\n", still yields an empty line.
    while (start <= source.size()) {
        const std::size_t nl = std::min(source.find('\n', start), source.size());
        const std::string_view paragraph = source.substr(start, nl - start);
        std::string line;
        std::size_t i = 0;
        while (i < paragraph.size()) {
            const std::size_t space = std::min(paragraph.find(' ', i), paragraph.size());
            const std::string_view word = paragraph.substr(i, space - i);
            std::string candidate =
                line.empty() ? std::string(word) : line + " " + std::string(word);
            // The check for an empty line lets an overlong word through instead of pushing a blank
            // line before it.
            if (!line.empty() && text.measure(candidate, size).width > width) {
                lines.push_back(std::move(line));
                line = std::string(word);
            } else {
                line = std::move(candidate);
            }
            // A second space in a row gives an empty word, so inner runs of spaces are kept.
            i = space + 1;
        }
        lines.push_back(std::move(line));
        start = nl + 1;
    }
    return lines;
}

}  // namespace db_client::app
