#include "net/output_queue.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "net/output_buffer.h"

namespace qm {
namespace {

std::string Pattern(std::size_t size, char seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 61);
    return bytes;
}

std::string Contents(const OutputQueue& queue) {
    std::string all;
    queue.ForEach([&all](const char* data, std::size_t size) { all.append(data, size); });
    return all;
}

// A buffer keeps every byte in order through its growth, on the heap and
// on pages of its own, and holds little more memory than it has bytes: the
// limit on all unsent output counts what the buffers take.
TEST(OutputBuffer, KeepsItsBytesAndHoldsLittleMoreThanThemAsItGrows) {
    const struct {
        std::size_t step;  // bytes per append
        std::size_t total;
    } cases[] = {
        {1, 300},              // small: the heap
        {4000, 70 * 1024},     // across into pages of its own
        {400, 1024 * 1024},    // a peer owed a megabyte, line by line
        {200 * 1024, 900 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step) + ", total " + std::to_string(c.total));
        const std::string expected = Pattern(c.total, 'a');
        OutputBuffer buffer;
        for (std::size_t at = 0; at < c.total; at += c.step) {
            buffer.append(std::string_view(expected).substr(at, c.step));
            ASSERT_GE(buffer.capacity(), buffer.size());
            if (buffer.size() >= 64 * 1024) {
                ASSERT_LE(buffer.capacity(), buffer.size() * 5 / 4 + c.step + 4096);
            }
        }
        EXPECT_EQ(std::string_view(buffer.data(), buffer.size()), expected);
        OutputBuffer moved = std::move(buffer);
        EXPECT_EQ(buffer.size(), 0u);
        EXPECT_EQ(std::string_view(moved.data(), moved.size()), expected);
        moved.reset();
        EXPECT_EQ(moved.capacity(), 0u);
    }
}

// Own bytes and a round's shared bytes leave in the order they were queued,
// also once the round is over and the shared ones are copied; a large
// buffer that is mostly written is cut down to the rest.
TEST(OutputQueue, KeepsOrderAcrossTheRoundAndCutsDownAWrittenBuffer) {
    boost::asio::io_context io;
    OutputScheduler scheduler(io);
    OutputQueue queue(scheduler);
    const std::string own = Pattern(300 * 1024, 'A');
    const std::string line = "<bob> shared line\r\n";
    queue.Append(own);
    queue.AddShared(scheduler.Share("#a", line), false);
    queue.Append("tail\r\n");
    ASSERT_EQ(queue.Size(), own.size() + line.size() + 6);

    queue.Consume(own.size() - 1000);
    queue.KeepUnsentAsOwn();
    EXPECT_EQ(Contents(queue), own.substr(own.size() - 1000) + line + "tail\r\n");
    EXPECT_LT(queue.Held(), 64u * 1024) << "the written 299 KiB are still held";

    queue.Append("more\r\n");
    EXPECT_EQ(Contents(queue), own.substr(own.size() - 1000) + line + "tail\r\nmore\r\n");
    queue.Consume(queue.Size());
    EXPECT_TRUE(queue.Empty());
}

// Lines of one round for one audience are one piece for a member that hears
// them all, whatever was shared with others in between: one part to write.
TEST(OutputQueue, ARoundsLinesForOneAudienceAreOnePiece) {
    boost::asio::io_context io;
    OutputScheduler scheduler(io);
    OutputQueue mainMember(scheduler);
    OutputQueue benchMember(scheduler);
    std::string mainLines;
    std::string benchLines;
    for (int i = 0; i < 50; ++i) {
        const std::string arrival = "*** user" + std::to_string(i) + " has joined the chat.\r\n";
        const std::string join = "*** user" + std::to_string(i) + " has joined this channel.\r\n";
        mainMember.AddShared(scheduler.Share("Main", arrival), false);
        benchMember.AddShared(scheduler.Share("bench", join), false);
        mainLines += arrival;
        benchLines += join;
    }
    for (const auto& [queue, expected] : {std::pair{&mainMember, &mainLines}, std::pair{&benchMember, &benchLines}}) {
        iovec parts[4];
        ASSERT_EQ(queue->Gather(parts, 4), 1u);
        EXPECT_EQ(std::string_view(static_cast<const char*>(parts[0].iov_base), parts[0].iov_len), *expected);
        // Past the round, each keeps its own copy.
        queue->KeepUnsentAsOwn();
        EXPECT_EQ(Contents(*queue), *expected);
    }
}

}  // namespace
}  // namespace qm
