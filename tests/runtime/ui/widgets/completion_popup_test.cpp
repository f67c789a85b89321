// The editor's completion driven by keys, with a source that completes from a fixed word list
// (any application's source answers through the same interface): each sequence of keys gives
// the text and caret it leaves and whether the popup is still open.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/widgets/code_editor.h"
#include "ui/widgets/completion.h"
#include "ui/widgets/completion_popup.h"
#include "widget_driver.h"

namespace {

using namespace velm_test;
using velm_ui::Rect;
using velm_ui::event::NamedKey;
using velm_ui::widget::code_editor::CodeEditor;
using velm_ui::widget::code_editor::Language;
namespace completion = velm_ui::widget::completion;

bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Completes the word before the caret from a list: two characters when typing, any when asked
// for, and while the popup is open at least one.
class WordSource final : public completion::Source {
  public:
    std::vector<std::string> words = {"select", "selection", "customer_id", "customers", "sum"};
    int calls = 0;

    std::optional<completion::Proposal> propose(std::string_view text, std::size_t caret,
                                                completion::Trigger trigger) override {
        ++calls;
        std::size_t from = caret;
        while (from > 0 && word_char(text[from - 1]))
            --from;
        std::size_t to = caret;
        while (to < text.size() && word_char(text[to]))
            ++to;
        const std::string_view prefix = text.substr(from, caret - from);
        const std::size_t need = trigger == completion::Trigger::Typing   ? 2
                                 : trigger == completion::Trigger::Filter ? 1
                                                                          : 0;
        if (prefix.size() < need)
            return std::nullopt;
        completion::Proposal p{from, to, {}};
        for (const std::string& w : words) {
            if (w.compare(0, prefix.size(), prefix) == 0)
                p.items.push_back({w, w, "word", std::to_string(w.size())});
        }
        return p;
    }
};

struct Fixture {
    std::shared_ptr<WordSource> source = std::make_shared<WordSource>();
    CodeEditor editor = CodeEditor::local().with_language(Language::Sql).with_id("sql-editor");
    Driver driver;

