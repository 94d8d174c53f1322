/*
 * Builds the user data editor: a list of registered nicknames in column 0, and in column 1 a
 * masked password field, three role check boxes, an SSH key count and a Write Record button.
 * Showing the window asks the core for the nicknames, and hiding it empties the list. Selecting a
 * nickname enables the controls and asks the core for that record, whose answer fills the boxes
 * through ShowRecord. Write Record sends the selected nickname, the typed password and the box
 * states, and the core's answer leaves through recordWritten.
 */
#include "console/user_data_window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "console/core_call.h"
#include "console/latin1.h"
#include "console/password_mask.h"

namespace qm::console {

namespace {

// Index 0 is ServOP, 1 ChanOP, 2 Spy; ShowRecord reads and WriteRecord writes roleBoxes_ in this
// same order.
constexpr const char* kRoleCaptions[] = {"ServOP", "ChanOP", "Spy"};

}  // namespace

UserDataWindow::UserDataWindow(OperatorBoundary& core, QWidget* parent)
    : QWidget(parent, Qt::Window),
      core_(core),
      list_(new QListWidget),
      pass_(new QLineEdit),
      passLabel_(new QLabel(QStringLiteral("New Password:"))),
      write_(new QPushButton(QStringLiteral("Write Record"))),
      sshKeys_(new QLabel) {
    setWindowTitle(QStringLiteral("Edit User Data"));
    MaskWith(*pass_, QLatin1Char('*'));

    auto* layout = new QGridLayout(this);
    // The list spans all seven rows of column 0, beside the password rows 0 and 1, the role boxes
    // in rows 2 to 4, the key count in row 5 and the button in row 6.
    layout->addWidget(list_, 0, 0, 7, 1);
    layout->addWidget(passLabel_, 0, 1);
    layout->addWidget(pass_, 1, 1);
    for (int i = 0; i < 3; ++i) {
        roleBoxes_[i] = new QCheckBox(QString::fromLatin1(kRoleCaptions[i]));
        layout->addWidget(roleBoxes_[i], 2 + i, 1);
    }
    layout->addWidget(sshKeys_, 5, 1);
    layout->addWidget(write_, 6, 1);
    // Runs once before the signals are connected, with an empty list, so every control starts
    // disabled.
    SelectionChanged();

    connect(list_, &QListWidget::itemSelectionChanged, this, &UserDataWindow::SelectionChanged);
    connect(write_, &QPushButton::clicked, this, &UserDataWindow::WriteRecord);
}

void UserDataWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Reload();
}

void UserDataWindow::Reload() {
    core_.RegisteredNicks(OnGui<std::vector<std::string>>(this, [this](const std::vector<std::string>& nicks) {
        list_->clear();
        for (const auto& nick : nicks) list_->addItem(FromBytes(nick));
    }));
}

void UserDataWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The list exists only while the window is shown; the next show fills it again through Reload.
    list_->clear();
}

void UserDataWindow::SelectionChanged() {
    const QListWidgetItem* item = list_->currentItem();
    // A current item can remain after it has been deselected, so both the item and its selection
    // are checked.
    const bool selected = item != nullptr && item->isSelected();
    for (QWidget* control : {static_cast<QWidget*>(pass_), static_cast<QWidget*>(passLabel_),
                             static_cast<QWidget*>(write_)})
        control->setEnabled(selected);
    for (QCheckBox* box : roleBoxes_) box->setEnabled(selected);
    sshKeys_->clear();
    if (!selected) return;
    const std::string nick = ToBytes(item->text());
    // The password box keeps its text: it applies to whichever record is written.
    core_.RecordOf(nick, OnGui<std::optional<RecordView>>(this, [this](const std::optional<RecordView>& record) {
        ShowRecord(record);
    }));
}

void UserDataWindow::ShowRecord(const std::optional<RecordView>& record) {
    // For a nickname with no record, the boxes keep their states and the key label stays empty, as
    // SelectionChanged cleared it.
    if (!record) return;
    const std::size_t keys = record->sshKeys;
    // For example, a count of 0 shows "SSH keys: none" and a count of 2 shows "SSH keys: 2".
    sshKeys_->setText(keys == 0 ? QStringLiteral("SSH keys: none") : QStringLiteral("SSH keys: %1").arg(keys));
    const RecordRoles& roles = record->roles;
    const std::optional<bool> lines[] = {roles.servOp, roles.chanOp, roles.spy};
    // A line that is neither "Y" nor "N" leaves its box as it was.
    for (int i = 0; i < 3; ++i)
        if (lines[i]) roleBoxes_[i]->setChecked(*lines[i]);
}

void UserDataWindow::WriteRecord() {
    const QListWidgetItem* item = list_->currentItem();
    if (item == nullptr) return;
    // The roles written are the boxes as they stand, including any box that ShowRecord left
    // unchanged.
    const RoleFlags roles{roleBoxes_[0]->isChecked(), roleBoxes_[1]->isChecked(), roleBoxes_[2]->isChecked()};
    // The answer comes once the record is written (after the hash, off the core's thread).
    core_.WriteRecord(ToBytes(item->text()), ToBytes(pass_->text()), roles,
                      OnGui<bool>(this, [this](bool done) { emit recordWritten(done); }));
}

}  // namespace qm::console
