#include "ui/services/command_palette.h"

#include "ui/geometry.h"
#include "ui/host.h"
#include "ui/paint.h"
#include "ui/scene.h"
#include "ui/search/search_provider.h"
#include "ui/services/action_run.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm_ui::command_palette {
namespace {

using velm_actions::operation::AnswerKind;
using velm_actions::resource::ActionSpec;
using velm_actions::resource::ResourceDescription;

// is_open recognises the palette by this text, so type_name has to return the same constant.
constexpr std::string_view k_type = "velm_ui::command_palette::CommandPalette";
// Serves both as the limit given to each provider and as the cap on the combined list.
constexpr std::size_t k_shown_results = 50;
constexpr double k_row = 44;
constexpr double k_field = 48;

// Parameter and Confirm are entered only for actions that take an argument or are destructive.
// Running is set even for an action that finishes at once, and Outcome also reports a result that
// could not be opened.
enum class Stage { Search, Actions, Parameter, Confirm, Running, Outcome };

// Removes one UTF-8 code point, not one byte: for "aé" (61 C3 A9) the scan steps back over the
// continuation byte A9 to C3 and erases both, leaving "a". Empty text stays empty.
void pop_last_char(std::string& s) {
    if (s.empty())
        return;
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        --i;
    s.erase(i);
}

class CommandPalette final : public widget::Widget {
  public:
    // Querying with empty text fills the list before the first draw.
    explicit CommandPalette(host::Host& host) : host_(host) { refresh_results(); }

    std::string_view type_name() const override { return k_type; }
    std::string_view widget_id() const override { return "velm.palette"; }
    bool needs_redraw() const override { return redraw_; }
    // Asks for further frames while an action runs, because draw does the polling; without them
    // the run would wait in this stage until something else caused a frame.
    bool needs_animation_frame() const override { return stage_ == Stage::Running; }
    bool has_pending_work() const override { return stage_ == Stage::Running; }
    bool focusable() const override { return true; }
    bool focused() const override { return true; }
    std::optional<widget::TextInputKind> text_input_kind() const override {
        return widget::TextInputKind::SingleLine;
    }

    void draw(widget::DrawCtx& ctx) override {
        if (stage_ == Stage::Running)
            advance(false);
        redraw_ = false;
        const theme::Theme& t = ctx.theme;
        Size window = host_.logical_size();
        ctx.scene.fill_rect({0, 0, window.width, window.height}, paint::with_alpha(t.scrim, 110));
        double width = std::min(640.0, window.width - 40);
        double x0 = (window.width - width) / 2;
        std::size_t rows = visible_rows();
        double height = k_field + static_cast<double>(rows) * k_row + 36;
        card_ = Rect::from_size(x0, std::max(20.0, window.height * 0.12), width, height);
        surface::card(ctx.scene, card_, 10, chrome::shell::panel_ground(t));

        // The field: the query, the argument, or the question being asked.
        Rect field = Rect::from_size(card_.x0 + 12, card_.y0 + 8, width - 24, k_field - 16);
        ctx.scene.fill_rounded_rect(field, 6, t.field);
        ctx.scene.stroke_rounded_rect(field, 6, 1, t.focus);
        std::string shown = field_text();
        bool placeholder = shown.empty();
        if (placeholder)
            shown = field_placeholder();
        ctx.text.draw_text(ctx.scene, shown, {field.x0 + 10, field.y0 + 8},
                           placeholder ? t.text_muted : t.text, 15, field.width() - 20);
        if (!placeholder && editing()) {
            double caret = field.x0 + 10 + ctx.text.measure(shown, 15).width + 1;
            ctx.scene.line({caret, field.y0 + 7}, {caret, field.y1 - 7}, 1.5, t.text);
        }

        double y = card_.y0 + k_field;
        if (stage_ == Stage::Search || stage_ == Stage::Actions) {
            std::size_t first = selected_ >= rows ? selected_ + 1 - rows : 0;
            for (std::size_t i = first; i < first + rows && i < row_count(); ++i) {
                Rect r = Rect::from_size(card_.x0 + 6, y, width - 12, k_row);
                if (i == selected_)
                    ctx.scene.fill_rounded_rect(r, 6, paint::with_alpha(t.tint, 40));
                draw_row(ctx, r, i);
                y += k_row;
            }
            if (const auto empty = empty_answer()) {
                ctx.text.draw_text(ctx.scene, *empty, {card_.x0 + 18, y + 13}, t.text_muted, 14,
                                   width - 36);
            }
        } else {
            ctx.text.draw_text(ctx.scene, message_, {card_.x0 + 18, y + 12},
                               error_ ? t.colors.accent_d : t.text, 14, width - 36);
            if (stage_ == Stage::Running) {
                double phase =
                    static_cast<double>(ctx.now.time_since_epoch().count() / 1000000 % 1000) /
                    1000.0;
                double bx = card_.x0 + 18 + (width - 80) * phase;
                ctx.scene.fill_rounded_rect(Rect::from_size(bx, y + 36, 44, 4), 2, t.control);
            }
        }
        ctx.text.draw_text(ctx.scene, hint(), {card_.x0 + 18, card_.y1 - 26}, t.text_muted, 12,
                           width - 36);
    }

