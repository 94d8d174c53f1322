#pragma once
// The console on the running service instead of a core of its own: the
// control client is the windows' core. When the connection goes, a bar
// across the main window says so and another try follows every second;
// once it is back, every open window shows what the service holds then.
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <optional>

#include "console/console_windows.h"
#include "console/core_events.h"
#include "control/control_client.h"

namespace qm {

class AttachedService final : public QObject {
public:
    static constexpr std::chrono::seconds kRetryInterval{1};

    AttachedService(std::filesystem::path socket, console::CoreEvents& events);

    OperatorBoundary& Service() { return client_; }
    // Connects and waits for the service's greeting; why not, if it failed.
    std::optional<control::ConnectFailure> ConnectNow();
    // From now on `windows` follow the service: its log from its oldest
    // kept line, its state, and the next try after a loss.
    void Serve(console::ConsoleWindows& windows);

private:
    // Raised on the client's thread.
    void Lost();
    void TryAgain();
    // A new connection: the events from now on, the log kept so far, and
    // what the windows show of the state without an event for it.
    void Follow();

    const std::filesystem::path socket_;
    console::CoreEvents& events_;
    console::ConsoleWindows* windows_ = nullptr;
    QTimer retry_;
    control::ControlClient client_;
};

}  // namespace qm
