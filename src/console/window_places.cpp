#include "console/window_places.h"

#include <QDir>
#include <QEvent>
#include <QStandardPaths>
#include <QWidget>
#include <utility>

namespace qm::console {

namespace {

QString GeometryKey(const QString& name) { return name + QStringLiteral("/geometry"); }

}  // namespace

WindowPlaces::WindowPlaces(const QString& file, QObject* parent) : QObject(parent), file_(file, QSettings::IniFormat) {}

QString WindowPlaces::FilePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Quillmoot/console.conf"));
}

void WindowPlaces::Keep(QWidget& window, const QString& name, FirstPlace firstPlace) {
    const QByteArray geometry = file_.value(GeometryKey(name)).toByteArray();
    // A file from elsewhere (another screen, or damaged) may not restore;
    // the window then opens as it would the first time.
    const bool remembered = !geometry.isEmpty() && window.restoreGeometry(geometry);
    kept_.push_back({&window, name, remembered ? nullptr : std::move(firstPlace)});
    window.installEventFilter(this);
}

void WindowPlaces::SaveShown() {
    for (const Kept& kept : kept_)
        if (kept.window->isVisible()) Save(kept);
}

bool WindowPlaces::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::Close)
        return QObject::eventFilter(watched, event);
    for (Kept& kept : kept_) {
        if (kept.window != watched) continue;
        if (type != QEvent::Show) {
            Save(kept);
        } else if (kept.firstPlace) {
            // Before the window system shows it. From then on the window
            // keeps the place the operator gives it.
            std::exchange(kept.firstPlace, nullptr)(*kept.window);
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowPlaces::Save(const Kept& kept) {
    // A window minimised to the tray is hidden too; its place is still the
    // one it had on the screen.
    file_.setValue(GeometryKey(kept.name), kept.window->saveGeometry());
    file_.sync();
}

}  // namespace qm::console
