/*
 * Gives each console widget test a scratch directory of data files and a core, either a CoreHost
 * in the same process or a daemon reached through a control socket, as the test parameter chooses,
 * with ConsoleWindows built on top. Start writes the default data files with the test's overrides,
 * plus the preferences, and then Run creates the shared CoreEvents, brings up the chosen core and
 * settles. Stop tears everything down with the windows before the core, and signals the daemon
 * only after its client is gone. main sets up GoogleTest and a QApplication.
 */
#include "window_fixture.h"

#include <QCoreApplication>

#include "scratch_dir.h"
#include "storage/text_file.h"

namespace qm::test {

void WindowFixture::SetUp() { dir_ = MakeScratchDir("console"); }

QString WindowFixture::PlacesFile() const { return QString::fromStdString((dir_ / "console.conf").string()); }

void WindowFixture::TearDown() {
    Stop();
    // The directory is kept when the test failed, so its files can be looked at.
    if (!HasFailure()) std::filesystem::remove_all(dir_);
}

void WindowFixture::Start(const DataFiles& overrides, const std::string& preferences) {
    DataFiles files = DefaultDataFiles();
    // An override replaces the default of the same name or adds a new file.
    for (const auto& [name, text] : overrides) files[name] = text;
    for (const auto& [name, text] : files) WriteFileAtomic(dir_ / name, text);
    // Needed for the daemon's nested config/Quillmoot path.
    std::filesystem::create_directories(PreferencesFile().parent_path());
    WriteFileAtomic(PreferencesFile(), preferences);
    Run();
}

std::filesystem::path WindowFixture::PreferencesFile() const {
    // The daemon's is where XDG_CONFIG_HOME says, which Daemon sets.
    return GetParam() == CoreKind::kOwn ? dir_ / "preferences" : dir_ / "config" / "Quillmoot" / "preferences";
}

void WindowFixture::Run() {
    events_ = std::make_unique<console::CoreEvents>();
    if (GetParam() == CoreKind::kOwn)
        RunOwn();
    else
        RunAttached();
    Settle();
}

void WindowFixture::RunOwn() {
    CoreHostOptions options;
    options.server.dataDir = dir_;
    options.server.preferencesFile = PreferencesFile();
    options.server.listenAddresses = {"127.0.0.1"};
    options.server.badPasswordDelay = std::chrono::milliseconds(100);
    if (!adminPassFile_.empty()) {
        // The file is read once here, when the core is built.
        options.adminPass = ReadFileBytes(adminPassFile_);
        options.adminPassFile = adminPassFile_.string();
    }
    host_ = std::make_unique<CoreHost>(*events_, options);
    core_ = host_.get();
    windows_ = std::make_unique<console::ConsoleWindows>(*core_, *events_, PlacesFile());
    // A failing ASSERT returns only from RunOwn; Run still goes on to Settle.
    ASSERT_TRUE(Await<bool>([&](auto started) { host_->Start(started); }));
    windows_->CoreStarted();
    port_ = Await<unsigned short>([&](auto answer) { host_->ListeningPort(answer); });
}

void WindowFixture::RunAttached() {
    const auto socket = SocketPath("control");
    std::vector<std::string> arguments{"--control", socket.string(), "--listen", "127.0.0.1"};
    if (!adminPassFile_.empty()) arguments.insert(arguments.end(), {"--admin-pass-file", adminPassFile_.string()});
    daemon_ = std::make_unique<Daemon>(dir_, arguments);
    // Connecting before the daemon prints this line could find no socket.
    ASSERT_TRUE(daemon_->WaitForOutput("Control socket at ")) << daemon_->Stderr();
    client_ = std::make_unique<control::ControlClient>(*events_, [] {});
    core_ = client_.get();
    windows_ = std::make_unique<console::ConsoleWindows>(*core_, *events_, PlacesFile());
    const auto failure = Await<std::optional<control::ConnectFailure>>(
        [&](auto answer) { client_->Connect(socket, answer); });
    // failure->message is read only when the assertion fails, that is, when failure holds a value.
    ASSERT_FALSE(failure) << failure->message;
    client_->Subscribe(true, nullptr);
    windows_->CoreStarted();
    const auto status = Await<ServerStatus>([&](auto answer) { client_->Status(answer); });
    ASSERT_FALSE(status.listeners.empty());
    // "127.0.0.1 port N (telnet)"
    const std::string& telnet = status.listeners.front();
    port_ = static_cast<unsigned short>(std::stoi(telnet.substr(telnet.find(" port ") + 6)));
}

void WindowFixture::Restart() {
    Stop();
    Run();
}

void WindowFixture::Stop() {
    // Stop can run twice, once from a test and again from TearDown; the second call returns here.
    if (core_ == nullptr) return;
    if (host_) {
        EXPECT_TRUE(host_->Stop(std::chrono::seconds(10)));
    }
    // What the core queued for the windows before it stopped.
    QCoreApplication::processEvents();
    // The windows go first, while the core and events they refer to still exist.
    windows_.reset();
    core_ = nullptr;
    host_.reset();
    client_.reset();
    if (daemon_) {
        EXPECT_EQ(daemon_->Signal(SIGTERM), 0) << daemon_->Stderr();
    }
    daemon_.reset();
    events_.reset();
}

void WindowFixture::Settle() { EXPECT_TRUE(SettleWithCore(*core_)); }

void WindowFixture::Open(QWidget& window) {
    window.show();
    Settle();
}

std::string WindowFixture::File(const char* name) const { return ReadFileBytes(dir_ / name); }

}  // namespace qm::test

// The widgets need an application; without a display they draw offscreen.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does) needs no window system.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // A platform set in the environment is kept; otherwise the widgets draw offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
