#pragma once
// The user data editor: the registered nicknames, and for the selected one a
// new password and the three role settings stored in its record, and how
// many SSH keys sshkeys.txt lists for it (that file is edited by hand). The
// list exists only while the editor is shown.
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "host/operator_boundary.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace qm::console {

class UserDataWindow final : public QWidget {
    Q_OBJECT
public:
    explicit UserDataWindow(OperatorBoundary& core, QWidget* parent = nullptr);
    // Shows what the core holds now (as on opening, and again when the
    // console is back on a service after losing it).
    void Reload();

    QListWidget* List() const { return list_; }
    QLineEdit* Pass() const { return pass_; }
    QCheckBox* RoleBox(Role role) const { return roleBoxes_[GrantedIndex(role)]; }
    QPushButton* WriteButton() const { return write_; }
    QLabel* SshKeys() const { return sshKeys_; }

signals:
    // Write Record has finished: `written` is false when there was no such
    // record or the password could not be hashed.
    void recordWritten(bool written);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SelectionChanged();
    void ShowRecord(const std::optional<RecordView>& record);
    void WriteRecord();

    OperatorBoundary& core_;
    QListWidget* list_;
    QLineEdit* pass_;
    QLabel* passLabel_;
    QCheckBox* roleBoxes_[3];
    QPushButton* write_;
    QLabel* sshKeys_;
};

}  // namespace qm::console
