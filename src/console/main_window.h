#pragma once
// The operator's main window: the server log, the File and Configure menus,
// the lock with the administrator password, and the tray icon with the quick
// menu. Every action goes to the core through the host; what the core says
// comes back through CoreEvents.
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include "host/operator_boundary.h"

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;

namespace qm::console {

class CoreEvents;
class LockScreen;
class LogView;

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    // The lines the log view keeps; older ones scroll away.
    static constexpr int kLogLines = 5000;

    // The Configure menu's items, for the windows they open.
    struct ConfigureActions {
        QAction* properties;
        QAction* announcements;
        QAction* bans;
        QAction* administration;
        QAction* ircLink;
        QAction* userData;
    };

    MainWindow(OperatorBoundary& host, CoreEvents& events, QWidget* parent = nullptr);

    const ConfigureActions& configureActions() const { return configure_; }
    bool IsLocked() const;
    // Whether closing the window stops the server (a core of its own), so
    // that it asks first while users are connected; attached to a service,
    // closing leaves the service running.
    void SetOwnsServer(bool owns) { ownsServer_ = owns; }

    // On a service elsewhere: the connection to it is lost (a bar across
    // the window says so) or back (the log starts again from the service's).
    void ConnectionLost();
    void ConnectionBack();
    // The bar's text.
    static QString LostText();

signals:
    // The window was closed while unlocked: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildMenus();
    void BuildTray();
    void Lock();
    void TryUnlock(const QString& password);
    void SetLocked(bool locked);
    void MinimiseToTray();
    void RestoreFromTray();
    void ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text);
    void AskToStop(std::size_t users);
    void ShowAbout();

    OperatorBoundary& host_;
    LogView* log_;
    LockScreen* lockScreen_;
    QStackedWidget* pages_;
    QLabel* lostBar_;
    QMenu* fileMenu_ = nullptr;
    QMenu* configureMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* quickMenu_ = nullptr;
    QAction* activate_ = nullptr;
    QAction* deactivate_ = nullptr;
    QAction* lock_ = nullptr;
    ConfigureActions configure_{};
    QSystemTrayIcon* tray_ = nullptr;
    bool noTrayNoted_ = false;
    bool ownsServer_ = true;
    bool stopConfirmed_ = false;
    QPointer<QMessageBox> stopQuestion_;
};

}  // namespace qm::console
