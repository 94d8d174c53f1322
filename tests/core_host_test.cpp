// The core host: the core on its own thread, reached only by posted actions.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <future>
#include <thread>

#include "bounded_wait.h"
#include "boundary_ask.h"
#include "chat_fixture.h"
#include "host/core_host.h"
#include "irc_test_client.h"
#include "ngircd_server.h"
#include "scratch_dir.h"
#include "storage/preferences.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

class CoreHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchDir("host");
        WriteDefaultDataFiles(dir_);
        options_.server.dataDir = dir_;
        options_.server.preferencesFile = dir_ / "preferences";
        options_.server.listenAddresses = {"127.0.0.1"};
    }
    void TearDown() override {
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }
    static unsigned short Port(CoreHost& host) {
        return Await<unsigned short>([&](auto answer) { host.ListeningPort(answer); });
    }
    static std::vector<std::string> Online(CoreHost& host) {
        return Await<std::vector<std::string>>([&](auto answer) { host.OnlineUsers(answer); });
    }

    std::filesystem::path dir_;
    CoreHostOptions options_;
    RecordingObserver observer_;
};

TEST_F(CoreHostTest, RunsTheCoreAndWritesTheFilesAtStop) {
    options_.startupNotes = {"Started by the test."};
    options_.adminPass = "sesame";
    CoreHost host(observer_, options_);
    ASSERT_TRUE(Await<bool>([&](auto started) { host.Start(started); }));
    EXPECT_TRUE(observer_.WaitForLog("Started by the test."));
    EXPECT_TRUE(observer_.WaitForLog("Databases ready."));

    const unsigned short port = Port(host);
    ASSERT_NE(port, 0);
    TestClient alice(port);
    alice.Login("alice");
    // The administrator password was handed over before start-up.
    alice.Send("/admin sesame\r\n");
    EXPECT_NE(alice.ReadUntil("Admin mode enabled."), "");
    EXPECT_EQ(Online(host), std::vector<std::string>{"alice"});
    alice.Send("/reg secret\r\n");
    alice.Collect();

    // Reload Settings goes through the host too.
    WriteFileAtomic(dir_ / "announce.txt", "New announcement.\r\n");
    host.ReloadSettings();
    EXPECT_TRUE(observer_.WaitForLog("Reloaded preferences."));
    TestClient bob(port);
    bob.ExpectBanner("New announcement.\r\n");

    EXPECT_TRUE(host.Stop(10s));
    EXPECT_NE(ReadFileBytes(dir_ / "user.dat").find("alice"), std::string::npos);
}

TEST_F(CoreHostTest, OnlineListChangesArriveWithTheirNicknames) {
    CoreHost host(observer_, options_);
    ASSERT_TRUE(Await<bool>([&](auto started) { host.Start(started); }));
    const unsigned short port = Port(host);
    {
        TestClient alice(port);
        alice.Login("alice");
        alice.Send("/n al\r\n");
        alice.Collect();
        TestClient waiting(port);
        waiting.ExpectBanner("Hello there.\r\n");
        // The list as a window builds it when shown: newest first, with those
        // still at the prompt.
        EXPECT_EQ(Online(host), (std::vector<std::string>{"Choosing nickname...", "al"}));
    }
    ASSERT_TRUE(observer_.WaitForLog("Client disconnecting: al"));
    EXPECT_EQ(observer_.OnlineChanges(), (std::vector<std::string>{"+alice", "alice>al", "-al"}));
    EXPECT_TRUE(host.Stop(10s));
}

TEST_F(CoreHostTest, TheLinkIsDrivenThroughTheHostAndReportsItsStateAndLog) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    WriteFileAtomic(dir_ / "preferences",
                    "Server=127.0.0.1\nPort=" + std::to_string(irc.Port()) + "\nChannel=#quill\n");
    CoreHost host(observer_, options_);
    ASSERT_TRUE(Await<bool>([&](auto started) { host.Start(started); }));
    // Without startIrc the link waits for the operator, and joins only when told.
    host.StartLink();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (observer_.LinkStates().size() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(observer_.LinkStates(),
              (std::vector<LinkState>{LinkState::kConnecting, LinkState::kLoggingOn, LinkState::kUp}));
    IrcTestClient ann(irc.Port());
    ASSERT_TRUE(ann.Register("ann"));
    ASSERT_TRUE(ann.Join("#quill"));
    host.JoinLink();
    EXPECT_TRUE(ann.WaitFor(":Shadow-!~quillmoot@127.0.0.1 JOIN :#quill"));
    host.EnterLink("", "from the console");
    EXPECT_EQ(ann.ReadLine(), ":Shadow-!~quillmoot@127.0.0.1 PRIVMSG #quill :from the console");
    const auto log = observer_.LinkLog();
    std::string all;
    for (const auto& line : log) all += line + "\n";
    EXPECT_NE(std::find(log.begin(), log.end(), "*** Joined channel: #quill"), log.end()) << all;
    EXPECT_TRUE(host.Stop(10s));
}

