// The console's windows as a desktop user meets them: each a window of its
// own that comes to the front when clicked, opening where it was left.
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QTabWidget>

#include "console/window_places.h"
#include "storage/text_file.h"
#include "window_fixture.h"

namespace qm::test {
namespace {

class ConsoleWindowsTest : public WindowFixture {
protected:
    std::vector<std::pair<const char*, QWidget*>> All() {
        return {{"main", &windows_->main},           {"properties", &windows_->properties},
                {"announcements", &windows_->announcements}, {"bans", &windows_->bans},
                {"admin", &windows_->admin},         {"ircLink", &windows_->ircLink},
                {"userData", &windows_->userData}};
    }
};

// A window held above another (a tool window, or one with a transient
// parent) would cover the main window even while the operator works in it.
TEST_P(ConsoleWindowsTest, EveryWindowIsAWindowOfItsOwn) {
    Start();
    for (const auto& [name, window] : All()) {
        Open(*window);
        EXPECT_EQ(window->parentWidget(), nullptr) << name;
        EXPECT_EQ(window->windowType(), Qt::Window) << name;
        ASSERT_NE(window->windowHandle(), nullptr) << name;
        EXPECT_EQ(window->windowHandle()->transientParent(), nullptr) << name;
    }
}

TEST_P(ConsoleWindowsTest, WindowsOpenWhereTheyWereLeftInTheRunBefore) {
    Start();
    // The program's file: under $XDG_CONFIG_HOME, else ~/.config.
    const QByteArray xdg = qgetenv("XDG_CONFIG_HOME");
    const QString configHome = xdg.isEmpty() ? QDir::homePath() + "/.config" : QString::fromLocal8Bit(xdg);
    EXPECT_EQ(console::WindowPlaces::FilePath(), configHome + "/Quillmoot/console.conf");
    const QString file = PlacesFile();
    console::MainWindow& main = windows_->main;
    Open(main);
    // The first time: big enough for the log.
    EXPECT_EQ(main.size(), QSize(800, 500));
    // The announcements open on the main window the first time.
    Open(windows_->announcements);
    EXPECT_LE((windows_->announcements.geometry().center() - main.geometry().center()).manhattanLength(), 4);

    const QRect mainPlace(QPoint(60, 70), QSize(900, 640));
    const QRect linkPlace(QPoint(300, 200), QSize(1000, 560));
    main.setGeometry(mainPlace);
    Open(windows_->ircLink);
    windows_->ircLink.setGeometry(linkPlace);
    // The bans editor is opened and closed again: its place counts too.
    Open(windows_->bans);
    const QRect bansPlace(QPoint(120, 90), windows_->bans.size());
    windows_->bans.setGeometry(bansPlace);
    windows_->bans.close();
    WaitFor([&] { return false; }, std::chrono::milliseconds(100));
    const QRect mainBefore = main.geometry();
    const QRect linkBefore = windows_->ircLink.geometry();
    const QRect bansBefore = windows_->bans.geometry();
    ASSERT_EQ(mainBefore.size(), mainPlace.size());

    Restart();
    Open(windows_->main);
    Open(windows_->ircLink);
    Open(windows_->bans);
    EXPECT_EQ(windows_->main.geometry(), mainBefore);
    EXPECT_EQ(windows_->ircLink.geometry(), linkBefore);
    EXPECT_EQ(windows_->bans.geometry(), bansBefore);
    // In the console's own file, never in the server's preference store.
    EXPECT_TRUE(std::filesystem::exists(file.toStdString()));
    EXPECT_EQ(ReadFileBytes(PreferencesFile()).find("geometry"), std::string::npos);
}

// Tab moves through a window as the eye reads it: each next control lies
// below the one before or to its right, never back up and to the left
// (a column is read to its end before the next one).
TEST_P(ConsoleWindowsTest, TabFollowsTheLayoutInEveryWindow) {
    Start();
    const auto check = [&](const std::string& name, QWidget* window) {
        QWidget* previous = nullptr;
        QPoint previousAt;
        int visited = 0;
        for (QWidget* widget = window->nextInFocusChain(); widget != window; widget = widget->nextInFocusChain()) {
            // A tab widget hands the focus to its bar, which stands where it does.
            if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(window) ||
                qobject_cast<QTabWidget*>(widget) != nullptr)
                continue;
            const QPoint at = widget->mapTo(window, QPoint(0, 0));
            if (previous != nullptr) {
                EXPECT_TRUE(at.y() > previousAt.y() || at.x() > previousAt.x())
                    << name << ": " << widget->metaObject()->className() << " at " << at.x() << "," << at.y()
                    << " comes after " << previous->metaObject()->className() << " at " << previousAt.x() << ","
                    << previousAt.y();
            }
            previous = widget;
            previousAt = at;
            ++visited;
        }
        EXPECT_GE(visited, 1) << name;
    };
    for (const auto& [name, window] : All()) {
        Open(*window);
        window->resize(window->sizeHint().expandedTo(window->size()));
        check(name, window);
    }
    QTabWidget* tabs = windows_->properties.Tabs();
    for (int i = 1; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        check("properties, " + tabs->tabText(i).toStdString(), &windows_->properties);
    }
}

}  // namespace
QM_ON_BOTH_CORES(ConsoleWindowsTest);

}  // namespace qm::test
