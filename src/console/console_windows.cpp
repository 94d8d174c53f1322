#include "console/console_windows.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>

namespace qm::console {

namespace {

void OpenWith(QAction* action, QWidget& window) {
    QObject::connect(action, &QAction::triggered, &window, [&window] {
        window.show();
        window.raise();
        window.activateWindow();
    });
}

}  // namespace

// Every window is a top-level window of its own, none held above another:
// the one the operator clicks comes to the front, the main window included.
ConsoleWindows::ConsoleWindows(OperatorBoundary& core, CoreEvents& events, const QString& placesFile)
    : main(core, events),
      properties(core),
      announcements(core),
      bans(core, events),
      admin(core, events),
      ircLink(core, events),
      userData(core),
      places_(placesFile) {
    // Big enough for the log's lines the first time.
    places_.Keep(main, QStringLiteral("MainWindow"), [](QWidget& window) { window.resize(800, 500); });
    places_.Keep(properties, QStringLiteral("Properties"));
    // The first time, the announcements open on the main window and the
    // bans in the middle of the screen.
    places_.Keep(announcements, QStringLiteral("Announcements"), [this](QWidget& window) {
        window.move(main.geometry().center() - window.rect().center());
    });
    places_.Keep(bans, QStringLiteral("Bans"), [](QWidget& window) {
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            window.move(screen->availableGeometry().center() - window.rect().center());
    });
    places_.Keep(admin, QStringLiteral("AdminControls"));
    places_.Keep(ircLink, QStringLiteral("IrcLink"));
    places_.Keep(userData, QStringLiteral("UserData"));
    const auto& open = main.configureActions();
    OpenWith(open.properties, properties);
    OpenWith(open.announcements, announcements);
    OpenWith(open.bans, bans);
    OpenWith(open.administration, admin);
    OpenWith(open.ircLink, ircLink);
    OpenWith(open.userData, userData);
}

ConsoleWindows::~ConsoleWindows() { places_.SaveShown(); }

void ConsoleWindows::CoreStarted() { ircLink.LoadValues(); }

void ConsoleWindows::Refresh() {
    main.ConnectionBack();
    ircLink.LoadValues();
    if (properties.isVisible()) properties.Reload();
    if (announcements.isVisible()) announcements.Reload();
    if (bans.isVisible()) bans.Reload();
    if (admin.isVisible()) admin.Reload();
    if (userData.isVisible()) userData.Reload();
}

}  // namespace qm::console
