#pragma once
// Where each console window stood and how big it was, kept between runs as
// desktop programs keep it: in a file of the console's own,
// $XDG_CONFIG_HOME/Quillmoot/console.conf (~/.config when the variable is
// unset). Never the preference store the server reads, and always on this
// machine, also when the console operates a service elsewhere.
#include <QObject>
#include <QSettings>
#include <QSize>
#include <QString>
#include <functional>
#include <vector>

class QWidget;

namespace qm::console {

class WindowPlaces final : public QObject {
    Q_OBJECT
public:
    // Keeps the places in `file` (FilePath() in the program).
    explicit WindowPlaces(const QString& file, QObject* parent = nullptr);

    static QString FilePath();

    // Places a window shown for the first time, when nothing is remembered.
    using FirstPlace = std::function<void(QWidget& window)>;

    // Gives `window` the place and size it had when last hidden (or, when
    // none is remembered, lets `firstPlace`, if any, place it as it is first
    // shown), and remembers them again each time it is hidden or closed.
    void Keep(QWidget& window, const QString& name, FirstPlace firstPlace = nullptr);
    // Remembers every kept window that is shown now (the program ends
    // without hiding them).
    void SaveShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Kept {
        QWidget* window;
        QString name;
        FirstPlace firstPlace;  // until the window has a place
    };
    void Save(const Kept& kept);

    QSettings file_;
    std::vector<Kept> kept_;
};

}  // namespace qm::console
