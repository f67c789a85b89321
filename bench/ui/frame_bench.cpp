// Frame, idle and startup figures of the host window under the offscreen platform:
//   frame_draw_median / frame_draw_p99  a 1280x800 frame with a 40x12 text grid, a 60-row tree
//                                       and 30 labels, over 200 frames
//   idle_cpu_5s                         CPU time of an idle window in 5 seconds
//   startup_first_frame                 process start to the first painted frame
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/host.h"
#include "ui/launch.h"
#include "ui/scene.h"
#include "ui/text_render.h"
#include "ui/theme.h"
#include "ui/widget.h"

// The program plays two roles. Run plainly, it starts copies of itself for the startup figure,
// then drives a window of its own for the frame and idle figures. Run with --first-frame and a
// descriptor number, it is such a copy: it launches the same BenchRoot, which writes one byte to
// that pipe in its first draw and then quits. The copies inherit this environment, and with it the
// offscreen setting, so main sets that before anything else.
extern char** environ;

namespace {

using namespace velm_ui;

// Fixed content for each figure. The strings are built once in the constructor, so a frame
// measures drawing and not string building.
class BenchRoot : public widget::Widget {
  public:
    explicit BenchRoot(int marker_fd = -1) : marker_fd_(marker_fd) {
        for (int r = 0; r < 40; ++r) {
            for (int c = 0; c < 12; ++c) {
                // Stored row by row, so row 2, column 3 is element 27 and reads "value 27"; draw
                // uses the same r * 12 + c. Column 0 holds the row number.
                cells_.push_back(c == 0 ? std::to_string(r + 1)
                                        : "value " + std::to_string(r * 12 + c));
            }
        }
        for (int i = 0; i < 60; ++i)
            tree_.push_back("relation_" + std::to_string(i));
        for (int i = 0; i < 30; ++i)
            labels_.push_back("Label number " + std::to_string(i));
    }
    std::string_view type_name() const override { return "bench::BenchRoot"; }
    bool needs_redraw() const override { return redraw_; }
    void request() { redraw_ = true; }

