// The tabs' figures at 1280x800 under the offscreen platform:
//   grid_reset_1000x50     reset_for_result of a fresh 1,000-row, 50-column result (median)
//   window_frame_1000x50   a whole window frame with that result in the query grid (median)
//   grid_scroll_frame      a frame while the grid scrolls by one row per frame (median)
//   app_keystroke_editor   one character typed into the Query tab's editor of the running
//                          window, document change and synchronisation included (median)
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "bench_util.h"
#include "ui/persist.h"
#include "ui/app.h"
#include "ui/event.h"
#include "ui/host.h"
#include "ui/text_render.h"
#include "views/result_grid.h"

namespace {

namespace fs = std::filesystem;
using namespace velm_ui;

// A result like the one the SQL below returns, with `salt` in every text so that no
// measurement of an earlier result is cached.
db::ResultSet wide_result(int salt) {
    // Filled for 1,000 rows of 50 cells in a fixed rotation by column number, giving 17 integer,
    // 17 real and 16 text columns. With salt 7, row 2 holds 2 * 50 + 3 = 103 in column 3, (2 + 4)
    // * 0.25 = 1.5 in column 4 and "value 7-2-5" in column 5.
    db::ResultSet r;
    r.returns_rows = true;
    for (int c = 0; c < 50; ++c)
        r.columns.push_back("column_" + std::to_string(c));
    for (int i = 0; i < 1000; ++i) {
        std::vector<db::Cell> row;
        for (int c = 0; c < 50; ++c) {
            if (c % 3 == 0)
                row.push_back(db::Cell::integer(i * 50 + c));
            else if (c % 3 == 1)
                row.push_back(db::Cell::real((i + c) * 0.25));
            else
                row.push_back(db::Cell::text("value " + std::to_string(salt) + "-" +
                                             std::to_string(i) + "-" + std::to_string(c)));
        }
        r.rows.push_back(std::move(row));
    }
    return r;
}

// 1,000 rows of 50 columns from a recursive count.
std::string wide_query() {
    // The recursion adds a row while x is below 1000, so x runs from 1 to 1000 and the statement
    // yields exactly the row count that main checks for.
    std::string sql =
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) SELECT ";
    for (int c = 0; c < 50; ++c) {
        if (c)
            sql += ", ";
        // Same rotation of integer, real and text as wide_result, so both grids hold a comparable
        // mix of cells. The texts carry no salt, because this query runs only once.
        if (c % 3 == 0)
            sql += "x * 50 + " + std::to_string(c);
        else if (c % 3 == 1)
            sql += "(x + " + std::to_string(c) + ") * 0.25";
        else
            sql += "'value ' || x || '-" + std::to_string(c) + "'";
        sql += " AS column_" + std::to_string(c);
    }
    return sql + " FROM n";
}

