#pragma once
// A question before a step that cannot be taken back: Yes and No, No the
// default (what a stray Enter gives), without blocking the window behind.
#include <QMessageBox>
#include <functional>

namespace qm::console {

// The box over `parent`, not yet open: the caller may add to it and then
// open() it. `onYes` runs when Yes is clicked; the box deletes itself.
QMessageBox* YesNoQuestion(QWidget* parent, const QString& title, const QString& question,
                           std::function<void()> onYes);

}  // namespace qm::console