    void draw(widget::DrawCtx& ctx) override {
        // Cleared on each draw; if it stayed set, the widget would keep asking for frames and the
        // idle figure would measure drawing.
        redraw_ = false;
        const theme::Theme& t = ctx.theme;
        Scene& s = ctx.scene;
        s.fill_rect({0, 0, 1280, 800}, t.surface);
        // Navigator tree.
        s.fill_rect({0, 0, 268, 800}, t.surface_raised);
        s.line({268, 0}, {268, 800}, 1, surface::edge_on(t.surface_raised));
        for (int i = 0; i < 60; ++i) {
            double y = 40 + i * 12.5;
            if (i % 7 == 0)
                s.fill_rounded_rect({8, y, 260, y + 12}, 4, paint::with_alpha(t.tint, 18));
            ctx.text.draw_text(s, i % 5 == 0 ? "\u25be" : "\u25b8", {14, y}, t.text_muted, 10);
            ctx.text.draw_text(s, tree_[static_cast<std::size_t>(i)], {28, y}, t.text, 10, 220);
        }
        // Result grid.
        s.push_layer({280, 120, 1270, 790});
        // Twelve columns of 82 end at x = 1264 and 40 rows of 16 at y = 780, both inside the layer
        // pushed above.
        const double col_w = 82, row_h = 16;
        for (int r = 0; r < 40; ++r) {
            double y = 140 + r * row_h;
            if (r % 2 == 1)
                s.fill_rect({280, y, 1270, y + row_h}, paint::with_alpha(t.tint, 8));
            for (int c = 0; c < 12; ++c) {
                double x = 280 + c * col_w;
                ctx.text.draw_text(s, cells_[static_cast<std::size_t>(r * 12 + c)], {x + 6, y + 2},
                                   t.text, 11, col_w - 12);
            }
        }
        // Twelve columns need 13 lines, hence <=.
        for (int c = 0; c <= 12; ++c) {
            double x = 280 + c * col_w;
            s.line({x, 120}, {x, 780}, 1, t.border);
        }
        s.pop_layer();
        // Other labels.
        for (int i = 0; i < 30; ++i) {
            // Ten labels to a row: i = 23 lands at x = 574, y = 78, so the third row ends at 106,
            // above the grid.
            double x = 280 + (i % 10) * 98, y = 10 + (i / 10) * 34;
            surface::card(s, {x, y, x + 92, y + 28}, 6, t.control_secondary);
            ctx.text.draw_text(s, labels_[static_cast<std::size_t>(i)], {x + 8, y + 7}, t.text, 12,
                               78);
        }
        if (marker_fd_ >= 0 && !marked_) {
            marked_ = true;
            (void)!::write(marker_fd_, "F", 1);
            // Left to a timer because exit has no effect until an event loop runs, and the first
            // draw may come before that.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        }
    }

  private:
    int marker_fd_;
    bool marked_ = false;
    bool redraw_ = true;
    std::vector<std::string> cells_, tree_, labels_;
};

double cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Takes a copy to sort and picks the nearest element without interpolating. For 200 values and p =
// 0.99 the index is 197 (197.51 cut down). The list must not be empty, or size() - 1 wraps around.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The child of the startup figure: a normal launch whose root reports its first frame.
int child_main(int argc, char** argv, int fd) {
    launch::Descriptor d;
    d.application_id = "org.velm.bench";
    d.root_view = [fd](const launch::LaunchArgs&) { return std::make_unique<BenchRoot>(fd); };
    d.default_size = [] { return launch::WindowSize{1280, 800}; };
    d.options = {0, 0, 1, 0};
    return launch::run(std::move(d), argc, argv);
}

double startup_ms(const char* self) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    // pipe sets no close-on-exec flag, so the child inherits the write end under this same number.
    std::string fd_arg = std::to_string(fds[1]);
    char* args[] = {const_cast<char*>(self), const_cast<char*>("--first-frame"), fd_arg.data(),
                    nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self, nullptr, nullptr, args, environ) != 0)
        return -1;
    // With the parent's write end open, read would never see the end of the pipe if the child died
    // before its first frame. Closed, read returns 0 and the result is -1.
    close(fds[1]);
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    auto end = std::chrono::steady_clock::now();
    close(fds[0]);
    int status = 0;
    // Collects the child after the clock has stopped, so its shutdown is not timed and it is gone
    // before the next start.
    waitpid(pid, &status, 0);
    if (n != 1)
        return -1;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], "--first-frame") == 0) {
        // An argument count of 1 keeps the flag and the descriptor number from being read as
        // launch arguments.
        return child_main(1, argv, std::atoi(argv[2]));
    }
    // Startup first, before this process has warmed anything up for its children.
    std::vector<double> starts;
    for (int i = 0; i < 5; ++i)
        starts.push_back(startup_ms(argv[0]));

    QApplication qapp(argc, argv);
    app::App app("org.velm.bench");
    auto root = std::make_unique<BenchRoot>();
    // Moving the unique_ptr leaves the widget where it is, so this pointer stays good while the
    // host keeps its root.
    BenchRoot* r = root.get();
    host::Host host(app, std::move(root), nullptr);
    host.show(1280, 800);
    host.wait_idle(std::chrono::milliseconds(5000));

    std::vector<double> frames;
    for (int i = 0; i < 200; ++i) {
        r->request();
        QElapsedTimer t;
        t.start();
        host.paint_now();
        frames.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::printf("BENCH frame_draw_median %.3f ms\n", percentile(frames, 0.5));
    std::printf("BENCH frame_draw_p99 %.3f ms\n", percentile(frames, 0.99));

    // Lets work left over from the 200 frames finish before the idle clock is read.
    host.wait_idle(std::chrono::milliseconds(5000));
    double before = cpu_ms();
    // Ends the loop below after five seconds; exec would not return by itself.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    std::printf("BENCH idle_cpu_5s %.3f ms\n", cpu_ms() - before);
    std::printf("BENCH startup_first_frame %.3f ms\n", percentile(starts, 0.5));
    std::fflush(stdout);
    host.close();
    return 0;
}