    explicit Fixture(const std::string& text = "") {
        editor.set_text(text);
        editor.set_rect(Rect{0, 0, 400, 200});
        editor.set_focused(true);
        editor.set_completion_source(source);
    }
    std::vector<std::string> labels() const {
        std::vector<std::string> out;
        if (editor.completion_open()) {
            for (const auto& item : editor.completion_popup().proposal().items)
                out.push_back(item.label);
        }
        return out;
    }
};

// One step of a sequence: text typed key by key, or a named key with modifiers.
struct Step {
    std::string text;
    NamedKey key = NamedKey::Enter;
    velm_ui::event::Modifiers mods = {};
};
Step type(std::string text) {
    return {std::move(text)};
}
Step key(NamedKey k, velm_ui::event::Modifiers m = {}) {
    return {"", k, m};
}

struct Sequence {
    const char* name;
    std::string start;  // '|' marks the caret
    std::vector<Step> steps;
    std::string result;  // '|' marks the caret
    bool open_after = false;
};

TEST(CompletionKeys, SequencesGiveTheirText) {
    const velm_ui::event::Modifiers ctrl_mod{.control = true};
    const std::vector<Sequence> cases = {
        {"two characters open it, Enter accepts the first",
         "|",
         {type("se"), key(NamedKey::Enter)},
         "select|"},
        {"Down then Tab accepts the second",
         "|",
         {type("se"), key(NamedKey::Down), key(NamedKey::Tab)},
         "selection|"},
        {"Up wraps to the last",
         "|",
         {type("cu"), key(NamedKey::Up), key(NamedKey::Enter)},
         "customers|"},
        {"typing filters",
         "|",
         {type("cu"), type("s"), type("tomer_"), key(NamedKey::Enter)},
         "customer_id|"},
        {"one character does not open it", "|", {type("s"), key(NamedKey::Enter)}, "s\n|"},
        {"Control+Space opens it at once",
         "|",
         {type("s"), key(NamedKey::Space, ctrl_mod), key(NamedKey::Down), key(NamedKey::Enter)},
         "selection|"},
        {"Control+Space on an empty word lists everything",
         "x |",
         {key(NamedKey::Space, ctrl_mod), key(NamedKey::Enter)},
         "x select|"},
        {"Escape closes and keeps the text", "|", {type("se"), key(NamedKey::Escape)}, "se|"},
        {"Escape closes, Enter is then a new line",
         "|",
         {type("se"), key(NamedKey::Escape), key(NamedKey::Enter)},
         "se\n|"},
        {"a space ends the word and closes it", "|", {type("se"), type(" ")}, "se |"},
        {"backspace keeps filtering", "|", {type("sel"), key(NamedKey::Backspace)}, "se|", true},
        {"backspace to nothing closes it",
         "|",
         {type("se"), key(NamedKey::Backspace), key(NamedKey::Backspace)},
         "|"},
        {"the caret leaving the word closes it",
         "ab |",
         {type("se"), key(NamedKey::Left), key(NamedKey::Left), key(NamedKey::Left)},
         "ab| se"},
        {"moving inside the word filters on the shorter prefix",
         "|",
         {type("sel"), key(NamedKey::Left), key(NamedKey::Enter)},
         "select|"},
        {"the whole word is replaced, text around kept",
         "f(|ect)",
         {type("se"), key(NamedKey::Enter)},
         "f(select|)"},
        {"no match, no popup", "|", {type("zz"), key(NamedKey::Enter)}, "zz\n|"},
        {"the list stays open while it matches", "|", {type("su")}, "su|", true},
        {"Enter after a whole word already written is a new line",
         "|",
         {type("select"), key(NamedKey::Enter)},
         "select\n|"},
        {"... unless another entry was chosen",
         "|",
         {type("select"), key(NamedKey::Down), key(NamedKey::Enter)},
         "selection|"},
    };
    for (const Sequence& c : cases) {
        const std::size_t caret = c.start.find('|');
        std::string start = c.start;
        start.erase(caret, 1);
        Fixture f(start);
        f.editor.set_selection(caret, caret);
        for (const Step& s : c.steps) {
            if (!s.text.empty())
                f.driver.type(f.editor, s.text);
            else
                f.driver.send(f.editor, named(s.key, s.mods));
        }
        std::string got = f.editor.text();
        got.insert(f.editor.caret(), "|");
        EXPECT_EQ(got, c.result) << c.name;
        EXPECT_EQ(f.editor.completion_open(), c.open_after) << c.name;
    }
}

TEST(CompletionKeys, AcceptingIsOneUndoStepAndCommandKeysPassThrough) {
    Fixture f;
    f.driver.type(f.editor, "se");
    EXPECT_EQ(f.labels(), (std::vector<std::string>{"select", "selection"}));
    // Control+Enter belongs to the window (it runs the statement); the popup does not take it.
    EXPECT_FALSE(f.driver.send(f.editor, named(NamedKey::Enter, ctrl())));
    EXPECT_TRUE(f.editor.completion_open());
    f.driver.send(f.editor, named(NamedKey::Enter));
    EXPECT_EQ(f.editor.text(), "select");
    f.editor.undo();
    EXPECT_EQ(f.editor.text(), "se");
    // Escape with nothing open is not the editor's.
    EXPECT_FALSE(f.driver.send(f.editor, named(NamedKey::Escape)));
}

TEST(CompletionKeys, InputMethodKeepsItsKeysAndCommitsFilter) {
    Fixture f;
    f.driver.type(f.editor, "se");
    ASSERT_TRUE(f.editor.completion_open());
    velm_ui::event::KeyEvent composing = named(NamedKey::Down);
    composing.composing = true;
    EXPECT_FALSE(f.driver.send(f.editor, composing));
    EXPECT_EQ(f.editor.completion_popup().selected(), 0u);
    velm_ui::event::ImeEvent commit;
    commit.text = "lecti";
    f.driver.send(f.editor, commit);
    EXPECT_EQ(f.labels(), (std::vector<std::string>{"selection"}));
    EXPECT_TRUE(f.editor.focused());
}

TEST(CompletionKeys, NewItemsUnderAnOpenPopupKeepTheSelection) {
    Fixture f;
    f.driver.type(f.editor, "cu");
    f.driver.send(f.editor, named(NamedKey::Down));
    ASSERT_EQ(f.editor.completion_popup().selected_item()->label, "customers");
    // The names change while the popup is open: the selected one stays while it is there...
    f.source->words = {"cube", "customers", "customer_id", "cursor"};
    f.editor.refresh_completion();
    EXPECT_EQ(f.labels(), (std::vector<std::string>{"cube", "customers", "customer_id", "cursor"}));
    EXPECT_EQ(f.editor.completion_popup().selected_item()->label, "customers");
    // ... the first is selected when it went, and nothing left closes the popup.
    f.source->words = {"cube"};
    f.editor.refresh_completion();
    EXPECT_EQ(f.editor.completion_popup().selected_item()->label, "cube");
    f.source->words = {};
    f.editor.refresh_completion();
    EXPECT_FALSE(f.editor.completion_open());
    EXPECT_EQ(f.editor.text(), "cu");
}

TEST(CompletionKeys, FocusLossClosesAndPressesOnRowsAccept) {
    Fixture f;
    f.driver.type(f.editor, "se");
    f.editor.set_focused(false);
    EXPECT_FALSE(f.editor.completion_open());
    f.editor.set_focused(true);
    f.driver.send(f.editor, named(NamedKey::Space, ctrl()));
    ASSERT_TRUE(f.editor.completion_open());
    QImage image(600, 400, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    velm_ui::Scene scene(painter);
    f.editor.draw_completion(scene, f.driver.text(), f.driver.theme(), Rect{0, 0, 600, 400});
    scene.finish();
    const Rect list = f.editor.completion_popup().rect();
    ASSERT_FALSE(list.is_empty());
    // The list lies below the caret's line; the second row is about 24 pixels under the first.
    EXPECT_GT(list.y0, f.editor.rect().y0);
    const double row_y = list.y0 + 4 + 24 + 12;
    EXPECT_TRUE(f.driver.send(f.editor, press((list.x0 + 20), row_y)));
    EXPECT_EQ(f.editor.text(), "selection");
}

TEST(CompletionKeys, TheWheelOverTheListScrollsItsRowsOnly) {
    Fixture f;
    f.source->words.clear();
    for (int i = 0; i < 20; ++i)
        f.source->words.push_back(std::string("word_") + static_cast<char>('a' + i));
    f.driver.type(f.editor, "wo");
    ASSERT_EQ(f.labels().size(), 20u);
    QImage image(600, 400, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    velm_ui::Scene scene(painter);
    f.editor.draw_completion(scene, f.driver.text(), f.driver.theme(), Rect{0, 0, 600, 400});
    scene.finish();
    const Rect list = f.editor.completion_popup().rect();
    velm_ui::event::WheelEvent wheel;
    wheel.dy = 1;  // one notch: three rows
    wheel.position = {(list.x0 + 10) * 2, (list.y0 + 10) * 2};
    wheel.scale = 2;
    EXPECT_TRUE(f.driver.send(f.editor, wheel));
    const auto rows = f.editor.accessibility()->children[0].children;
    EXPECT_FALSE(rows[2].bounds.has_value());
    EXPECT_TRUE(rows[3].bounds.has_value());
    EXPECT_TRUE(rows[10].bounds.has_value());
    EXPECT_FALSE(rows[11].bounds.has_value());
    EXPECT_EQ(f.editor.completion_popup().selected(), 0u);
    EXPECT_EQ(f.editor.text(), "wo");
}

TEST(CompletionKeys, AccessibleListAnnouncesTheSelection) {
    Fixture f;
    EXPECT_TRUE(f.editor.accessibility()->children.empty());
    f.driver.type(f.editor, "se");
    f.driver.send(f.editor, named(NamedKey::Down));
    const auto node = f.editor.accessibility();
    ASSERT_EQ(node->children.size(), 1u);
    const velm_ui::a11y::AccessNode& list = node->children[0];
    EXPECT_EQ(list.role, velm_ui::a11y::Role::List);
    EXPECT_EQ(list.id, "sql-editor.completions");
    EXPECT_EQ(list.value, "selection, word · 9, 2 of 2");
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_FALSE(list.children[0].states.selected);
    EXPECT_TRUE(list.children[1].states.selected);
    EXPECT_EQ(list.children[1].description, "word · 9");
    // The editor keeps the focus the whole time.
    EXPECT_TRUE(node->states.focused);
    // Activating an item through the tree accepts it.
    velm_ui::a11y::ActionRequest req;
    req.kind = velm_ui::a11y::ActionKind::Activate;
    req.path = {0, 0};
    EXPECT_TRUE(f.editor.perform_action(req));
    EXPECT_EQ(f.editor.text(), "select");
}

}  // namespace
