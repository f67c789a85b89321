// One typed character in a 10,000-line SQL text, with the editor's layout and a full draw into
// an offscreen image, as a frame after a keystroke costs.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/event.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widgets/code_editor.h"

namespace {

using namespace velm_ui;
using Clock = std::chrono::steady_clock;

std::string script(int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        s += "SELECT t.id, t.name, 'row " + std::to_string(i) +
             "' AS label FROM tracks t WHERE t.id > " + std::to_string(i) + "; -- line\n";
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    text_render::TextRenderer text;
    const theme::Theme theme = theme::Theme::light();
    QImage image(900, 500, QImage::Format_ARGB32_Premultiplied);

    auto editor = widget::code_editor::CodeEditor::local()
                      .with_language(widget::code_editor::Language::Sql)
                      .with_font_size(13.5)
                      .with_id("sql-editor");
    const std::string text10k = script(10000);
    const auto load0 = Clock::now();
    editor.set_text(text10k);
    editor.set_rect(Rect{8, 8, 892, 492});
    editor.set_focused(true);
    // The middle of the text, where every block after an edit moves.
    const std::size_t middle = 5000 * script(1).size();
    editor.set_selection(middle, middle);
    widget::EventCtx ectx{text, theme, 1.0, Clock::now()};

    auto frame = [&] {
        image.fill(Qt::white);
        QPainter painter(&image);
        Scene scene(painter);
        widget::DrawCtx dctx{scene, text, theme, 1.0, Clock::now()};
        editor.draw(dctx);
        scene.finish();
    };
    frame();
    // Taking a 10,000-line text in and showing its first frame (colouring included).
    const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - load0).count();

    // Each round types into another visible line and, untimed, takes the character back out,
    // so lines keep their length and the view does not scroll.
    const std::size_t line_length = script(1).size();
    std::vector<double> samples;
    const char* keys = "abcdefghij";
    event::KeyEvent backspace;
    backspace.has_named = true;
    backspace.named = event::NamedKey::Backspace;
    for (int round = 0; round < 2000; ++round) {
        const std::size_t line = 5000 + static_cast<std::size_t>(round % 20);
        const std::size_t at = line * line_length + 20 + static_cast<std::size_t>(round % 7);
        editor.set_selection(at, at);
        event::KeyEvent key;
        key.text = std::string(1, keys[round % 10]);
        const auto t0 = Clock::now();
        editor.handle_event(key, ectx);
        frame();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        editor.handle_event(backspace, ectx);
        frame();
    }
    std::sort(samples.begin(), samples.end());
    std::printf("BENCH editor_keystroke_10k_lines %.3f ms\n", samples[samples.size() / 2]);
    std::printf("BENCH editor_load_10k_lines %.1f ms\n", load_ms);
    return 0;
}
