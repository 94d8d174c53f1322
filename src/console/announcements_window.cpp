/*
 * Edits the announcement. Every change typed in the field is sent at once as the Announcement
 * setting. Save and Load ask the core to write or read the file. Showing the window or Reload
 * fills the field from the settings. filling_ marks the field being filled by Show, so that
 * filling it is not sent back as an edit.
 */
#include "console/announcements_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core_call.h"
#include "console/latin1.h"
#include "console/multi_line.h"
#include "console/terminal_text.h"

namespace qm::console {

AnnouncementsWindow::AnnouncementsWindow(OperatorBoundary& core, QWidget* parent)
    : QWidget(parent, Qt::Window),
      core_(core),
      text_(new QPlainTextEdit(QStringLiteral("Server is online!"))),
      save_(new QPushButton(QStringLiteral("Save"))),
      load_(new QPushButton(QStringLiteral("Load"))),
      exit_(new QPushButton(QStringLiteral("Exit"))) {
    setWindowTitle(QStringLiteral("Announcements"));
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A terminal's 80 columns and a little more: the shipped text has 82.
    ShowAsTerminal(*text_, 84, 8);
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        // Without this check, setPlainText in Show would fire textChanged and send the text just
        // loaded straight back as a setting.
        if (filling_) return;
        core_.SetSetting("Announcement", ToBytes(text_->toPlainText()), nullptr);
    });
    connect(save_, &QPushButton::clicked, this, [this] {
        // No callback: the window does not show whether the file was written.
        core_.SaveAnnouncement(nullptr);
    });
    connect(load_, &QPushButton::clicked, this, [this] {
        // A file that cannot be read leaves the field as it was.
        core_.LoadAnnouncement(OnGui<std::optional<std::string>>(this, [this](const std::optional<std::string>& loaded) {
            // The loaded text is shown with filling_ set, so this window does not send it back as
            // a setting.
            if (loaded) Show(*loaded);
        }));
    });
    // Hiding saves nothing; the text counts as it stands.
    connect(exit_, &QPushButton::clicked, this, &QWidget::hide);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(save_);
    buttons->addWidget(load_);
    buttons->addStretch();
    buttons->addWidget(exit_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This is sent to the user when they have sucessfully connected.")));
    layout->addWidget(text_);
    layout->addLayout(buttons);
}

void AnnouncementsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Reload();
}

void AnnouncementsWindow::Reload() {
    core_.SettingValues(OnGui<Settings>(this, [this](const Settings& values) { Show(values.Announcement); }));
}

void AnnouncementsWindow::Show(const std::string& announcement) {
    filling_ = true;
    // The flag is lowered right after, so the user's next keystroke is sent again.
    text_->setPlainText(FromMultiLine(announcement));
    filling_ = false;
}

}  // namespace qm::console