// Nanoseconds divided by a million keep the fraction: 2,500,000 ns reads as 2.5.
double ms(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// Each of the 21 rounds builds its own result and grid before the timer starts, so only the reset
// is measured. The text renderer is shared by the rounds, which is why the round number goes in as
// the salt.
double grid_reset_median() {
    text_render::TextRenderer text;
    std::vector<double> samples;
    for (int i = 0; i < 21; ++i) {
        db::ResultSet r = wide_result(i);
        db::views::ResultGrid grid;
        // Done ahead of the timer so that its cost stays out of the sample.
        grid.update_metrics(text);
        QElapsedTimer t;
        t.start();
        grid.reset_for_result(r, text);
        samples.push_back(ms(t));
    }
    return bench::median(samples);
}

event::PointerButtonEvent button(Point p, bool pressed) {
    event::PointerButtonEvent b;
    b.position = p;
    b.pressed = pressed;
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin while it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    std::printf("BENCH grid_reset_1000x50 %.3f ms\n", grid_reset_median());
    // Flushed now so that this figure is already out if the window part below fails.
    std::fflush(stdout);

    // The process id keeps two runs at the same time from sharing a workspace.
    const fs::path folder =
        fs::temp_directory_path() / ("db-tabs-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    int status = 0;
    {
        // The inner block makes the host, its store and the application go away before the folder
        // is deleted below.
        app::App runtime_app("org.velm.bench.tabs");
        std::string error;
        auto store = persist::open({"org.velm.bench.tabs", folder}, error);
        if (!store) {
            std::fprintf(stderr, "workspace: %s\n", error.c_str());
            return 1;
        }
        auto root =
            db_client::app::build_default_workspace(db_client::app::LaunchMode::Default, {}, {});
        // Taken before the root moves into the host. It stays usable only inside this block, while
        // the host is alive.
        db_client::app::DbClientApp* a = root.get();
        host::Host host(runtime_app, std::move(root), std::move(store));
        host.show(1280, 800);
        // Lets startup work settle first, so that it doesn't mix with the query.
        host.wait_idle(std::chrono::seconds(10));
        a->replace_editor_text(wide_query());
        a->run_editor_query();
        // A statement starting WITH asks for confirmation first.
        if (a->pending_destructive())
            a->confirm_pending();
        host.wait_idle(std::chrono::seconds(30));
        const auto& result = a->session().query_result();
        // A missing or smaller result would give figures for a different grid, so the run reports
        // the failure. It still goes on to the close and the cleanup below, and returns 1 at the
        // end.
        if (!result || result->rows.size() != 1000 || result->columns.size() != 50) {
            std::fprintf(stderr, "the 1000x50 query did not arrive: %s\n",
                         a->session().status().text.c_str());
            status = 1;
        } else {
            // One untimed paint takes the cost of first showing the result out of the samples.
            host.paint_now();
            std::vector<double> frames;
            for (int i = 0; i < 200; ++i) {
                // Asked for before every sample so that paint_now has a frame to draw, and outside
                // the timed part.
                a->request_redraw();
                QElapsedTimer t;
                t.start();
                host.paint_now();
                frames.push_back(ms(t));
            }
            std::printf("BENCH window_frame_1000x50 %.3f ms\n", bench::median(frames));

            const Rect grid = a->query_tab_.grid().rect();
            event::WheelEvent wheel;
            wheel.unit = event::WheelEvent::Unit::Pixels;
            wheel.dy = 8;  // a third of a line: one row
            wheel.position = grid.center();
            std::vector<double> scroll;
            for (int i = 0; i < 300; ++i) {
                // Turns round at the last row and again at the first, so that each wheel step has
                // somewhere to scroll. At one row per frame, 300 frames starting from the top stay
                // short of row 1,000, so the lower turn matters only with more frames or a bigger
                // step.
                if (a->query_tab_.grid().first_row() + a->query_tab_.grid().visible_rows() >= 1000)
                    wheel.dy = -8;
                if (a->query_tab_.grid().first_row() == 0)
                    wheel.dy = 8;
                QElapsedTimer t;
                t.start();
                // Wheel handling and painting are timed together, as one scrolled frame needs
                // both.
                host.dispatch(wheel);
                host.paint_now();
                scroll.push_back(ms(t));
            }
            std::printf("BENCH grid_scroll_frame %.3f ms\n", bench::median(scroll));

            // A press and a release in the middle of the editor direct the keys that follow to it,
            // then Control+End puts the caret after the long query.
            const Point in_editor = a->query_tab_.editor().rect().center();
            host.dispatch(button(in_editor, true));
            host.dispatch(button(in_editor, false));
            event::KeyEvent end;
            end.has_named = true;
            end.named = event::NamedKey::End;
            end.modifiers.control = true;
            host.dispatch(end);
            // Work left by the click and the caret move is finished here, or the first keystroke
            // would be charged for it.
            host.sync();
            std::vector<double> keys;
            for (int i = 0; i < 200; ++i) {
                event::KeyEvent k;
                // Nine letters and then a space (i = 9, 19, 29 and so on), so the text grows in
                // words and not as one endless run.
                k.text = i % 10 == 9 ? " " : "x";
                QElapsedTimer t;
                t.start();
                host.dispatch(k);
                host.sync();
                keys.push_back(ms(t));
                // Painted after the sample is stored: drawing stays out of the keystroke figure,
                // yet each key meets a window that is up to date.
                host.paint_now();
            }
            std::printf("BENCH app_keystroke_editor %.3f ms\n", bench::median(keys));
        }
        std::fflush(stdout);
        host.close();
    }
    // With an error code remove_all reports failure without throwing, so a leftover folder doesn't
    // change the exit status.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}