    bool handle_event(const event::Event& e, widget::EventCtx&) override {
        if (const auto* key = event::as<event::KeyEvent>(e))
            return on_key(*key);
        // Composed text arrives here as a commit, while on_key ignores keys pressed during
        // composition, so the text is not entered twice.
        if (const auto* ime = event::as<event::ImeEvent>(e)) {
            if (ime->kind == event::ImeEvent::Kind::Commit)
                type_text(ime->text);
            return true;
        }
        // card_ is the rectangle of the last draw, so the test matches what is on screen. While an
        // action runs a press outside is ignored, since close leaves the Running stage and the
        // polling would stop.
        if (const auto* b = event::as<event::PointerButtonEvent>(e)) {
            // A press outside the card dismisses the palette, like Escape on the first step.
            if (b->pressed && !card_.contains(b->logical()) && stage_ != Stage::Running)
                close();
            return true;
        }
        return true;  // nothing reaches the window underneath while the palette is open
    }

    std::optional<a11y::AccessNode> accessibility() const override {
        a11y::AccessNode dialog(a11y::Role::Dialog, "Command palette");
        dialog.id = "velm.palette";
        dialog.bounds = card_;
        dialog.states.busy = stage_ == Stage::Running;
        a11y::AccessNode field(a11y::Role::TextField, field_placeholder());
        field.id = "velm.palette.field";
        field.value = field_text();
        field.states.focused = true;
        field.states.focusable = true;
        dialog.children.push_back(field);
        if (stage_ == Stage::Search || stage_ == Stage::Actions) {
            a11y::AccessNode list(a11y::Role::List, stage_ == Stage::Search
                                                        ? "Results"
                                                        : "Actions of " + resource_title());
            list.id = "velm.palette.list";
            if (const auto empty = empty_answer())
                list.description = *empty;
            for (std::size_t i = 0; i < row_count(); ++i) {
                auto [title, subtitle] = row_texts(i);
                a11y::AccessNode item(a11y::Role::ListItem, title);
                item.id = "velm.palette.item:" + std::to_string(i);
                // A search hit also says which action Enter runs on it.
                const std::optional<std::string> runs =
                    stage_ == Stage::Search ? results_[i].second.detail : std::nullopt;
                if (!subtitle.empty() && runs)
                    item.description = subtitle + " \u00b7 " + *runs;
                else if (!subtitle.empty())
                    item.description = subtitle;
                else if (runs)
                    item.description = *runs;
                item.states.selected = i == selected_;
                if (stage_ == Stage::Actions && resource_->actions[i].disabled_reason()) {
                    item.states.disabled = true;
                }
                list.children.push_back(item);
            }
            dialog.children.push_back(list);
        } else {
            a11y::AccessNode status(a11y::Role::Status, message_);
            status.id = "velm.palette.status";
            status.states.busy = stage_ == Stage::Running;
            dialog.children.push_back(status);
        }
        return dialog;
    }

