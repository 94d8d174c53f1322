#include "console/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "console/core_call.h"
#include "console/core_events.h"
#include "console/latin1.h"
#include "console/lock_screen.h"
#include "console/log_view.h"
#include "console/yes_no_question.h"

namespace qm::console {

MainWindow::MainWindow(OperatorBoundary& host, CoreEvents& events, QWidget* parent)
    : QMainWindow(parent),
      host_(host),
      log_(new LogView(kLogLines)),
      lockScreen_(new LockScreen),
      pages_(new QStackedWidget),
      lostBar_(new QLabel(LostText())) {
    setWindowTitle(tr("Quillmoot v1.0"));
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    log_->setObjectName("log");
    pages_->addWidget(log_);
    pages_->addWidget(lockScreen_);
    lostBar_->setObjectName("connectionLost");
    lostBar_->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #5c4400; padding: 6px; }"));
    lostBar_->setWordWrap(true);
    lostBar_->hide();
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(lostBar_);
    column->addWidget(pages_);
    setCentralWidget(central);
    BuildMenus();
    BuildTray();

    connect(lockScreen_, &LockScreen::unlockRequested, this, &MainWindow::TryUnlock);
    connect(&events, &CoreEvents::logLine, log_, &LogView::AppendLine);
    connect(&events, &CoreEvents::listeningChanged, this, [this](bool listening) {
        activate_->setEnabled(!listening);
        deactivate_->setEnabled(listening);
    });
    // Shown without waiting for the operator, so that the core's events keep coming.
    connect(&events, &CoreEvents::operatorError, this, [this](const QString& message) {
        ShowMessage(QMessageBox::Critical, QApplication::applicationName(), message);
    });
}

void MainWindow::BuildMenus() {
    fileMenu_ = menuBar()->addMenu(tr("&File"));
    activate_ = fileMenu_->addAction(tr("&Activate"), this, [this] { host_.Activate(); });
    // The core listens from start-up on; it says so when that changes.
    activate_->setEnabled(false);
    deactivate_ = fileMenu_->addAction(tr("&Deactivate"), this, [this] { host_.Deactivate(); });
    fileMenu_->addAction(tr("&Reload Settings"), this, [this] { host_.ReloadSettings(); });
    lock_ = fileMenu_->addAction(tr("&Lock"), this, &MainWindow::Lock);
    fileMenu_->addAction(tr("&Save Log"), this, [this] { host_.SaveLog(); });
    fileMenu_->addAction(tr("E&xit"), this, &QWidget::close);

    configureMenu_ = menuBar()->addMenu(tr("&Configure"));
    configure_ = {
        configureMenu_->addAction(tr("&Properties")),     configureMenu_->addAction(tr("&Announcements")),
        configureMenu_->addAction(tr("&Bans")),           configureMenu_->addAction(tr("A&dministration")),
        configureMenu_->addAction(tr("&IRC Link")),       configureMenu_->addAction(tr("&User Data")),
    };

    helpMenu_ = menuBar()->addMenu(tr("&Help"));
    helpMenu_->addAction(tr("&About"), this, &MainWindow::ShowAbout);

    // The tray icon's menu: the same actions, so it works while the menus are hidden.
    quickMenu_ = new QMenu(this);
    quickMenu_->addActions({configure_.properties, activate_, deactivate_, configure_.userData, configure_.bans,
                            configure_.administration, configure_.ircLink, lock_});
}

void MainWindow::BuildTray() {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    tray_->setToolTip(windowTitle());
    tray_->setContextMenu(quickMenu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
    });
}

QString MainWindow::LostText() { return tr("Connection to the server lost; reconnecting..."); }

void MainWindow::ConnectionLost() { lostBar_->show(); }

void MainWindow::ConnectionBack() {
    lostBar_->hide();
    // The service sends its log again from its oldest kept line.
    log_->Clear();
}

bool MainWindow::IsLocked() const { return pages_->currentWidget() == lockScreen_; }

