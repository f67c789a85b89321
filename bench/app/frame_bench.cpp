// Frame times of the database window on the sample workspace, offscreen, as the host paints it
// (apply_layout and draw of the root; the layout tree is rebuilt only when the structure changed):
//   window_frame_default          the default screen at 1280x800, median of 300 frames
//   window_frame_navigator_slide  frames while the navigator slides in over an 800-pixel-wide
//                                 window, median over 12 slides
#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "bench_util.h"
#include "ui/app.h"
#include "ui/host.h"
#include "ui/launch.h"

namespace {

using db_client::app::DbClientApp;

double timed_frame(velm_ui::host::Host& host, DbClientApp& root) {
    root.request_redraw();
    QElapsedTimer t;
    t.start();
    host.paint_now();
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

    std::vector<double> frames;
    for (int i = 0; i < 300; ++i) {
        frames.push_back(timed_frame(host, root));
    }
    std::printf("BENCH window_frame_default %.3f ms\n", bench::median(frames));
    std::fflush(stdout);

    host.resize(800, 800);
    host.wait_idle(std::chrono::milliseconds(10000));
    std::vector<double> slide;
    for (int i = 0; i < 12; ++i) {
        root.toggle_navigator(true);  // opens the overlay
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (root.navigator().animating() && std::chrono::steady_clock::now() < until) {
            slide.push_back(timed_frame(host, root));
        }
        root.toggle_navigator(true);  // and closes it again, unmeasured
        host.wait_idle(std::chrono::milliseconds(10000));
    }
    if (!slide.empty()) {
        std::printf("BENCH window_frame_navigator_slide %.3f ms\n", bench::median(slide));
    }
    std::fflush(stdout);
    host.close();
    return 0;
}
