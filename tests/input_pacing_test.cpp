// What one connection's lines may cost the server: they are taken at a
// pace (a burst, then a steady rate) with nothing lost, and the day's log
// file takes no more than its cap whatever they say.
#include "net/token_bucket.h"
#include "chat_fixture.h"
#include "storage/clock.h"
#include "storage/text_file.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

TEST(TokenBucket, ABurstThenTheRate) {
    TokenBucket pace(10, 5);
    const auto t0 = TokenBucket::Clock::now();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(pace.Take(t0)) << i;
    EXPECT_FALSE(pace.Take(t0));
    EXPECT_EQ(pace.Wait(t0), 201ms);
    EXPECT_FALSE(pace.Take(t0 + 150ms));
    EXPECT_TRUE(pace.Take(t0 + 210ms));
    EXPECT_FALSE(pace.Take(t0 + 210ms));
    // A quiet while fills the burst again, and never more than the burst.
    EXPECT_TRUE(pace.Full(t0 + 60s));
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(pace.Take(t0 + 60s)) << i;
    EXPECT_FALSE(pace.Take(t0 + 60s));
    EXPECT_FALSE(pace.Full(t0 + 60s));

    TokenBucket off(10, 0);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(off.Take(t0)) << i;
}

class OneConnection : public ChatServerFixture {};

std::string Numbered(const std::string& head, int from, int to) {
    std::string lines;
    for (int i = from; i <= to; ++i) lines += head + std::to_string(i) + "\r\n";
    return lines;
}

TEST_F(OneConnection, LinesPastTheBurstWaitForTheRateAndNoneIsLost) {
    ASSERT_TRUE(StartServer({}, "MaxLinesPerSecond=10\n"));
    TestClient bob(port_);
    bob.Login("bob");
    TestClient amy(port_);
    amy.Login("amy");
    bob.ReadUntil("*** amy joined\r\n");
    // A screenful pasted in one go.
    amy.Send(Numbered("line ", 1, 25));
    EXPECT_EQ(bob.ReadUntil("<amy> line 10\r\n"), Numbered("<amy> line ", 1, 10));
    const auto tenth = std::chrono::steady_clock::now();
    EXPECT_EQ(bob.ReadUntil("<amy> line 25\r\n"), Numbered("<amy> line ", 11, 25));
    // Fifteen lines past the burst at ten a second: the last of them no
    // sooner than 1.4 s after the tenth, whatever the machine's speed.
    EXPECT_GE(std::chrono::steady_clock::now() - tenth, 1300ms);
}

TEST_F(OneConnection, TheDaysLogFileTakesNoMoreThanItsCap) {
    ASSERT_TRUE(StartServer({}, "MaxLinesPerSecond=0\nMaxLogMiBPerDay=1\n"));
    TestClient amy(port_);
    amy.Login("amy");
    // Each line is logged as "[hh:nn] <amy> " and 500 bytes: 2,200 of them
    // are more than a MiB.
    const std::string text(500, 'x');
    std::string lines;
    for (int i = 0; i < 2200; ++i) lines += text + "\r\n";
    amy.Send(lines);
    amy.Send("/echo\r\n");
    amy.ReadUntil("Echo");
    OnServer([](ChatServer& s) { s.SaveLog(); });
    WaitForWrites();
    const std::string day = ReadFileBytes(dataDir_ / LogFileName(clock_.Now()));
    EXPECT_LE(day.size(), (1u << 20) + 64);
    EXPECT_GT(day.size(), (1u << 20) - 600);
    const std::string note = " lines not logged today\r\n";
    ASSERT_TRUE(day.ends_with(note)) << day.substr(day.size() - 200);
    const auto noteStart = day.rfind("] ", day.size() - note.size()) + 2;
    const auto dropped = std::stoul(day.substr(noteStart));
    std::size_t logged = 0;
    for (auto at = day.find("<amy> "); at != std::string::npos; at = day.find("<amy> ", at + 1)) ++logged;
    EXPECT_EQ(logged + dropped, 2200u) << "every line is either logged or counted";
}

}  // namespace
}  // namespace qm::test