// A link kept up from start-up (the --irc option) stays down after the
// operator's Stop, past the keeper's next try, until the operator's Start.
TEST_F(CoreHostTest, TheOperatorsStopOfAKeptLinkSticksUntilStart) {
    QM_REQUIRE_NGIRCD();
    NgircdServer irc;
    ASSERT_TRUE(irc.Start());
    WriteFileAtomic(dir_ / "preferences", "Server=127.0.0.1\nPort=" + std::to_string(irc.Port()) + "\n");
    options_.startIrc = true;
    CoreHost host(observer_, options_);
    ASSERT_TRUE(Await<bool>([&](auto started) { host.Start(started); }));
    const auto statesReach = [&](std::size_t count) {
        return Eventually([&] { return observer_.LinkStates().size() >= count; }, 10s);
    };
    ASSERT_TRUE(statesReach(3));
    host.StopLink();
    ASSERT_TRUE(statesReach(4));
    EXPECT_EQ(observer_.LinkStates().back(), LinkState::kDown);
    // The keeper arms a new try only where it says so in the link log; after
    // the operator's Stop it says nothing and the link stays down.
    Settled(host);
    const auto linkLog = observer_.LinkLog();
    EXPECT_EQ(std::count_if(linkLog.begin(), linkLog.end(),
                            [](const std::string& line) { return line.starts_with("*** Trying again in "); }),
              0);
    EXPECT_EQ(observer_.LinkStates().size(), 4u);
    // Start brings it up again (through a refused nick and the keeper's next
    // try, while ngircd has not yet seen the old connection go).
    host.StartLink();
    EXPECT_TRUE(Eventually([&] { return observer_.LinkStates().back() == LinkState::kUp; }, 20s));
    EXPECT_TRUE(host.Stop(10s));
}

TEST_F(CoreHostTest, LinkValuesAreStoredAtOnceAndReadBackOnReload) {
    WriteFileAtomic(dir_ / "preferences", "Main=Lobby\r\nChannel=#old\r\n");
    CoreHost host(observer_, options_);
    ASSERT_TRUE(Await<bool>([&](auto started) { host.Start(started); }));
    const auto linkValues = [&] { return Await<IrcLinkSettings>([&](auto answer) { host.LinkValues(answer); }); };
    EXPECT_EQ(linkValues().Channel, "#old");

    // Each value is written at once, beside the console's own preferences,
    // and counts for the link at once; an empty text is a value too.
    host.SetLinkValue("Channel", "#new");
    host.SetLinkValue("Nick", "");
    host.SetLinkValue("BiDir", "1");
    // A value its key cannot take changes nothing, and says why.
    host.SetLinkValue("BiDir", "maybe");
    // The file follows from the writer's thread, which takes its work in turn.
    EXPECT_TRUE(Await<bool>([&](auto answer) { host.WriteFiles(answer); }));
    const IrcLinkSettings now = linkValues();
    EXPECT_EQ(now.Channel, "#new");
    EXPECT_EQ(now.Nick, "");
    EXPECT_TRUE(now.ChannelSpy);
    ASSERT_EQ(observer_.Errors().size(), 1u);
    EXPECT_EQ(observer_.Errors()[0], "BiDir=maybe: neither true nor false; nothing was changed.");
    const PreferenceStore stored(dir_ / "preferences");
    EXPECT_EQ(stored.Get("Channel"), std::optional<std::string>("#new"));
    EXPECT_EQ(stored.Get("Nick"), std::optional<std::string>(""));
    EXPECT_EQ(stored.Get("Main"), std::optional<std::string>("Lobby"));
    EXPECT_EQ(stored.Get("BiDir"), std::optional<std::string>("1"));

    // An operator who edits the file and reloads gets the file's values.
    WriteFileAtomic(dir_ / "preferences", "Channel=#edited\r\n");
    host.ReloadSettings();
    EXPECT_TRUE(observer_.WaitForLog("Reloaded preferences."));
    EXPECT_EQ(linkValues().Channel, "#edited");
    EXPECT_TRUE(host.Stop(10s));
}

TEST_F(CoreHostTest, AFailedStartUpIsReported) {
    std::filesystem::remove(dir_ / "help.txt");
    CoreHost host(observer_, options_);
    EXPECT_FALSE(Await<bool>([&](auto started) { host.Start(started); }));
    EXPECT_EQ(observer_.Errors().size(), 1u);
}

}  // namespace
}  // namespace qm::test
