#include "ui/services/portal.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace velm_ui::portal;

PickRequest export_request() {
    return PickRequest::save("Export query results", "Export CSV", "query-results.csv")
        .filter(FileFilter::create("CSV (comma-separated values)").glob("*.csv"))
        .thread_name("db-client-export-csv");
}

// Polls like the interface thread does, running Qt events in between.
PickAnswer wait_answer(PickReceiver& receiver) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        PickAnswer a = receiver.poll();
        if (a.kind != PickAnswerKind::Pending)
            return a;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return PickAnswer::error("timed out");
}

// Gives up after 2000 rounds of at least 2 ms each, so four seconds or more, and returns null.
// Hidden dialogs are passed over, so one left from an earlier request is not taken for the new
// one.
QFileDialog* wait_dialog() {
    for (int i = 0; i < 2000; ++i) {
        QCoreApplication::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                return d;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

TEST(Portal, RequestKeepsWhatTheCallerGave) {
    auto r = export_request();
    EXPECT_EQ(r.title(), "Export query results");
    EXPECT_EQ(r.accept_label(), "Export CSV");
    EXPECT_EQ(r.suggested_name(), "query-results.csv");
    ASSERT_EQ(r.filters().size(), 1u);
    EXPECT_EQ(r.filters()[0].globs(), std::vector<std::string>{"*.csv"});
    EXPECT_EQ(r.thread(), "db-client-export-csv");
}

TEST(Portal, QtDialogAnswersWithThePathOrCancel) {
    clear_scripted_answers();
    set_route(PortalRoute::QtDialog);
    {
        PickReceiver receiver = export_request().send();
        EXPECT_EQ(receiver.poll(), PickAnswer::pending());
        QFileDialog* dialog = wait_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Export query results");
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Export CSV");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
        // This is the object name Qt gives the name field of its own widget dialog; a native
        // dialog would have no such child.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->text(), "query-results.csv");
        std::string dir = ::testing::TempDir();
        dialog->setDirectory(QString::fromStdString(dir));
        name->setText("chosen.csv");
        // QFileDialog makes accept() protected, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(dialog, "accept");
        PickAnswer a = wait_answer(receiver);
        EXPECT_EQ(a.kind, PickAnswerKind::Path) << a.text;
        EXPECT_NE(a.text.find("chosen.csv"), std::string::npos) << a.text;
    }
    {
        PickReceiver receiver = export_request().send();
        QFileDialog* dialog = wait_dialog();
        ASSERT_NE(dialog, nullptr);
        dialog->reject();
        EXPECT_EQ(wait_answer(receiver), PickAnswer::cancelled());
    }
    set_route(PortalRoute::Auto);
}

// Without a portal the dialog opens over the window, in the documents folder (home without
// one), with the suggested name and a name column wide enough to read.
TEST(Portal, QtDialogOpensOverTheWindowInTheDocumentsFolder) {
    clear_scripted_answers();
    set_route(PortalRoute::QtDialog);
    const QString home = QString::fromStdString(::testing::TempDir()) + "/portal-home";
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    QWindow window;
    window.setGeometry(100, 100, 600, 400);
    window.show();
    window.requestActivate();
    QCoreApplication::processEvents();
    for (bool documents : {false, true}) {
        SCOPED_TRACE(documents);
        if (documents)
            QDir().mkpath(home + "/Documents");
        PickReceiver receiver = export_request().send();
        QFileDialog* dialog = wait_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
                  QDir(documents ? home + "/Documents" : home).canonicalPath());
        EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameEdit")->text(), "query-results.csv");
        // Within a few pixels: the platform may add a frame around the dialog.
        const QPoint center = dialog->geometry().center();
        EXPECT_LE(std::abs(center.x() - window.geometry().center().x()), 4);
        EXPECT_LE(std::abs(center.y() - window.geometry().center().y()), 4);
        EXPECT_GE(dialog->width(), 600);
        auto* view = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(view, nullptr);
        EXPECT_GE(view->header()->sectionSize(0), dialog->width() / 3);
        // For a person to look at.
        dialog->grab().save(QString::fromStdString(::testing::TempDir()) + "/save_dialog.png");
        dialog->reject();
        EXPECT_EQ(wait_answer(receiver), PickAnswer::cancelled());
    }
    set_route(PortalRoute::Auto);
}

// The open dialog takes an existing file and starts in the caller's folder, centred over the
// window; a folder that does not exist falls back to the documents folder, then home.
TEST(Portal, QtOpenDialogStartsInTheGivenFolderAndAnswersAnExistingFile) {
    clear_scripted_answers();
    set_route(PortalRoute::QtDialog);
    const QString home = QString::fromStdString(::testing::TempDir()) + "/portal-open-home";
    QDir(home).removeRecursively();
    QDir().mkpath(home + "/.ssh");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
    {
        QFile key(home + "/.ssh/id_ed25519");
        ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    }
    QWindow window;
    window.setGeometry(100, 100, 600, 400);
    window.show();
    window.requestActivate();
    QCoreApplication::processEvents();
    const auto key_request = [](std::string folder) {
        return PickRequest::open("Choose the SSH key file", "Choose")
            .start_folder(std::move(folder))
            .thread_name("db-client-key-file");
    };
    {
        PickReceiver receiver = key_request((home + "/.ssh").toStdString()).send();
        QFileDialog* dialog = wait_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Choose the SSH key file");
        EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Choose");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(home + "/.ssh").canonicalPath());
        const QPoint center = dialog->geometry().center();
        EXPECT_LE(std::abs(center.x() - window.geometry().center().x()), 4);
        EXPECT_LE(std::abs(center.y() - window.geometry().center().y()), 4);
        dialog->grab().save(QString::fromStdString(::testing::TempDir()) + "/open_dialog.png");
        dialog->findChild<QLineEdit*>("fileNameEdit")->setText("id_ed25519");
        QMetaObject::invokeMethod(dialog, "accept");
        PickAnswer a = wait_answer(receiver);
        ASSERT_EQ(a.kind, PickAnswerKind::Path) << a.text;
        EXPECT_EQ(QFileInfo(QString::fromStdString(a.text)).canonicalFilePath(),
                  QFileInfo(home + "/.ssh/id_ed25519").canonicalFilePath());
    }
    {
        PickReceiver receiver = key_request((home + "/no-such-folder").toStdString()).send();
        QFileDialog* dialog = wait_dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(home).canonicalPath());
        dialog->reject();
        EXPECT_EQ(wait_answer(receiver), PickAnswer::cancelled());
    }
    set_route(PortalRoute::Auto);
}

TEST(Portal, DesktopPortalWithoutABusIsAnError) {
    clear_scripted_answers();
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velm-test-bus");
    set_route(PortalRoute::DesktopPortal);
    PickReceiver receiver = export_request().send();
    PickAnswer a = wait_answer(receiver);
    EXPECT_EQ(a.kind, PickAnswerKind::Error);
    // A timeout in wait_answer() is an Error too; only the text tells the two apart.
    EXPECT_NE(a.text.find("desktop portal is not available"), std::string::npos) << a.text;
    set_route(PortalRoute::Auto);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
