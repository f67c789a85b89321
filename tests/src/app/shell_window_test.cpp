// The window shell on the real sample workspace, headless: the rectangles of a frame at several
// sizes and scale factors, the navigator's animation, and the routing of gestures (presses,
// keys with Control or Command, Escape, the toggle, the scrim, the confirmation).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "crdt/document.h"
#include "shell_test_frame.h"
#include "ui/launch.h"
#include "ui/layout.h"

namespace db_client::app {
namespace {

using test::Frame;
using test::move_to;
using test::named;
using test::press;
using test::text_key;
namespace event = velm_ui::event;
namespace layout = velm_ui::layout;
using velm_ui::Point;
using velm_ui::Rect;

// Each flag goes into both argv and present_flags, so the launch code finds it whichever of the
// two it reads. The first argv entry is the program name, as in a real command line.
velm_ui::launch::LaunchArgs args_for(std::vector<std::string> flags, std::uint32_t width) {
    velm_ui::launch::LaunchArgs args;
    args.argv.push_back("db-client");
    for (const std::string& flag : flags) {
        args.argv.push_back(flag);
        args.present_flags.push_back(flag);
    }
    args.width = width;
    return args;
}

// One window: the app built as the launch builds it for `flags` at `width`, laid out and drawn
// as the host does (layout tree, apply_layout, draw), at `scale`.
struct Window {
    // The members are initialised in this order, the app before the frame. The constructor
    // therefore works from its parameters w, h and s and not from the fields below, which are not
    // set yet at that point.
    std::unique_ptr<DbClientApp> app;
    Frame frame;
    // Size in logical pixels. A test resizes the window by assigning these and calling draw(); the
    // image inside frame keeps the size it was built with, so after a resize the tests look at
    // rectangles, not at pixels.
    double width;
    double height;
    // Physical pixels per logical one. It sizes the image and converts the points that click()
    // sends, while the layout stays in logical pixels.
    double scale;

    Window(std::vector<std::string> flags, double w, double h, double s = 1,
           LaunchEnvironment env = {})
        : app(build_root(args_for(std::move(flags), static_cast<std::uint32_t>(w)), env)),
          frame(static_cast<int>(w), static_cast<int>(h), s),
          width(w),
          height(h),
          scale(s) {
        // The first frame is drawn at once because the tests read rectangles straight after
        // construction, and the app has none to hit before a frame.
        draw();
    }

