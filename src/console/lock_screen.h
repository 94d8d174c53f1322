#pragma once
// What the locked console shows instead of its log: a password field (each
// typed character shown as "!") and an Unlock button at the top, "Wrong
// password." under them after a wrong one, and the star field below.
#include <QWidget>

class QLabel;
class QLineEdit;

namespace qm::console {

class LockScreen final : public QWidget {
    Q_OBJECT
public:
    explicit LockScreen(QWidget* parent = nullptr);

    // Empties the password field and takes away the word on a wrong one.
    void Clear();
    // The password was wrong: the field is emptied and says so under it.
    void ShowWrong();

signals:
    // The Unlock button (or Enter in the field), with the field's text.
    void unlockRequested(const QString& password);

private:
    QLineEdit* password_;
    QLabel* wrong_;
};

}  // namespace qm::console
