#include "console/lock_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/password_mask.h"
#include "console/star_field.h"

namespace qm::console {

LockScreen::LockScreen(QWidget* parent)
    : QWidget(parent), password_(new QLineEdit(this)), wrong_(new QLabel(tr("Wrong password."), this)) {
    password_->setObjectName("password");
    password_->setAccessibleName(tr("Administrator password"));
    MaskWith(*password_, QLatin1Char('!'));
    auto* unlock = new QPushButton(tr("Unlock"), this);
    unlock->setObjectName("unlock");
    // Focus given to the lock screen goes to the field, ready for typing.
    setFocusProxy(password_);

    // Shown under the field after a wrong password, until the next try.
    wrong_->setObjectName("wrongPassword");
    wrong_->hide();

    auto* top = new QHBoxLayout;
    top->addWidget(password_, 1);
    top->addWidget(unlock);
    auto* form = new QVBoxLayout;
    // The stars reach the window's edges; the field and the button keep off them.
    form->setContentsMargins(6, 6, 6, 6);
    form->addLayout(top);
    form->addWidget(wrong_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(new StarField(this), 1);

    const auto request = [this] { emit unlockRequested(password_->text()); };
    connect(unlock, &QPushButton::clicked, this, request);
    connect(password_, &QLineEdit::returnPressed, this, request);
}

void LockScreen::Clear() {
    password_->clear();
    wrong_->hide();
}

void LockScreen::ShowWrong() {
    password_->clear();
    wrong_->show();
    password_->setFocus();
}

}  // namespace qm::console