    // Rebuilds the layout tree from scratch for every frame. The order matters: compute() needs
    // the nodes from build_layout, apply_layout reads the computed result, and draw then paints
    // with it. A changed width or height reaches the app only through here.
    void draw() {
        layout::Tree tree;
        const layout::NodeId root = app->build_layout(tree);
        tree.compute(root, {0, 0, width, height});
        app->apply_layout(tree, root);
        frame.paint([&](velm_ui::widget::DrawCtx& ctx) { app->draw(ctx); });
    }
    // Sends and draws the next frame, as the automation driver does after each input.
    bool send(const event::Event& e) {
        // Made anew for every event because the context carries the current time.
        velm_ui::widget::EventCtx ctx = frame.event_ctx();
        // The answer is kept before drawing, so callers learn what the handler said about this
        // event and the rectangles they read next already reflect its effect.
        const bool handled = app->handle_event(e, ctx);
        draw();
        return handled;
    }
    // Takes a logical point by value, so the redraws in between cannot move it even if it came
    // from a rectangle of the app. The move comes first, with its own frame, because some targets,
    // such as a row's remove button, exist only under a hovering pointer. The result is that of
    // the press; the answers to the move and the release are dropped.
    bool click(Point p) {
        send(move_to(p, scale));
        const bool handled = send(press(p, event::PointerButton::Primary, scale));
        send(test::release(p, scale));
        return handled;
    }
    // Frames until the navigator stops moving (real time: the animation reads the clock).
    void settle() {
        // The limit keeps an animation that does not end from hanging the run; the rectangle
        // checks after settle() then report the failure.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (app->navigator().animating() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            draw();
        }
    }
    // Looks the tab up by its identity and not by position. A tab that is not in the last frame
    // gives a default rectangle instead of a failure.
    Rect tab(db::ResultTab t) const {
        for (const TabRect& r : app->tab_rects()) {
            if (r.tab == t) {
                return r.rect;
            }
        }
        return {};
    }
};

// Compares edge by edge so that a failure names the wrong edge, and tolerates the last bits of
// rounding, which comparing whole rectangles with == need not do.
void expect_rect(const Rect& r, double x0, double y0, double x1, double y1) {
    EXPECT_DOUBLE_EQ(r.x0, x0);
    EXPECT_DOUBLE_EQ(r.y0, y0);
    EXPECT_DOUBLE_EQ(r.x1, x1);
    EXPECT_DOUBLE_EQ(r.y1, y1);
}

TEST(ShellWindow, RectanglesAtTheSizesThatMatter) {
    struct Case {
        double width, height, scale;
        bool narrow;
        double nav_x0, main_x0;
        bool toggle;
    };
    const Case cases[] = {
        {1280, 800, 1, false, 0, 268, false},
        {820, 800, 1, false, 0, 268, false},   // exactly the breakpoint: wide
        {819, 800, 1, true, -268, 0, true},    // narrow: closed overlay, toggle shown
        {1280, 90, 1, false, 0, 268, false},   // very short
        {1280, 800, 2, false, 0, 268, false},  // HiDPI: the same logical rectangles
        {819, 600, 2, true, -268, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
                     std::to_string(c.scale));
        Window w({}, c.width, c.height, c.scale);
        DbClientApp& app = *w.app;
        const ShellRegions& r = app.shell_regions();
        // The metrics depend on the measured height of the text, which can differ between
        // machines, so the expectations below are computed from them instead of written as fixed
        // numbers.
        const ShellMetrics& m = app.shell_metrics();
        EXPECT_EQ(app.narrow_window(), c.narrow);
        // A drawn frame leaves nothing to redraw: an idle window paints nothing more.
        EXPECT_FALSE(app.needs_redraw());
        expect_rect(r.window, 0, 0, c.width, c.height);
        // The navigator is 268 wide in either state; closed in a narrow window it is moved by its
        // whole width, to -268..0, and not shrunk.
        expect_rect(r.navigator, c.nav_x0, 0, c.nav_x0 + 268, c.height);
        expect_rect(r.main, c.main_x0, 0, c.width, c.height);
        EXPECT_TRUE(r.scrim.is_empty());
        EXPECT_EQ(app.toggle_visible(), c.toggle);
        if (c.toggle) {
            // The toggle is centred in the header: a header of 38 and a toggle of 26 give (38 -
            // 26) / 2 = 6.
            const double top = (m.header_height - m.toggle_size) / 2;
            expect_rect(app.toggle_rect(), 10, top, 10 + m.toggle_size, top + m.toggle_size);
        }
        // Tabs: the first starts 8 in (after the toggle when it shows), 4 apart, 6 inset.
        ASSERT_EQ(app.tab_rects().size(), 3u);
        const Rect first = app.tab_rects()[0].rect;
        // With a toggle of 26 the first tab starts at 0 + 8 + 26 + 14 = 48 in the narrow window;
        // in the wide one it starts at 268 + 8 = 276.
        EXPECT_DOUBLE_EQ(first.x0, c.main_x0 + 8 + (c.toggle ? m.toggle_size + 14 : 0));
        EXPECT_DOUBLE_EQ(first.y0, 6);
        EXPECT_DOUBLE_EQ(first.y1, m.header_height - 6);
        EXPECT_DOUBLE_EQ(app.tab_rects()[1].rect.x0, first.x1 + 4);
        // The navigator: drawn (rows and button) only while it shows.
        const std::size_t rows = c.narrow ? 0 : app.session().connections().size();
        EXPECT_EQ(app.row_rects().size(), rows);
        if (!c.narrow) {
            // Rows are 40 high with a gap of 4, so row 1 starts at 32 + 44 = 76. The 90 pixel high
            // window gets the same rectangles, although they reach below its bottom edge.
            expect_rect(app.row_rects()[1].second, 8, 76, 260, 116);
            // Three sample connections put the button at 32 + 132 = 164 and its end at 194; the
            // schema area follows 16 further down, at 210.
            expect_rect(app.new_connection_rect(), 8, 32 + 44.0 * 3, 260, 32 + 44.0 * 3 + 30);
            EXPECT_DOUBLE_EQ(r.schema_area.y0, 32 + 44.0 * 3 + 30 + 16);
        }
    }
}

TEST(ShellWindow, EmptyWorkspaceShowsTheHintAndTheEmptyState) {
    Window w({"--empty"}, 1280, 800);
    DbClientApp& app = *w.app;
    EXPECT_TRUE(app.session().connections().empty());
    // The hint takes 52 pixels in place of the rows: 32 + 52 = 84 for the button, which ends at
    // 114, and 114 + 16 = 130 for the schema area.
    expect_rect(app.new_connection_rect(), 8, 84, 260, 114);
    EXPECT_DOUBLE_EQ(app.shell_regions().schema_area.y0, 130);
    EXPECT_EQ(app.empty_state().bounds(),
              (Rect{268, app.shell_metrics().header_height, 1280, 800}));
    EXPECT_EQ(app.bubble_text(), "No connection  \u00b7  ready");
    // With nothing connected the empty state is the only child widget the app exposes.
    ASSERT_EQ(app.children().size(), 1u);
    EXPECT_EQ(app.children()[0], &app.empty_state());
    // The empty state's button opens the dialog; so does the navigator's.
    EXPECT_TRUE(w.click(app.empty_state().action_rect().center()));
    EXPECT_TRUE(app.connection_dialog_open());
    w.send(named(event::NamedKey::Escape));
    EXPECT_FALSE(app.connection_dialog_open());
    EXPECT_TRUE(w.click(app.new_connection_rect().center()));
    EXPECT_TRUE(app.connection_dialog_open());
    // The empty state's action taken through accessibility opens the dialog at the next sync.
    app.connection_dialog().close();
    ASSERT_TRUE(app.empty_state().perform_semantic_action("db.new-connection", {}));
    // Still closed between the action and the sync: the action only leaves a request, which
    // sync_document carries out. Without this check an immediate opening would pass as well.
    EXPECT_FALSE(app.connection_dialog_open());
    velm_crdt::Document doc;
    app.sync_document(doc);
    EXPECT_TRUE(app.connection_dialog_open());
}

TEST(ShellWindow, NavigatorSlidesInOverANarrowWindowAndTheScrimClosesIt) {
    Window w({}, 800, 600);
    DbClientApp& app = *w.app;
    ASSERT_TRUE(app.toggle_visible());
    EXPECT_TRUE(w.click(app.toggle_rect().center()));
    // The fallback is the opposite of the expected state, here and below, so an unset state fails
    // instead of passing by default.
    EXPECT_TRUE(app.navigator().flap().open.value_or(false));
    // Checked before settle(), while the slide is still under way.
    EXPECT_TRUE(app.needs_animation_frame());
    w.settle();
    expect_rect(app.shell_regions().navigator, 0, 0, 268, 600);
    expect_rect(app.shell_regions().scrim, 0, 0, 800, 600);
    // The main area keeps the whole window: a narrow navigator lies over it and does not push it
    // aside.
    expect_rect(app.shell_regions().main, 0, 0, 800, 600);
    EXPECT_FALSE(app.navigator().animating());
    // Rows take presses now; a press on the scrim beside the navigator closes it.
    EXPECT_EQ(app.row_rects().size(), 3u);
    // A press on the navigator itself (here its list header) is no press on the scrim.
    w.click({150, 20});
    EXPECT_TRUE(app.navigator().flap().open.value_or(false));
    // At x = 600 the press is well right of the navigator's edge at 268, so it lands on the scrim.
    // It must report itself handled.
    EXPECT_TRUE(w.click({600, 400}));
    EXPECT_FALSE(app.navigator().flap().open.value_or(true));
    w.settle();
    EXPECT_TRUE(app.shell_regions().scrim.is_empty());
    expect_rect(app.shell_regions().navigator, -268, 0, 0, 600);
}

TEST(ShellWindow, WideNavigatorClosesByAnimationAndCrossingTheBreakpointResets) {
    Window w({}, 1280, 800);
    DbClientApp& app = *w.app;
    app.toggle_navigator(false);
    // One frame is enough for the check that follows: the reveal is driven by elapsed time and has
    // to be below 0.999 for a docked window to show the toggle.
    w.draw();
    EXPECT_TRUE(app.toggle_visible());  // no longer fully shown
    w.settle();
    expect_rect(app.shell_regions().main, 0, 0, 1280, 800);
    EXPECT_TRUE(app.row_rects().empty());
    // Narrow and back: the explicit state is forgotten, the docked navigator returns.
    w.width = 700;
    // The narrow frame has to be drawn. Going from 1280 to 700 and back without it would be no
    // crossing for the app, and the explicit closed state would survive.
    w.draw();
    EXPECT_FALSE(app.navigator().flap().open.has_value());
    w.width = 1280;
    w.draw();
    // The return to the wide size animates as well, since only the very first layout jumps to its
    // target.
    w.settle();
    expect_rect(app.shell_regions().navigator, 0, 0, 268, 800);
    EXPECT_FALSE(app.toggle_visible());
}

// A table of gestures and the state each leaves. Every row runs in a fresh wide window with the
// sample workspace, so rows do not depend on one another or on their order.
TEST(ShellWindow, GesturesAndTheStateTheyLeave) {
    using M = event::Modifiers;
    // Declared before the table because its lambdas capture both modifiers by reference. Control
    // and Command are both tried, since the shortcut answers to either of them.
    const M ctrl{.control = true};
    const M meta{.meta = true};
    struct Case {
        std::string name;
        std::function<void(Window&)> gesture;
        std::function<void(DbClientApp&)> check;
    };
    const Case cases[] = {
        {"control n opens the dialog", [&](Window& w) { w.send(text_key("n", ctrl)); },
         [](DbClientApp& a) { EXPECT_TRUE(a.connection_dialog_open()); }},
        {"command n opens the dialog", [&](Window& w) { w.send(text_key("n", meta)); },
         [](DbClientApp& a) { EXPECT_TRUE(a.connection_dialog_open()); }},
        {"plain n does not", [](Window& w) { w.send(text_key("n")); },
         [](DbClientApp& a) { EXPECT_FALSE(a.connection_dialog_open()); }},
        {"while the dialog is open control n is the dialog's",
         [&](Window& w) {
             // The typed name tells an untouched dialog from one that was reopened empty or that
             // took the n as text.
             w.app->open_connection_dialog();
             w.app->connection_dialog().input(k_field_name).set_text("kept");
             w.send(text_key("n", ctrl));
         },
         [](DbClientApp& a) {
             EXPECT_TRUE(a.connection_dialog_open());
             EXPECT_EQ(a.connection_dialog().input(k_field_name).text(), "kept");
         }},
        {"a tab press selects it",
         [](Window& w) { w.click(w.tab(db::ResultTab::Structure).center()); },
         [](DbClientApp& a) { EXPECT_EQ(a.session().tab(), db::ResultTab::Structure); }},
        {"the sample row shows no remove button",
         [](Window& w) { w.send(move_to(w.app->row_rects()[0].second.center())); },
         [](DbClientApp& a) {
             // The move was sent at scale 2 into a window drawn at scale 1, so the right row is
             // found only if the handler divides by the scale the event carries.
             EXPECT_EQ(a.hovered_row(), std::optional<std::size_t>(0));
             EXPECT_TRUE(a.remove_rects().empty());
         }},
        {"a hovered row's remove button removes it",
         [](Window& w) {
             w.send(move_to(w.app->row_rects()[2].second.center()));
             // A failed ASSERT leaves only this lambda; the row's check still runs afterwards and
             // may report further failures.
             ASSERT_EQ(w.app->remove_rects().size(), 1u);
             // The button lies inside its row, so the move that click() sends first keeps the row
             // hovered and the button in place for the press.
             w.click(w.app->remove_rects()[0].second.center());
         },
         [](DbClientApp& a) {
             ASSERT_EQ(a.session().connections().size(), 2u);
             // The name shows that the last row went and the one before it stayed, which the count
             // alone would not.
             EXPECT_EQ(a.session().connections()[1].name, "Analytics \u00b7 prod");
         }},
        {"the new connection button opens the dialog",
         [](Window& w) { w.click(w.app->new_connection_rect().center()); },
         [](DbClientApp& a) { EXPECT_TRUE(a.connection_dialog_open()); }},
        {"control n opens the dialog over an open height menu",
         [&](Window& w) {
             w.app->query_tab_.open_height_menu();
             w.draw();
             // Guards the premise: with the menu closed this row would merely repeat the first
             // one.
             ASSERT_TRUE(w.app->height_menu_open());
             w.send(text_key("n", ctrl));
         },
         [](DbClientApp& a) { EXPECT_TRUE(a.connection_dialog_open()); }},
        {"tab inside the open dialog moves its focus",
         [](Window& w) {
             w.app->open_connection_dialog();
             w.send(named(event::NamedKey::Tab));
             w.send(named(event::NamedKey::Tab, event::Modifiers{.shift = true}));
         },
         [](DbClientApp& a) {
             EXPECT_EQ(a.connection_dialog().focused_field(),
                       std::optional<std::size_t>(k_field_port));
         }},
        {"a press on the dialog's scrim closes it and reaches nothing below",
         [](Window& w) {
             w.app->open_connection_dialog();
             w.draw();
             // The point is the centre of the Data tab, so a press that leaked through the scrim
             // would show up as a changed tab.
             w.click(w.tab(db::ResultTab::Data).center());
         },
         [](DbClientApp& a) {
             EXPECT_FALSE(a.connection_dialog_open());
             EXPECT_EQ(a.session().tab(), db::ResultTab::Query);
         }},
        {"the toggle of a hidden docked navigator opens it again",
         [](Window& w) {
             w.app->toggle_navigator(false);
             // Waits until the navigator is fully hidden, so that the press starts the opening
             // from rest and not from the middle of a slide.
             w.settle();
             ASSERT_TRUE(w.app->toggle_visible());
             w.click(w.app->toggle_rect().center());
             w.settle();
         },
         [](DbClientApp& a) {
             // Explicitly true and not merely unset: the press records a choice, even though the
             // default for a docked navigator is open too.
             EXPECT_EQ(a.navigator().flap().open, std::optional<bool>(true));
             EXPECT_DOUBLE_EQ(a.shell_regions().main.x0, 268);
             EXPECT_FALSE(a.toggle_visible());
         }},
        {"leaving the window drops the hover",
         [](Window& w) {
             w.send(move_to(w.app->row_rects()[2].second.center()));
             w.send(event::PointerLeave{});
         },
         [](DbClientApp& a) {
             EXPECT_FALSE(a.hovered_row().has_value());
             EXPECT_TRUE(a.remove_rects().empty());
             // The remembered pointer must leave the bubble's hover zone too, or a pointer that is
             // gone could keep the bubble up.
             EXPECT_FALSE(a.status_notice().last_zone().contains(a.pointer()));
         }},
        {"escape in a wide window changes nothing",
         [](Window& w) { EXPECT_FALSE(w.send(named(event::NamedKey::Escape))); },
         [](DbClientApp& a) { EXPECT_EQ(a.navigator().flap().open, std::optional<bool>(true)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w({}, 1280, 800);
        c.gesture(w);
        c.check(*w.app);
    }
}

// Each Escape closes one layer only. The first takes the confirmation and leaves the navigator
// open, the second closes the navigator, and the third finds nothing and is reported as not
// handled.
TEST(ShellWindow, EscapeDropsTheConfirmationFirstThenClosesTheNarrowNavigator) {
    Window w({"--confirm"}, 800, 600);
    DbClientApp& app = *w.app;
    app.toggle_navigator(true);
    w.settle();
    // Opening the navigator must not have dropped the statement, or the order of the two layers
    // could not be tested.
    ASSERT_TRUE(app.pending_destructive().has_value());
    EXPECT_TRUE(w.send(named(event::NamedKey::Escape)));
    EXPECT_FALSE(app.pending_destructive().has_value());
    EXPECT_TRUE(app.navigator().flap().open.value_or(false));
    EXPECT_TRUE(w.send(named(event::NamedKey::Escape)));
    EXPECT_FALSE(app.navigator().flap().open.value_or(true));
    EXPECT_FALSE(w.send(named(event::NamedKey::Escape)));
}

TEST(ShellWindow, ConfirmationButtonsAndKeys) {
    using M = event::Modifiers;
    enum class Gesture {
        Cancel,
        Run,
        Escape,
        ControlEnter,
        CommandEnter,
        PressElsewhere,
        PressUnderneath,
        PlainEnter
    };
    struct Case {
        Gesture gesture;
        db::ResultTab tab;
        bool still_pending;
        bool ran;
    };
    const Case cases[] = {
        {Gesture::Cancel, db::ResultTab::Query, false, false},
        {Gesture::Run, db::ResultTab::Query, false, true},
        {Gesture::Escape, db::ResultTab::Query, false, false},
        {Gesture::ControlEnter, db::ResultTab::Query, false, true},
        {Gesture::CommandEnter, db::ResultTab::Query, false, true},
        {Gesture::PressElsewhere, db::ResultTab::Query, true, false},
        // The question is modal: a press on a tab under the scrim does nothing; Enter on the
        // focused Cancel cancels, it never runs.
        {Gesture::PressUnderneath, db::ResultTab::Query, true, false},
        {Gesture::PlainEnter, db::ResultTab::Query, false, false},
        // The panel lies over every tab, so its buttons answer in every tab.
        {Gesture::Run, db::ResultTab::Structure, false, true},
        {Gesture::Cancel, db::ResultTab::Data, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.gesture));
        Window w({"--confirm"}, 1280, 800);
        DbClientApp& app = *w.app;
        app.select_tab(c.tab);
        w.draw();
        ASSERT_EQ(app.pending_destructive().value_or(""), "DROP TABLE albums;");
        const ConfirmationLayout& l = app.confirmation().last_layout();
        expect_rect(l.panel, 380, 281, 900, 519);
        const std::uint64_t serial = app.session().serial_counter();
        switch (c.gesture) {
            case Gesture::Cancel:
                w.click(l.cancel.center());
                break;
            case Gesture::Run:
                w.click(l.run.center());
                break;
            case Gesture::Escape:
                w.send(named(event::NamedKey::Escape));
                break;
            case Gesture::ControlEnter:
                w.send(named(event::NamedKey::Enter, M{.control = true}));
                break;
            case Gesture::CommandEnter:
                w.send(named(event::NamedKey::Enter, M{.meta = true}));
                break;
            case Gesture::PressElsewhere:
                w.click({l.panel.x0 + 30, l.panel.y0 + 30});
                break;
            case Gesture::PressUnderneath:
                w.click(w.tab(db::ResultTab::Structure).center());
                EXPECT_EQ(app.session().tab(), c.tab);
                break;
            case Gesture::PlainEnter:
                w.send(named(event::NamedKey::Enter));
                break;
        }
        EXPECT_EQ(app.pending_destructive().has_value(), c.still_pending);
        EXPECT_EQ(app.session().serial_counter() > serial, c.ran);
        if (!c.still_pending) {
            EXPECT_TRUE(app.confirmation().last_layout().run.is_empty());
        }
        app.session().wait();
    }
}

TEST(ShellWindow, NoHoverFromBeforeTheDialogOnceItCloses) {
    Window w({}, 1280, 800);
    DbClientApp& app = *w.app;
    const Rect add = app.new_connection_rect();
    w.click(add.center());
    ASSERT_TRUE(app.connection_dialog_open());
    const Point cancel = app.connection_dialog().cancel_rect().center();
    w.click(cancel);
    ASSERT_FALSE(app.connection_dialog_open());
    // The pointer is where it is now, on no button of the window underneath.
    EXPECT_EQ(app.pointer().x, cancel.x);
    EXPECT_EQ(app.pointer().y, cancel.y);
    EXPECT_FALSE(add.contains(app.pointer()));
}

TEST(ShellWindow, SavingFromTheDialogAddsAndConnectsInSampleMode) {
    Window w({"--connect"}, 1280, 800);
    DbClientApp& app = *w.app;
    ASSERT_TRUE(app.connection_dialog_open());
    ConnectionDialog& dialog = app.connection_dialog();
    w.click(dialog.engine_rects()[0].second.center());  // SQLite
    // The fields are filled directly rather than by key events, because this test is about what
    // saving does, not about typing.
    dialog.input(k_field_name).set_text("Scratch");
    dialog.input(k_field_file_path).set_text(":memory:");
    w.click(dialog.save_rect().center());
    EXPECT_FALSE(app.connection_dialog_open());
    // Three sample connections and the new one, which is appended at index 3 and becomes the
    // active one at once.
    ASSERT_EQ(app.session().connections().size(), 4u);
    EXPECT_EQ(app.session().active_index(), 3u);
    EXPECT_EQ(app.session().connections()[3].name, "Scratch");
    app.session().wait();
    // The rows and the bubble's text are read from a frame drawn after the wait, so they show the
    // connection's finished state.
    w.draw();
    EXPECT_EQ(app.row_rects().size(), 4u);
    EXPECT_NE(app.bubble_text().find("Scratch  \u00b7  SQLite"), std::string::npos);
    // A new active connection changes the bubble's text, which brings the bubble back.
    EXPECT_EQ(app.status_notice().shown_text(), app.bubble_text());
    // Asks for the alpha 300 ms ahead instead of sleeping through the fade-in.
    EXPECT_GT(app.status_notice().alpha(std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(300)),
              0.99);
}

// Random gestures, frame by frame, on a window whose connections are all local (the two
// example server connections are removed first, so nothing leaves the machine), resized now
// and then across the breakpoint. The shell must never hold a rectangle or index that the
// state does not back.
TEST(ShellWindow, RandomGesturesKeepTheShellConsistent) {
    // The seed differs from run to run, so it is printed here and repeated in every trace; putting
    // the reported number in its place brings back the same sequence of random numbers.
    const unsigned seed = std::random_device{}();
    std::printf("random gestures with seed: %u\n", seed);
    std::mt19937 rng(seed);
    Window w({}, 1280, 800);
    DbClientApp& app = *w.app;
    // The higher index goes first. Removing 1 first would move the last connection down to 1 and
    // leave nothing at index 2.
    app.remove_connection(2);
    app.remove_connection(1);
    w.draw();
    ASSERT_EQ(app.session().connections().size(), 1u);
    using M = event::Modifiers;
    // Gives 0 to n - 1, so n must be positive.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // A whole logical point inside the window at its present size; the lambda reads w afresh on
    // each call, so it follows the resizes below.
    auto point = [&] {
        return Point{static_cast<double>(pick(static_cast<int>(w.width))),
                     static_cast<double>(pick(static_cast<int>(w.height)))};
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
        // Dismissed at the start of the next step and not right after it opens, so the checks at
        // the end of a step also see the shell with the dialog up.
        if (app.connection_dialog_open()) {
            // Saving could reach for a typed host name: the dialog is only ever dismissed.
            w.send(named(event::NamedKey::Escape));
        }
        // Moves and clicks have two of the nine numbers each, the other gestures one each.
        switch (pick(9)) {
            case 0:
            case 1:
                w.send(move_to(point(), w.scale));
                break;
            case 2:
            case 3:
                w.click(point());
                break;
            case 4:
                w.send(named(event::NamedKey::Escape));
                break;
            case 5:
                w.send(named(event::NamedKey::Enter, pick(2) ? M{.control = true} : M{}));
                break;
            case 6:
                w.send(text_key(pick(2) ? "n" : "x", pick(2) ? M{.meta = true} : M{}));
                break;
            case 7: {
                event::WheelEvent wheel;
                // From -3 to 3, so the wheel turns both ways and sometimes not at all.
                wheel.dy = pick(7) - 3;
                const Point p = point();
                wheel.position = {p.x * w.scale, p.y * w.scale};
                wheel.scale = w.scale;
                w.send(wheel);
                break;
            }
            case 8:
                // Widths run from 300 to 1399. The 520 values below 820 are narrow and the other
                // 580 are wide, so resizes cross the breakpoint often, also in the middle of a
                // slide.
                w.width = 300 + pick(1100);
                w.height = 200 + pick(700);
                w.draw();
                break;
        }
        app.session().poll();
        // Counted after the poll, so the indices held since the last frame are measured against
        // the connections as they are now.
        const std::size_t n = app.session().connections().size();
        const ShellRegions& r = app.shell_regions();
        ASSERT_GE(app.navigator().flap().amount, 0.0);
        ASSERT_LE(app.navigator().flap().amount, 1.0);
        // The main area reaches the right edge in both modes, whatever the navigator does on the
        // left.
        ASSERT_DOUBLE_EQ(r.main.x1, w.width);
        if (!app.narrow_window()) {
            // Docked, the two areas share an edge at every moment of the slide: half revealed,
            // both are at 134.
            ASSERT_DOUBLE_EQ(r.navigator.x1, r.main.x0);
        }
        if (app.hovered_row()) {
            // Catches a hover index left behind when a connection goes away.
            ASSERT_LT(*app.hovered_row(), n);
        }
        for (const auto& [index, rect] : app.row_rects()) {
            ASSERT_LT(index, n);
        }
        for (const auto& [index, rect] : app.remove_rects()) {
            // The one connection left is the sample, and the dialog is dismissed unsaved, so a
            // remove button on any row fails here.
            ASSERT_FALSE(app.session().connections()[index].is_sample);
        }
        // Compares what the app reports with the pure rule, fed with the app's own width class and
        // reveal, so the two cannot drift apart.
        ASSERT_EQ(app.toggle_visible(),
                  toggle_shown(app.narrow_window(), app.navigator().reveal()));
        // The Run button has an area exactly while a statement is pending; this catches both a
        // leftover button and a missing one.
        ASSERT_EQ(app.confirmation().last_layout().run.is_empty(),
                  !app.pending_destructive().has_value());
    }
    // Lets work started by the last gestures finish before the window is destroyed.
    app.session().wait();
}

TEST(ShellWindow, PressesBeforeTheFirstFrameMatchNothing) {
    // Built without Window, whose constructor would already draw a frame.
    std::unique_ptr<DbClientApp> app = build_root(args_for({}, 1280), {});
    Frame frame;
    velm_ui::widget::EventCtx ctx = frame.event_ctx();
    // In a drawn window this point lies on the first tab, which starts at x = 276 and y = 6. That
    // tab is already the selected one, so the false answer is what shows that nothing was hit.
    EXPECT_FALSE(app->handle_event(press({300, 20}), ctx));
    EXPECT_EQ(app->session().tab(), db::ResultTab::Query);
}

}  // namespace
}  // namespace db_client::app