// The administrator password is the core's live setting, asked for at each
// use: the Properties dialog may have changed it, even while locked.
void MainWindow::Lock() {
    host_.SettingValues(OnGui<Settings>(this, [this](const Settings& values) {
        if (!values.AdminPass.empty()) {
            SetLocked(true);
            return;
        }
        ShowMessage(QMessageBox::Warning, tr("Set a password"),
                    tr("Please set an admin password first (even if you don't enable remote administration)"));
    }));
}

void MainWindow::TryUnlock(const QString& password) {
    lockScreen_->Clear();
    // Exactly, letter case included.
    host_.CheckAdminPassword(ToBytes(password), OnGui<bool>(this, [this](bool right) {
                                 if (right)
                                     SetLocked(false);
                                 else
                                     lockScreen_->ShowWrong();
                             }));
}

void MainWindow::SetLocked(bool locked) {
    // Hidden menus also take their keyboard accelerators with them.
    for (QMenu* menu : {fileMenu_, configureMenu_, helpMenu_}) menu->menuAction()->setVisible(!locked);
    menuBar()->setVisible(!locked);
    // The page not shown is hidden, which also stops or starts the star field.
    pages_->setCurrentWidget(locked ? static_cast<QWidget*>(lockScreen_) : log_);
    if (locked) lockScreen_->setFocus();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (IsLocked()) {
        // Closing writes the databases even when the window may not close.
        host_.WriteFiles(nullptr);
        event->ignore();
        return;
    }
    if (!ownsServer_ || stopConfirmed_) {
        event->accept();
        emit closed();
        return;
    }
    // Closing stops the server and drops everyone on it: with users
    // connected, not without asking. The question waits for the count.
    event->ignore();
    // A question already asked and not yet answered is brought forward.
    if (stopQuestion_ && stopQuestion_->isVisible()) {
        stopQuestion_->raise();
        return;
    }
    host_.Status(OnGui<ServerStatus>(this, [this](const ServerStatus& status) { AskToStop(status.connections); }));
}

void MainWindow::AskToStop(std::size_t users) {
    if (users == 0) {
        stopConfirmed_ = true;
        close();
        return;
    }
    const QString question = users == 1 ? tr("1 user is connected. Stop the server and exit?")
                                         : tr("%1 users are connected. Stop the server and exit?").arg(users);
    stopQuestion_ = YesNoQuestion(this, QApplication::applicationName(), question, [this] {
        stopConfirmed_ = true;
        close();
    });
    stopQuestion_->open();
}

void MainWindow::ShowAbout() {
    host_.Status(OnGui<ServerStatus>(this, [this](const ServerStatus& status) {
        const QString text =
            tr("<p><b>Quillmoot %1</b></p>"
               "<p>A multi-user text chat server for small communities.</p>"
               "<p>Licence: MIT (see the file LICENSE; the browser terminal, xterm.js, is MIT too).</p>"
               "<p>Data directory:<br>%2</p>"
               "<p>Preference store:<br>%3</p>")
                .arg(QString::fromUtf8(status.version), FromBytes(status.dataDirectory).toHtmlEscaped(),
                     FromBytes(status.preferenceStore).toHtmlEscaped());
        ShowMessage(QMessageBox::Information, tr("About Quillmoot"), text);
    }));
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    // "Icon to tray" is the core's live preference.
    host_.SettingValues(OnGui<Settings>(this, [this](const Settings& values) {
        if (values.Icon && isMinimized()) MinimiseToTray();
    }));
}

void MainWindow::MinimiseToTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!noTrayNoted_) log_->AppendLine(tr("No system tray here; the window minimises normally."));
        noTrayNoted_ = true;
        return;
    }
    tray_->show();
    // Hidden once the window system has finished minimising it.
    QTimer::singleShot(0, this, &QWidget::hide);
}

void MainWindow::RestoreFromTray() {
    tray_->hide();
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::ShowMessage(QMessageBox::Icon icon, const QString& title, const QString& text) {
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace qm::console
