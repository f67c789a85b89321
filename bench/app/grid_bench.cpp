// The result grid's cursor and copy in the real window (the sample workspace, offscreen), on a
// query result of 1000 rows and 50 columns:
//   grid_select_all_copy_1000x50    Control+A then Control+C until the clipboard holds the text,
//                                   median of 30
//   grid_cursor_move_frame_1000x50  one Right or Left key and the frame painted after it, median
//                                   of 300
#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "bench_util.h"
#include "ui/app.h"
#include "ui/clipboard.h"
#include "ui/host.h"
#include "ui/launch.h"

namespace {

using db_client::app::DbClientApp;
namespace event = velm_ui::event;

std::string wide_query() {
    std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) SELECT ";
    for (int c = 0; c < 50; ++c) {
        if (c > 0)
            sql += ", ";
        sql += c % 3 == 0 ? "i * " + std::to_string(c + 1)
                          : "'value ' || i || '/" + std::to_string(c) + "'";
        sql += " AS c" + std::to_string(c);
    }
    return sql + " FROM n";
}

event::KeyEvent key(event::NamedKey named) {
    event::KeyEvent k;
    k.has_named = true;
    k.named = named;
    return k;
}

event::KeyEvent ctrl(const char* text) {
    event::KeyEvent k;
    k.text = text;
    k.modifiers.control = true;
    return k;
}

double ms_since(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    velm_ui::app::App app(std::string(db_client::app::k_application_id));
    db_client::app::setup(app);
    velm_ui::launch::LaunchArgs args;
    args.argv.push_back("db-client");
    args.width = 1280;
    std::unique_ptr<DbClientApp> owned = db_client::app::build_root(args, {});
    DbClientApp& root = *owned;
    velm_ui::host::Host host(app, std::move(owned), nullptr);
    host.show(1280, 800);
    host.sync();
    host.wait_idle(std::chrono::milliseconds(10000));
    root.run_sql(wide_query());
    host.wait_idle(std::chrono::milliseconds(20000));
    const auto& result = root.session().query_result();
    if (!result || result->rows.size() != 1000 || result->columns.size() != 50) {
        std::fprintf(stderr, "bench_grid: the 1000 x 50 result did not arrive\n");
        return 0;
    }
    host.paint_now();
    // A click on the first cell gives the grid focus.
    const velm_ui::Rect cell = root.query_tab_.grid().cell_rect({0, 0});
    event::PointerButtonEvent press;
    press.position = cell.center();
    host.dispatch(press);
    press.pressed = false;
    host.dispatch(press);
    host.paint_now();

    std::vector<double> copies;
    for (int i = 0; i < 30; ++i) {
        velm_ui::clipboard::set_text("");
        QElapsedTimer t;
        t.start();
        host.dispatch(ctrl("a"));
        host.dispatch(ctrl("c"));
        const bool held = velm_ui::clipboard::text().size() > 1000 * 50;
        copies.push_back(ms_since(t));
        if (!held) {
            std::fprintf(stderr, "bench_grid: the clipboard did not get the selection\n");
            return 0;
        }
        host.dispatch(key(event::NamedKey::Left));
        host.paint_now();
    }
    std::printf("BENCH grid_select_all_copy_1000x50 %.3f ms\n", bench::median(copies));

    std::vector<double> frames;
    for (int i = 0; i < 300; ++i) {
        QElapsedTimer t;
        t.start();
        host.dispatch(key(i % 2 == 0 ? event::NamedKey::Right : event::NamedKey::Left));
        host.paint_now();
        frames.push_back(ms_since(t));
    }
    std::printf("BENCH grid_cursor_move_frame_1000x50 %.3f ms\n", bench::median(frames));
    std::fflush(stdout);
    host.close();
    return 0;
}
