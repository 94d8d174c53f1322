// Accepting when the process has run out of file descriptors: the server
// waits longer and longer between tries, says so once, and takes the waiting
// connection as soon as a descriptor is free again.
#include <algorithm>

#include "chat_fixture.h"
#include "descriptors_taken.h"
#include "net/backoff.h"

namespace qm::test {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DoublesUpToTheCeilingAndStartsOverAfterReset) {
    Backoff backoff(100ms, 5000ms);
    const std::vector<std::chrono::milliseconds> expected = {100ms,  200ms,  400ms,  800ms,
                                                             1600ms, 3200ms, 5000ms, 5000ms};
    for (const auto delay : expected) EXPECT_EQ(backoff.Next(), delay);
    backoff.Reset();
    EXPECT_EQ(backoff.Next(), 100ms);
    EXPECT_EQ(backoff.Next(), 200ms);
}

class AcceptBackoff : public ChatServerFixture {
protected:
    std::size_t AcceptWarnings() const {
        const auto log = observer_.LogLines();
        return std::count_if(log.begin(), log.end(), [](const std::string& line) {
            return line.find("Server exception occured") != std::string::npos &&
                   line.find("accept") != std::string::npos;
        });
    }
};

TEST_F(AcceptBackoff, RunningOutOfDescriptorsIsLoggedOncePerEpisode) {
    if (!kAllDescriptorsMayBeTaken) GTEST_SKIP() << kSanitizerNeedsDescriptors;
    options_.acceptRetry = {10ms, 40ms};
    ASSERT_TRUE(StartServer());
    for (std::size_t episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE("episode " + std::to_string(episode));
        std::unique_ptr<TestClient> client;
        {
            DescriptorsTaken taken;
            ASSERT_TRUE(taken.Exhausted());
            // The connection is made in the kernel; the server cannot accept it.
            taken.ReleaseOne();
            client = std::make_unique<TestClient>(port_);
            ASSERT_TRUE(observer_.WaitForLog("Too many open files"));
            // Many tries at the shortest delays, each failing like the first.
            std::this_thread::sleep_for(400ms);
            EXPECT_EQ(AcceptWarnings(), episode);
        }
        // A descriptor is free again: the next try takes the connection.
        client->ExpectBanner("Hello there.\r\n");
        EXPECT_EQ(AcceptWarnings(), episode);
    }
}

}  // namespace
}  // namespace qm::test
