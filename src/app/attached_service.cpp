/*
 * The console follows a running service through the control client: the constructor hands the
 * client a loss callback and arms a single-shot retry timer, Serve records the windows and calls
 * Follow, Lost marks the main window and starts the timer, and TryAgain reconnects. A failed try
 * restarts the timer, so tries come one interval apart and never overlap; a success refreshes the
 * windows and calls Follow again.
 */
#include "app/attached_service.h"

#include <algorithm>

namespace qm {

AttachedService::AttachedService(std::filesystem::path socket, console::CoreEvents& events)
    : socket_(std::move(socket)), events_(events), client_(events, [this] { Lost(); }) {
    // Single-shot: each failed try starts it again, so a slow Connect never has a second try begun
    // under it.
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryInterval);
    connect(&retry_, &QTimer::timeout, this, &AttachedService::TryAgain);
}

std::optional<control::ConnectFailure> AttachedService::ConnectNow() { return client_.ConnectAndWait(socket_); }

void AttachedService::Serve(console::ConsoleWindows& windows) {
    windows_ = &windows;
    // Closing the console leaves the service running: nothing to ask.
    windows.main.SetOwnsServer(false);
    windows.CoreStarted();
    Follow();
}

void AttachedService::Lost() {
    // Lost runs on the client's thread, so the window and the timer are touched only in a call
    // queued onto this object's thread.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (windows_ != nullptr) windows_->main.ConnectionLost();
            retry_.start();
        },
        Qt::QueuedConnection);
}

void AttachedService::TryAgain() {
    client_.Connect(socket_, [this](std::optional<control::ConnectFailure> failure) {
        QMetaObject::invokeMethod(
            this,
            [this, failed = failure.has_value()] {
                if (failed) {
                    retry_.start();
                    return;
                }
                windows_->Refresh();
                Follow();
            },
            Qt::QueuedConnection);
    });
}

void AttachedService::Follow() {
    client_.Subscribe(true, nullptr);
    // The events carry changes; the state as it is now comes from the status.
    client_.Status([&events = events_](const ServerStatus& status) {
        // The service's status has no telnet flag; a listener counts as telnet when its text ends
        // in "(telnet)".
        const bool telnet = std::any_of(status.listeners.begin(), status.listeners.end(), [](const std::string& line) {
            return line.ends_with("(telnet)");
        });
        events.ListeningChanged(telnet);
        events.LinkStateChanged(status.link);
    });
}

}  // namespace qm