    std::vector<std::string> control_ids() const override {
        std::vector<std::string> ids = {"velm.palette.field"};
        for (std::size_t i = 0; i < row_count(); ++i)
            ids.push_back("velm.palette.item:" + std::to_string(i));
        return ids;
    }

    // The field takes a text as typing would; an item is chosen (Focus) or opened as Enter on it
    // would.
    bool perform_semantic_action(std::string_view id, const a11y::SemanticRequest& req) override {
        redraw_ = true;
        if (id == "velm.palette.field") {
            if (req.kind != a11y::SemanticKind::SetValue || !editing())
                return false;
            if (stage_ == Stage::Search) {
                query_ = req.value;
                refresh_results();
            } else {
                argument_ = req.value;
            }
            return true;
        }
        constexpr std::string_view prefix = "velm.palette.item:";
        if (!id.starts_with(prefix))
            return false;
        std::size_t index = 0;
        for (char c : id.substr(prefix.size())) {
            if (c < '0' || c > '9')
                return false;
            index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        if (index >= row_count())
            return false;
        selected_ = index;
        if (req.kind == a11y::SemanticKind::Default || req.kind == a11y::SemanticKind::Press)
            return enter();
        return req.kind == a11y::SemanticKind::Focus;
    }

  private:
    bool editing() const { return stage_ == Stage::Search || stage_ == Stage::Parameter; }

    // "No results for “…”" when a search found nothing.
    std::optional<std::string> empty_answer() const {
        if (stage_ != Stage::Search || !results_.empty() || query_.empty())
            return std::nullopt;
        return "No results for \u201c" + query_ + "\u201d";
    }

    std::string field_text() const {
        switch (stage_) {
            case Stage::Search:
                return query_;
            case Stage::Actions:
                // The query stays once a result is opened; the list names the result.
                return query_.empty() ? resource_title() : query_;
            case Stage::Parameter:
                return argument_;
            case Stage::Confirm:
            case Stage::Running:
            case Stage::Outcome:
                return resource_title();
        }
        return {};
    }

    std::string field_placeholder() const {
        // choose_action enters the Parameter stage only for an action that has a parameter, so
        // param() holds a value here.
        if (stage_ == Stage::Parameter && action()) {
            return action()->param()->label + " — " + action()->param()->second_text;
        }
        for (const auto& p : providers_) {
            if (auto text = p->placeholder())
                return *text;
        }
        return "Search";
    }

    std::string hint() const {
        switch (stage_) {
            case Stage::Search:
                return "↑↓ choose · Enter open · Esc close";
            case Stage::Actions:
                return "↑↓ choose · Enter run · Esc back";
            case Stage::Parameter:
                return "Enter run · Esc back";
            case Stage::Confirm:
                return "Enter confirm · Esc back";
            case Stage::Running:
                return "Esc cancel";
            case Stage::Outcome:
                return "Enter or Esc close · Backspace back";
        }
        return {};
    }

    std::string resource_title() const { return resource_ ? resource_->title : std::string(); }
    // Null when no resource is open or the index does not fit it. Opening another resource leaves
    // the old index in place until choose_action sets a new one, hence the bounds test. run,
    // settle and ask_confirmation use the result unchecked, so they may be called only after
    // choose_action has picked an action.
    const ActionSpec* action() const {
        return resource_ && action_index_ < resource_->actions.size()
                   ? &resource_->actions[action_index_]
                   : nullptr;
    }

    std::size_t row_count() const {
        if (stage_ == Stage::Search)
            return results_.size();
        if (stage_ == Stage::Actions && resource_)
            return resource_->actions.size();
        return 0;
    }
    // Between 1 and 8 rows: longer lists scroll, and an empty list or a stage that shows a message
    // still gets the height of one row.
    std::size_t visible_rows() const {
        return std::min<std::size_t>(row_count(), 8) + (row_count() == 0 ? 1 : 0);
    }

    std::pair<std::string, std::string> row_texts(std::size_t i) const {
        if (stage_ == Stage::Search) {
            const auto& r = results_[i].second;
            return {r.title, r.subtitle.value_or("")};
        }
        const ActionSpec& a = resource_->actions[i];
        std::string label = a.label;
        if (a.is_destructive())
            label += " (destructive)";
        std::string sub;
        // There is one subtitle per row, so the reason an action is unavailable takes precedence
        // over the label of its parameter.
        if (const auto& d = a.disabled_reason()) {
            sub = "Unavailable: " + d->message;
        } else if (const auto& p = a.param()) {
            sub = p->label;
        }
        return {label, sub};
    }

    void draw_row(widget::DrawCtx& ctx, const Rect& r, std::size_t i) {
        const theme::Theme& t = ctx.theme;
        auto [title, subtitle] = row_texts(i);
        bool disabled = stage_ == Stage::Actions && resource_->actions[i].disabled_reason();
        bool destructive = stage_ == Stage::Actions && resource_->actions[i].is_destructive();
        // Search rows give up 110 on the right to the category. In a row 628 wide the title is
        // left with 628 - 24 - 110 = 494.
        double right = stage_ == Stage::Search ? 110 : 0;
        ctx.text.draw_text(ctx.scene, title, {r.x0 + 12, r.y0 + 5},
                           disabled      ? t.text_muted
                           : destructive ? t.colors.accent_d
                                         : t.text,
                           14, r.width() - 24 - right);
        if (!subtitle.empty()) {
            ctx.text.draw_text(ctx.scene, subtitle, {r.x0 + 12, r.y0 + 24}, t.text_muted, 12,
                               r.width() - 24 - right);
        }
        if (stage_ == Stage::Search) {
            ctx.text.draw_text(ctx.scene, results_[i].second.category, {r.x1 - right, r.y0 + 14},
                               t.text_muted, 12, right - 12);
        }
    }

    void refresh_results() {
        // A result refers to its provider by index into providers_, so both lists are rebuilt
        // together; replacing only one could send a later resolve to the wrong provider.
        results_.clear();
        providers_.clear();
        if (auto* resources = services::resources_of(host_)) {
            for (auto& p : resources->search_providers()) {
                if (p)
                    providers_.push_back(p);
            }
        }
        for (std::size_t p = 0; p < providers_.size(); ++p) {
            // Results are appended in provider order and scores are not compared between
            // providers. If the first returns 30, the second can add at most 20.
            for (auto& r : providers_[p]->query(query_, k_shown_results)) {
                if (results_.size() >= k_shown_results)
                    break;
                results_.emplace_back(p, std::move(r));
            }
        }
        // The old position could lie past the end of the new list.
        selected_ = 0;
    }

    // Shared by key presses and input method commits. Stages without an editable field drop the
    // text.
    void type_text(std::string_view text) {
        if (stage_ == Stage::Search) {
            query_ += text;
            refresh_results();
        } else if (stage_ == Stage::Parameter) {
            argument_ += text;
        }
        redraw_ = true;
    }

    bool on_key(const event::KeyEvent& key) {
        redraw_ = true;
        if (key.composing)
            return true;
        if (key.is(event::NamedKey::Escape))
            return back();
        if (key.is(event::NamedKey::Up) || key.is(event::NamedKey::Down)) {
            // The selection wraps at both ends. Adding n before subtracting keeps the unsigned
            // value from going below zero: with n = 5, Up from 0 gives (0 + 5 - 1) % 5 = 4, and
            // Down from 4 gives 0. With no rows the modulo would divide by zero, hence the test.
            std::size_t n = row_count();
            if (n > 0) {
                selected_ =
                    key.is(event::NamedKey::Up) ? (selected_ + n - 1) % n : (selected_ + 1) % n;
            }
            return true;
        }
        if (key.is(event::NamedKey::Enter))
            return enter();
        if (key.is(event::NamedKey::Backspace)) {
            if (stage_ == Stage::Search) {
                pop_last_char(query_);
                refresh_results();
            } else if (stage_ == Stage::Parameter) {
                pop_last_char(argument_);
            } else if (stage_ == Stage::Outcome) {
                // resource_ is kept through a run, so another of its actions can be chosen without
                // a new search.
                stage_ = Stage::Actions;
            }
            return true;
        }
        // Text that comes with a command modifier is a shortcut and is not typed. Named keys may
        // carry text too and are left out, except Space, which has a name but still has to enter a
        // character.
        if (!key.text.empty() && !key.modifiers.command() &&
            (!key.has_named || key.is(event::NamedKey::Space))) {
            type_text(key.text);
        }
        return true;
    }

    bool back() {
        switch (stage_) {
            case Stage::Search:
                close();
                break;
            case Stage::Actions:
                stage_ = Stage::Search;
                break;
            case Stage::Parameter:
            case Stage::Confirm:
            case Stage::Outcome:
                stage_ = Stage::Actions;
                break;
            case Stage::Running:
                // Only asks for cancellation. The stage stays Running until a poll brings a final
                // answer.
                advance(true);
                break;
        }
        return true;
    }

    bool enter() {
        switch (stage_) {
            case Stage::Search:
                open_selected_result();
                break;
            case Stage::Actions:
                choose_action(selected_);
                break;
            case Stage::Parameter:
                // Kept in args_ rather than passed on directly, because a destructive action goes
                // through Confirm first and run reads the argument only after that.
                args_ = velm_actions::params::ActionArgs::with_text("value", argument_);
                if (action()->is_destructive()) {
                    ask_confirmation();
                } else {
                    run();
                }
                break;
            case Stage::Confirm:
                run();
                break;
            case Stage::Running:
                // Ignored, so pressing Enter again does not start the action a second time.
                break;
            case Stage::Outcome:
                close();
                break;
        }
        return true;
    }

    void open_selected_result() {
        if (selected_ >= results_.size())
            return;
        const auto& [p, result] = results_[selected_];
        auto address = result.action_address();
        std::optional<ResourceDescription> resource;
        // The provider that returned the hit is asked first, and the root's lookup by resource id
        // is the fallback. A result whose address does not decode skips both and ends as no longer
        // available.
        if (address)
            resource = providers_[p]->resolve(*address);
        if (!resource && address) {
            if (auto* resources = services::resources_of(host_)) {
                resource = resources->lookup_resource(address->resource_id);
            }
        }
        if (!resource) {
            show_outcome("This result is no longer available", true);
            return;
        }
        resource_ = std::move(resource);
        stage_ = Stage::Actions;
        selected_ = 0;
        // Preselects the action named by the result, so a second Enter chooses it; without a match
        // the first row stays selected. address holds a value here, since no resource can be found
        // without one.
        for (std::size_t i = 0; i < resource_->actions.size(); ++i) {
            if (resource_->actions[i].id == address->action_id)
                selected_ = i;
        }
    }

    void choose_action(std::size_t index) {
        if (!resource_ || index >= resource_->actions.size())
            return;
        action_index_ = index;
        const ActionSpec& a = resource_->actions[index];
        if (const auto& d = a.disabled_reason()) {
            // Shown, not run.
            message_ = a.label + " is unavailable: " + d->message;
            return;
        }
        // Drops the argument of an earlier action, which run would otherwise pass to this one.
        args_ = {};
        if (a.param()) {
            argument_.clear();
            stage_ = Stage::Parameter;
        } else if (a.is_destructive()) {
            ask_confirmation();
        } else {
            run();
        }
    }

    void ask_confirmation() {
        stage_ = Stage::Confirm;
        error_ = false;
        message_ = action()->label + " cannot be undone. Press Enter to confirm.";
    }

    void run() {
        run_ = services::ActionRun::start(host_, *action(), args_);
        stage_ = Stage::Running;
        error_ = false;
        message_ = action()->label + "…";
        // A typed action, or an operation that ends at once, is already finished when start
        // returns and is settled without waiting for a frame. The stage is set to Running before
        // this because settle moves on from it; in the opposite order the outcome would be
        // overwritten.
        if (run_->finished())
            settle();
    }

    // Polls the running action once (with cancel when asked) and settles a final answer.
    void advance(bool cancel) {
        if (!run_)
            return;
        auto a = run_->poll(host_, cancel);
        // A refused cancel comes back as FailedWithCode while the run itself is unfinished. Its
        // message replaces the progress text and polling goes on.
        if (cancel && a.kind == AnswerKind::FailedWithCode && !run_->finished()) {
            message_ = a.message;
        }
        if (run_->finished())
            settle();
        redraw_ = true;
    }

    void settle() {
        const auto& a = run_->answer();
        bool ok = a.kind == AnswerKind::Completed;
        // Closing the palette is what reveals the window. It happens only after a completed
        // action, so that a failure stays on screen to be read; either the answer or the action's
        // own execution value can ask for it.
        bool reveal =
            ok && (a.reveals_window ||
                   action()->execution_value() == velm_actions::resource::Execution::RevealWindow);
        std::string text;
        switch (a.kind) {
            case AnswerKind::Completed:
                text = action()->label + ": done";
                break;
            case AnswerKind::Declined:
                text = action()->label + " was declined";
                break;
            case AnswerKind::Running:
                text = action()->label + "…";
                break;
            case AnswerKind::Failed:
            case AnswerKind::FailedWithCode:
            case AnswerKind::CancellationRequested:
                text = a.message;
                break;
        }
        // Destroys the answer that `a` refers to, so text, ok and reveal have to be worked out
        // before this point.
        run_.reset();
        if (reveal) {
            close();
            return;
        }
        show_outcome(text, !ok);
    }

    void show_outcome(std::string text, bool error) {
        message_ = std::move(text);
        error_ = error;
        stage_ = Stage::Outcome;
    }

    void close() {
        // Set before the host is called, so a query made during close_overlay no longer finds
        // pending work here.
        stage_ = Stage::Outcome;
        host_.close_overlay();
    }

    host::Host& host_;
    Stage stage_ = Stage::Search;
    std::string query_;
    std::string argument_;
    std::vector<std::shared_ptr<search::provider::SearchProvider>> providers_;
    // Each result is paired with the index of its provider in providers_.
    std::vector<std::pair<std::size_t, search::provider::SearchResult>> results_;
    std::size_t selected_ = 0;
    std::optional<ResourceDescription> resource_;
    std::size_t action_index_ = 0;
    velm_actions::params::ActionArgs args_;
    // Holds a value from run until settle; while it is empty, advance does nothing.
    std::optional<services::ActionRun> run_;
    std::string message_;
    bool error_ = false;
    bool redraw_ = true;
    Rect card_;
};

}  // namespace

void open(host::Host& host) {
    // A repeated request leaves the open palette alone, with its query and stage intact.
    if (is_open(host))
        return;
    host.open_overlay(std::make_unique<CommandPalette>(host));
    host.request_frame();
}

// An overlay of another type does not count as the palette being open.
bool is_open(host::Host& host) {
    widget::Widget* overlay = host.overlay();
    return overlay != nullptr && overlay->type_name() == k_type;
}

}  // namespace velm_ui::command_palette
