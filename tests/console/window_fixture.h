#pragma once
// The console's windows on a real core: a scratch data directory with the
// test texts (Prefix "***", Welcome "Welcome!", ...), the core listening on
// a free loopback port, and the seven windows built as the program builds
// them. The widgets are driven with Qt's test events; chat users are real
// TCP clients. Every test runs twice: on a core of the console's own, and
// attached through the control socket to quillmootd in a process of its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "boundary_ask.h"
#include "chat_fixture.h"
#include "console/console_windows.h"
#include "console/core_events.h"
#include "control/control_client.h"
#include "daemon_process.h"
#include "gui_wait.h"
#include "host/core_host.h"

namespace qm::test {

enum class CoreKind { kOwn, kAttached };
inline void PrintTo(CoreKind kind, std::ostream* out) {
    *out << (kind == CoreKind::kOwn ? "its own core" : "attached to quillmootd");
}

class WindowFixture : public ::testing::TestWithParam<CoreKind> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the files (over the test defaults) and starts the core and the windows.
    void Start(const DataFiles& overrides = {}, const std::string& preferences = "");
    // Stops the core (which writes its files) and the windows, and starts
    // both again on the same files.
    void Restart();
    void Stop();

    // Lets the GUI thread handle what is queued for it until `done` holds.
    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return WaitForGui(done, limit);
    }
    // Lets everything the core had queued for the GUI thread arrive: a
    // question to the core and back, queued behind it.
    void Settle();
    // Shows a window and lets its opening question be answered.
    void Open(QWidget& window);
    std::string File(const char* name) const;
    // Where the core keeps its preference store.
    std::filesystem::path PreferencesFile() const;
    // Where the windows keep their places: in the scratch directory, not in
    // the home directory of whoever runs the tests.
    QString PlacesFile() const;

    std::filesystem::path dir_;
    // Set before Start: the administrator password comes from this file,
    // as quillmootd --admin-pass-file reads it.
    std::filesystem::path adminPassFile_;
    std::unique_ptr<console::CoreEvents> events_;
    // The core the windows work on: the host or the control client.
    OperatorBoundary* core_ = nullptr;
    std::unique_ptr<console::ConsoleWindows> windows_;
    unsigned short port_ = 0;

private:
    void Run();
    void RunOwn();
    void RunAttached();

    std::unique_ptr<CoreHost> host_;
    std::unique_ptr<Daemon> daemon_;
    std::unique_ptr<control::ControlClient> client_;
};

// Runs the suite's tests on both kinds of core.
#define QM_ON_BOTH_CORES(Suite)                                                                                    \
    INSTANTIATE_TEST_SUITE_P(                                                                                      \
        , Suite, ::testing::Values(::qm::test::CoreKind::kOwn, ::qm::test::CoreKind::kAttached),                  \
        [](const ::testing::TestParamInfo<::qm::test::CoreKind>& info) {                                           \
            return std::string(info.param == ::qm::test::CoreKind::kOwn ? "OwnCore" : "Attached");                 \
        })

}  // namespace qm::test
