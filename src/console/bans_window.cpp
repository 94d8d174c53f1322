/*
 * A fixed-size window showing the ban list, with Unban selected and an entry field with Add. Edits
 * go to the core as a row index or an entry text. The list is redrawn from the bansChanged event,
 * or from the settings on show and Reload, never from the local edit.
 */
#include "console/bans_window.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/core_call.h"
#include "console/core_events.h"
#include "console/latin1.h"

namespace qm::console {

BansWindow::BansWindow(OperatorBoundary& core, CoreEvents& events, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint),
      core_(core),
      list_(new QListWidget),
      unban_(new QPushButton(QStringLiteral("Unban selected"))),
      entry_(new QLineEdit),
      add_(new QPushButton(QStringLiteral("Add"))) {
    setWindowTitle(QStringLiteral("Bans"));
    unban_->setEnabled(false);
    add_->setEnabled(false);
    list_->setMinimumHeight(200);

    // Only a mouse click enables Unban; a selection moved with the keyboard leaves it as it was.
    connect(list_, &QListWidget::itemClicked, this, [this] { unban_->setEnabled(list_->currentRow() >= 0); });
    connect(unban_, &QPushButton::clicked, this, &BansWindow::Unban);
    // An empty field cannot be added, though blanks alone can.
    connect(entry_, &QLineEdit::textChanged, this, [this](const QString& text) { add_->setEnabled(!text.isEmpty()); });
    connect(add_, &QPushButton::clicked, this, &BansWindow::Add);
    connect(&events, &CoreEvents::bansChanged, this, &BansWindow::ShowList);

    auto* addRow = new QHBoxLayout;
    addRow->addWidget(entry_);
    addRow->addWidget(add_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_);
    layout->addWidget(unban_);
    layout->addLayout(addRow);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void BansWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Reload();
}

void BansWindow::Reload() {
    core_.SettingValues(OnGui<Settings>(this, [this](const Settings& values) { ShowList(values.Bans); }));
}

void BansWindow::ShowList(const std::vector<std::string>& bans) {
    // Read before clear(), which drops the current row.
    const int row = list_->currentRow();
    list_->clear();
    for (const auto& entry : bans) list_->addItem(FromBytes(entry));
    // The selection stays on its row while there is one.
    if (row >= 0 && row < list_->count()) list_->setCurrentRow(row);
    // A list that shrank below the old row loses the selection. For example, with 3 entries and
    // row 2 selected, one removal leaves 2 rows, so row 2 is gone and Unban turns off.
    if (list_->currentRow() < 0) unban_->setEnabled(false);
}

void BansWindow::Unban() {
    const int row = list_->currentRow();
    if (row < 0) return;
    // Nothing stays selected, so that a second press cannot remove the
    // entry that moved up.
    list_->setCurrentRow(-1);
    unban_->setEnabled(false);
    // The row number is sent as the ban index, so the shown list must follow the core's order. The
    // redraw arrives through bansChanged.
    core_.RemoveBan(static_cast<std::size_t>(row), nullptr);
}

void BansWindow::Add() {
    core_.AddBan(ToBytes(entry_->text()), nullptr);
    // The field is cleared at once, whether or not the file gets written.
    entry_->clear();
    add_->setEnabled(false);
}

}  // namespace qm::console
