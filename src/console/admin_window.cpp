/*
 * A Qt window for the connected users: a nickname list, role check boxes, Ban, and Kill with a
 * reason. Each question to the core (OnlineUsers, RolesOf, AddressesOf) takes a callback that
 * OnGui delivers on this window. The list is filled whole on show or Reload, then patched by
 * onlineUsersChanged events. Selecting a row enables the controls and asks for that nickname's
 * roles. Kill and Ban ask first and clear the selection afterwards.
 */
#include "console/admin_window.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "console/core_call.h"
#include "console/core_events.h"
#include "console/latin1.h"
#include "console/yes_no_question.h"

namespace qm::console {

namespace {

// Looked up by GrantedIndex(role), so the order follows that index.
constexpr const char* kRoleCaptions[] = {"ServOP", "ChanOP", "Spy"};

bool RoleOf(const RoleFlags& flags, Role role) {
    switch (role) {
        case Role::kServOp: return flags.servOp;
        case Role::kChanOp: return flags.chanOp;
        case Role::kSpy: return flags.spy;
        // These roles have no box here, so they read as unset.
        case Role::kAnyone:
        case Role::kAdmin: break;
    }
    return false;
}

}  // namespace

AdminWindow::AdminWindow(OperatorBoundary& core, CoreEvents& events, QWidget* parent)
    : QWidget(parent, Qt::Window),
      core_(core),
      list_(new QListWidget),
      reason_(new QLineEdit),
      ban_(new QPushButton(QStringLiteral("Ban"))),
      kill_(new QPushButton(QStringLiteral("Kill"))) {
    setWindowTitle(QStringLiteral("Admin Controls"));
    // The field refuses text past the boundary's limit on kill reasons.
    reason_->setMaxLength(static_cast<int>(OperatorBoundary::kMaxKillReason));
    // Ban and the role boxes stay disabled until SelectionChanged sees a selected row.
    ban_->setEnabled(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Nickname")), 0, 0);
    layout->addWidget(list_, 1, 0, 6, 1);
    // Each box sits beside the list in row 1 + its index.
    for (const Role role : kGrantedRoles) {
        const int i = GrantedIndex(role);
        auto* box = new QCheckBox(QString::fromLatin1(kRoleCaptions[i]));
        box->setEnabled(false);
        // Only the operator's click changes a role: a box set to show the
        // selected user's role sends nothing.
        connect(box, &QCheckBox::clicked, this, [this, role](bool on) {
            if (const auto nick = Selected())
                core_.SetRole(*nick, role, on);
        });
        roleBoxes_[i] = box;
        layout->addWidget(box, 1 + i, 1);
    }
    // Row 4 puts Ban under the three role boxes in rows 1 to 3.
    layout->addWidget(ban_, 4, 1);
    layout->addWidget(new QLabel(QStringLiteral("Reason")), 7, 0);
    layout->addWidget(reason_, 8, 0);
    layout->addWidget(kill_, 8, 1);

    connect(list_, &QListWidget::itemSelectionChanged, this, &AdminWindow::SelectionChanged);
    connect(ban_, &QPushButton::clicked, this, &AdminWindow::AskBan);
    connect(kill_, &QPushButton::clicked, this, &AdminWindow::AskKill);
    connect(&events, &CoreEvents::onlineUsersChanged, this, &AdminWindow::OnlineChanged);
}

void AdminWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing replaces the list with the core's current users, whatever the events patched in
    // before.
    Reload();
}

void AdminWindow::Reload() {
    core_.OnlineUsers(
        OnGui<std::vector<std::string>>(this, [this](const std::vector<std::string>& nicks) { ShowList(nicks); }));
}

void AdminWindow::ShowList(const std::vector<std::string>& nicks) {
    list_->clear();
    for (const auto& nick : nicks) list_->addItem(FromBytes(nick));
}

void AdminWindow::OnlineChanged(OnlineUserChange::Kind kind, const QString& nick, const QString& newNick) {
    using Kind = OnlineUserChange::Kind;
    // Additions go at the end unsorted, so two clients with one nickname give two rows.
    if (kind == Kind::kAdded) {
        list_->addItem(nick);
        return;
    }
    // Letter case significant, every entry of that nickname.
    for (int row = list_->count() - 1; row >= 0; --row) {
        QListWidgetItem* item = list_->item(row);
        if (item->text() != nick) continue;
        if (kind == Kind::kRenamed)
            item->setText(newNick);
        else
            delete list_->takeItem(row);
    }
}

// Kill and Ban cannot be taken back: each asks first, No being the answer
// a stray Enter gives. Afterwards nobody is selected, so that a second
// click cannot hit the user the list selects next.
void AdminWindow::Confirm(const QString& question, const QString& effect, std::function<void()> act) {
    // The lambda runs only on Yes. The nickname was captured when asked, so changing the selection
    // during the question does not change the target.
    QMessageBox* box = YesNoQuestion(this, windowTitle(), question, [this, act = std::move(act)] {
        act();
        list_->clearSelection();
        list_->setCurrentItem(nullptr);
    });
    box->setInformativeText(effect);
    // Wide enough for the title and the explanation on two lines, not six.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 22em; }"));
    // open() shows the box window-modal and returns at once; the action waits for the answer.
    box->open();
}

void AdminWindow::AskKill() {
    const auto nick = Selected();
    if (!nick) return;
    Confirm(tr("Kill %1?").arg(FromBytes(*nick)),
            tr("The connection is closed with the reason typed under the list, and the channel is told."),
            [this, nick = *nick] {
        // The reason is read when Yes is clicked, so it includes edits made while the question was
        // open.
        core_.AdminKill(nick, ToBytes(reason_->text()));
        reason_->clear();
    });
}

void AdminWindow::AskBan() {
    const auto nick = Selected();
    if (!nick) return;
    // The addresses are fetched only to show them in the question. AdminBan goes by nickname and
    // finds the addresses again.
    core_.AddressesOf(*nick, OnGui<std::vector<std::string>>(this, [this, nick = *nick](
                                                                      const std::vector<std::string>& addresses) {
        // Gone meanwhile: Ban would find nobody.
        if (addresses.empty()) return;
        QStringList shown;
        for (const auto& address : addresses) shown << FromBytes(address);
        Confirm(tr("Ban %1's address %2?").arg(FromBytes(nick), shown.join(QStringLiteral(", "))),
                tr("The address goes on the ban list and into bans.txt; the user stays connected."),
                [this, nick] { core_.AdminBan(nick); });
    }));
}

std::optional<std::string> AdminWindow::Selected() const {
    const QListWidgetItem* item = list_->currentItem();
    // clearSelection can leave a current item that is not selected, so both tests are needed.
    if (item == nullptr || !item->isSelected()) return std::nullopt;
    return ToBytes(item->text());
}

void AdminWindow::SelectionChanged() {
    const auto nick = Selected();
    ban_->setEnabled(nick.has_value());
    // The boxes keep their old ticks until the roles query answers.
    for (QCheckBox* box : roleBoxes_) box->setEnabled(nick.has_value());
    if (!nick) return;
    core_.RolesOf(*nick, OnGui<std::optional<RoleFlags>>(
                             this, [this](const std::optional<RoleFlags>& roles) { ShowRoles(roles); }));
}

void AdminWindow::ShowRoles(const std::optional<RoleFlags>& roles) {
    // A user who has left meanwhile leaves the boxes as they were.
    if (!roles) return;
    for (const Role role : kGrantedRoles) roleBoxes_[GrantedIndex(role)]->setChecked(RoleOf(*roles, role));
}

}  // namespace qm::console
