#pragma once
// A connection's output between two writes, in order: runs of its own bytes
// and runs of the round's shared bytes (a line for a channel, kept once by
// the scheduler). Whoever writes the connection (a socket of ours, a TLS
// filter, an SSH channel) takes the pieces from the front as its peer takes
// them; what is not written by the end of the round becomes the
// connection's own copy, since the shared bytes are gone after the flush.
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/output_buffer.h"
#include "net/output_scheduler.h"

namespace qm {

class OutputQueue {
public:
    explicit OutputQueue(OutputScheduler& scheduler) : scheduler_(scheduler) {}

    // For encoding straight into the queue: append about `room` bytes to
    // Own(room), then Appended().
    OutputBuffer& Own(std::size_t room) {
        own_.reserve(own_.size() + room);
        return own_;
    }
    void Appended();
    void Append(std::string_view bytes) {
        Own(bytes.size()).append(bytes);
        Appended();
    }
    // Queues shared bytes by reference, or as a copy when `copy` (the
    // connection will not be written this round).
    void AddShared(const SharedBytes& bytes, bool copy);

    // The bytes all pieces hold.
    std::size_t Size() const { return size_; }
    // The memory the queue takes for them: its own buffer as allocated and
    // its list of pieces. This, not Size, is what the limit on all unsent
    // output counts, or a server at its limit would hold more than the
    // limit says (a buffer holds room beyond its bytes, and written bytes
    // at its front until the round ends).
    std::size_t Held() const { return own_.capacity() + pieces_.capacity() * sizeof(Piece); }
    bool Empty() const { return size_ == 0; }

    // The first pieces, at most `max` of them, for one gathered write.
    std::size_t Gather(iovec* parts, std::size_t max) const;
    // Calls `take(data, size)` on each piece in order.
    template <typename Take>
    void ForEach(Take take) const {
        for (const Piece& piece : pieces_) take(Data(piece), piece.size);
    }
    // Drops the first `sent` bytes.
    void Consume(std::size_t sent);
    // The round is over: pieces that still refer to shared bytes are copied,
    // and a large buffer mostly of written bytes is cut down to the unsent ones.
    void KeepUnsentAsOwn();
    // Everything was written: an idle connection keeps no buffer from its
    // last burst of output.
    void Release();
    // The connection closed: drops what is queued.
    void Drop();

private:
    struct Piece {
        std::size_t offset;
        std::size_t size;
        bool shared;
        std::uint32_t run;  // of the round's shared bytes, when shared
    };
    void Add(Piece piece);
    const char* Data(const Piece& piece) const;

    OutputScheduler& scheduler_;
    OutputBuffer own_;
    std::vector<Piece> pieces_;
    // The end of what pieces_ takes of own_.
    std::size_t ownQueued_ = 0;
    std::size_t size_ = 0;
};

}  // namespace qm
