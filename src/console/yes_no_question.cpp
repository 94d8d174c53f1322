/*
 * Builds a Yes/No question that deletes itself on closing and runs the caller's action only after
 * Yes.
 */
#include "console/yes_no_question.h"

#include <QAbstractButton>

namespace qm::console {

QMessageBox* YesNoQuestion(QWidget* parent, const QString& title, const QString& question,
                           std::function<void()> onYes) {
    auto* box = new QMessageBox(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, parent);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The box emits finished for No, Escape and closing too; only a click on the Yes button runs
    // onYes.
    QObject::connect(box, &QMessageBox::finished, parent, [box, onYes = std::move(onYes)] {
        if (box->clickedButton() == box->button(QMessageBox::Yes)) onYes();
    });
    return box;
}

}  // namespace qm::console
