// A small root widget for host, bridge and automation tests: a button, a text field, a disabled
// button and a splitter without identifier, all recording what reaches them.
#pragma once

#include <string>
#include <vector>

#include "crdt/document.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"

namespace velm_ui::test {

class TestRoot : public widget::Widget {
  public:
    // Painting, pointer hits and the reported bounds all use this rectangle, so a press at, say,
    // (30, 30) lands on what is drawn.
    static constexpr Rect k_button{20, 20, 140, 56};

    int presses = 0;
    int splitter = 0;
    int syncs = 0;
    int pending_steps = 0;  // has_pending_work() stays true for this many syncs
    int frames = 0;
    std::string name = "Ada";
    std::string keys;  // "<Enter>" for named keys, text otherwise
    bool redraw = true;
    bool animate = false;
    bool restructure = false;  // structure_changed() answers this once
    int builds = 0;
    int applies = 0;
    Rect laid_out;
    bool hold_close = false;  // window_may_close() answers "not yet"
    int close_asks = 0;

    bool window_may_close() override {
        ++close_asks;
        return !hold_close;
    }

    layout::NodeId build_layout(layout::Tree& tree) override {
        ++builds;
        return Widget::build_layout(tree);
    }
    void apply_layout(const layout::Tree& tree, layout::NodeId node) override {
        ++applies;
        laid_out = tree.rect(node);
    }
    bool structure_changed() override {
        bool r = restructure;
        restructure = false;
        return r;
    }
    Point pointer;
    bool editing = false;  // offers text input (so the host enables the input method)
    std::string ime;       // "[preedit]" and "{commit}" as they arrive
    bool composing_key = false;

    std::optional<widget::TextInputKind> text_input_kind() const override {
        if (!editing)
            return std::nullopt;
        return widget::TextInputKind::Editor;
    }
    std::optional<widget::TextReview> text_review() const override {
        if (!editing)
            return std::nullopt;
        // Both offsets are name.size(), a byte count, so they stand at the end of the text: 3 and
        // 3 for "Ada".
        return widget::TextReview{name, name.size(), name.size()};
    }

    std::string_view type_name() const override { return "velm_ui::test::TestRoot"; }

    void sync_document(velm_crdt::Document&) override {
        ++syncs;
        // With pending_steps at 2, has_pending_work() is true after the first sync and false after
        // the second; the check against zero keeps further syncs from making it negative.
        if (pending_steps > 0)
            --pending_steps;
    }
    bool has_pending_work() const override { return pending_steps > 0; }

    void draw(widget::DrawCtx& ctx) override {
        ++frames;
        // Drawing settles the redraw request, and input sets it again. animate is left alone, so
        // it keeps asking for frames until the test turns it off.
        redraw = false;
        ctx.scene.fill_rect({0, 0, 400, 300}, ctx.theme.surface_raised);
        ctx.scene.fill_rounded_rect(k_button, 6, ctx.theme.control);
        ctx.text.draw_text(ctx.scene, "Press me", {34, 30}, paint::Color::white(), 13);
        ctx.text.draw_text(ctx.scene, name, {20, 80}, ctx.theme.text, 13);
    }
    bool needs_redraw() const override { return redraw; }
    bool needs_animation_frame() const override { return animate; }

    bool handle_event(const event::Event& e, widget::EventCtx&) override {
        // A move is noted but not consumed: it falls through to the final return false, as do
        // releases, other buttons and presses outside the button.
        if (auto* m = event::as<event::PointerMove>(e))
            pointer = m->logical();
        if (auto* b = event::as<event::PointerButtonEvent>(e)) {
            if (b->pressed && b->button == event::PointerButton::Primary &&
                k_button.contains(b->logical())) {
                ++presses;
                redraw = true;
                return true;
            }
        }
        if (auto* i = event::as<event::ImeEvent>(e)) {
            // A preedit "ni" followed by a commit "x" leaves "[ni]{x}", so order and kind can both
            // be read back.
            ime += i->kind == event::ImeEvent::Kind::Preedit ? "[" + i->text + "]"
                                                             : "{" + i->text + "}";
            return true;
        }
        if (auto* k = event::as<event::KeyEvent>(e)) {
            composing_key = k->composing;
            if (k->has_named) {
                keys += k->is(event::NamedKey::Enter) ? "<Enter>" : "<named>";
            } else {
                // Control and c are stored as "^c"; other modifiers leave no trace, and named keys
                // are stored without any.
                keys += (k->modifiers.control ? "^" : "") + k->text;
            }
            redraw = true;
            return true;
        }
        return false;
    }

    std::optional<a11y::AccessNode> accessibility() const override {
        a11y::AccessNode root(a11y::Role::Group, "Test root");
        a11y::AccessNode button(a11y::Role::Button, "Press me");
        button.id = "t.button";
        button.bounds = k_button;
        button.description = "Presses it";
        a11y::AccessNode field(a11y::Role::TextField, "Name");
        field.id = "t.name";
        field.value = name;
        a11y::AccessNode secret(a11y::Role::TextField, "Password");
        secret.id = "t.secret";
        secret.value = "hunter2";
        // The node carries a value although it is marked protected, so a test can look for that
        // text wherever it must not appear.
        secret.states.protected_ = true;
        a11y::AccessNode off(a11y::Role::Button, "Off");
        off.id = "t.off";
        off.states.disabled = true;
        a11y::AccessNode split(a11y::Role::Splitter, "Divider");
        // The order matters: the splitter has no id and is addressed by its index, 4, in
        // perform_action().
        root.children = {button, field, secret, off, split};
        return root;
    }

    // Ids not matched here, and kinds that the button or the name field do not take, fall through
    // to false with no field changed.
    bool perform_semantic_action(std::string_view id, const a11y::SemanticRequest& r) override {
        if (id == "t.button" && r.kind == a11y::SemanticKind::Default) {
            ++presses;
            return true;
        }
        if (id == "t.off") {
            ++presses;  // would be wrong: the bridge must not get here
            return true;
        }
        if (id == "t.name" && r.kind == a11y::SemanticKind::SetValue) {
            name = r.value;
            redraw = true;
            return true;
        }
        return false;
    }

    bool perform_action(const a11y::ActionRequest& r) override {
        // An empty item compares unequal to 4, so requests without an item are refused as well.
        if (r.item() == std::optional<std::size_t>(4)) {
            if (r.kind == a11y::ActionKind::Increment)
                ++splitter;
            if (r.kind == a11y::ActionKind::Decrement)
                --splitter;
            return r.kind == a11y::ActionKind::Increment || r.kind == a11y::ActionKind::Decrement;
        }
        return false;
    }
};

// An overlay that takes every key and remembers them.
class TestOverlay : public widget::Widget {
  public:
    // The log is borrowed: it must be non-null and outlive the overlay, since each key event
    // writes through the pointer.
    explicit TestOverlay(std::string* log) : log_(log) {}
    std::string_view type_name() const override { return "velm_ui::test::TestOverlay"; }
    void draw(widget::DrawCtx& ctx) override {
        ctx.scene.fill_rect({100, 100, 200, 150}, ctx.theme.colors.accent_c);
    }
    bool handle_event(const event::Event& e, widget::EventCtx&) override {
        if (auto* k = event::as<event::KeyEvent>(e)) {
            *log_ += k->has_named ? "<named>" : k->text;
            return true;
        }
        return false;
    }

  private:
    std::string* log_;
};

}  // namespace velm_ui::test
