// Completion with a big catalogue connected (1,000 tables of 10 columns):
//   completion_keystroke_10k_columns  the real window (workspace folder, offscreen) with the
//                                     list open: a key event dispatched and the frame painted,
//                                     median of 200 keystrokes that keep the list open
//   completion_index_10k_columns      building the name index from that catalogue, median of 21
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/db_client_app.h"
#include "app/launch.h"
#include "bench_util.h"
#include "big_catalog.h"
#include "completion/name_index.h"
#include "ui/app.h"
#include "ui/host.h"
#include "ui/launch.h"
#include "ui/persist.h"
#include "ui/widgets/completion_popup.h"

namespace {

namespace fs = std::filesystem;
using db_client::app::DbClientApp;
using velm_ui::event::KeyEvent;
using velm_ui::event::NamedKey;

KeyEvent text_key(std::string text) {
    KeyEvent k;
    k.text = std::move(text);
    return k;
}

KeyEvent named(NamedKey key, bool ctrl = false) {
    KeyEvent k;
    k.has_named = true;
    k.named = key;
    k.modifiers.control = ctrl;
    if (key == NamedKey::Space)
        k.text = " ";
    return k;
}

double index_ms(const db::Catalog& catalog) {
    std::vector<double> runs;
    std::size_t sink = 0;
    for (int i = 0; i < 21; ++i) {
        QElapsedTimer t;
        t.start();
        auto index = std::make_shared<const db::completion::NameIndex>(
            db::completion::NameIndex::build(catalog));
        runs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        sink += index->column_count();
    }
    if (sink == 0)
        std::fprintf(stderr, "the index holds no columns\n");
    return bench::median(runs);
}

double keystroke_ms(velm_ui::app::App& app, db::Session session, const fs::path& folder) {
    auto owned = std::make_unique<DbClientApp>(std::move(session), true);
    DbClientApp& root = *owned;
    std::string error;
    auto store =
        velm_ui::persist::open({std::string(db_client::app::k_application_id), folder}, error);
    if (!store) {
        std::fprintf(stderr, "workspace: %s\n", error.c_str());
        return -1;
    }
    velm_ui::host::Host host(app, std::move(owned), std::move(store));
    host.show(1280, 800);
    host.sync();
    host.wait_idle(std::chrono::milliseconds(10000));
    host.semantic_request("db.editor.sql", {velm_ui::a11y::SemanticKind::Press, {}});
    KeyEvent select_all = text_key("a");
    select_all.modifiers.control = true;
    host.dispatch(select_all);
    for (char c : std::string("SELECT al FROM album_0 a JOIN artist_1 b ON b.artist_id0 = 1"))
        host.dispatch(text_key(std::string(1, c)));
    host.dispatch(named(NamedKey::Home, true));
    for (int i = 0; i < 9; ++i)
        host.dispatch(named(NamedKey::Right));
    host.dispatch(named(NamedKey::Space, true));
    host.wait_idle(std::chrono::milliseconds(10000));
    auto& editor = root.query_tab_.editor();
    if (!editor.completion_open()) {
        std::fprintf(stderr, "the completion list did not open\n");
        return -1;
    }
    std::fprintf(stderr, "completion lists %zu names for \"al\"\n",
                 editor.completion_popup().proposal().items.size());
    std::vector<double> runs;
    for (int i = 0; i < 200; ++i) {
        const KeyEvent key = i % 2 == 0 ? text_key("b") : named(NamedKey::Backspace);
        QElapsedTimer t;
        t.start();
        host.dispatch(key);
        host.paint_now();
        runs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (!editor.completion_open()) {
            std::fprintf(stderr, "the completion list closed at keystroke %d\n", i);
            return -1;
        }
    }
    host.close();
    return bench::median(runs);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    velm_ui::app::App app(std::string(db_client::app::k_application_id));
    db_client::app::setup(app);
    char tmpl[] = "/tmp/bench_completion_XXXXXX";
    const char* dir_text = ::mkdtemp(tmpl);
    if (dir_text == nullptr)
        return 1;
    const fs::path dir(dir_text);
    const std::string path = (dir / "big.sqlite").string();
    int status = 0;
    db::Session session;
    if (!bench::make_big_database(path)) {
        std::fprintf(stderr, "could not build the big database\n");
        status = 1;
    } else {
        session.add_connection_local(bench::big_record(path));
        session.wait();
        if (!session.connected() || session.catalog().table_count() != 1000) {
            std::fprintf(stderr, "the big database did not connect: %s\n",
                         session.status().text.c_str());
            status = 1;
        } else {
            std::printf("BENCH completion_index_10k_columns %.3f ms\n",
                        index_ms(session.catalog()));
            std::fflush(stdout);
            const double keystroke = keystroke_ms(app, std::move(session), dir / "workspace");
            if (keystroke < 0)
                status = 1;
            else
                std::printf("BENCH completion_keystroke_10k_columns %.3f ms\n", keystroke);
        }
    }
    std::fflush(stdout);
    fs::remove_all(dir);
    return status;
}
