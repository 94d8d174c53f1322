#include "net/output_queue.h"

#include <algorithm>

namespace qm {

namespace {
// A connection keeps room for this many pieces of output between writes.
constexpr std::size_t kPiecesKept = 4;
// A buffer this large, three quarters of it written, is cut down to its
// unsent bytes at the end of a round.
constexpr std::size_t kCompactFrom = 64 * 1024;
}  // namespace

void OutputQueue::Appended() {
    if (own_.size() == ownQueued_) return;
    Add({ownQueued_, own_.size() - ownQueued_, false, 0});
    ownQueued_ = own_.size();
}

void OutputQueue::AddShared(const SharedBytes& bytes, bool copy) {
    if (copy) {
        Append(std::string_view(scheduler_.SharedData(bytes), bytes.size));
        return;
    }
    Add({bytes.offset, bytes.size, true, bytes.run});
}

void OutputQueue::Add(Piece piece) {
    size_ += piece.size;
    if (!pieces_.empty()) {
        Piece& last = pieces_.back();
        // A member that hears every line of a round holds one piece for all.
        if (last.shared == piece.shared && last.run == piece.run && last.offset + last.size == piece.offset) {
            last.size += piece.size;
            return;
        }
    }
    pieces_.push_back(piece);
}

const char* OutputQueue::Data(const Piece& piece) const {
    return piece.shared ? scheduler_.SharedData({piece.run, piece.offset, piece.size}) : own_.data() + piece.offset;
}

std::size_t OutputQueue::Gather(iovec* parts, std::size_t max) const {
    const std::size_t count = std::min(pieces_.size(), max);
    for (std::size_t i = 0; i < count; ++i) parts[i] = {const_cast<char*>(Data(pieces_[i])), pieces_[i].size};
    return count;
}

void OutputQueue::Consume(std::size_t sent) {
    scheduler_.NoteSent(sent);
    if (sent == size_) {
        // The usual case: the peer took it all.
        size_ = 0;
        pieces_.clear();
        return;
    }
    size_ -= sent;
    std::size_t done = 0;
    while (sent != 0) {
        Piece& piece = pieces_[done];
        const std::size_t taken = std::min(sent, piece.size);
        piece.offset += taken;
        piece.size -= taken;
        sent -= taken;
        if (piece.size == 0) ++done;
    }
    pieces_.erase(pieces_.begin(), pieces_.begin() + static_cast<std::ptrdiff_t>(done));
}

void OutputQueue::KeepUnsentAsOwn() {
    if (size_ == 0) return;
    const bool holdsShared = std::any_of(pieces_.begin(), pieces_.end(), [](const Piece& p) { return p.shared; });
    // Not for every written byte: copying a small buffer each round costs
    // more than the memory it frees.
    const bool mostlyWritten = own_.capacity() >= kCompactFrom && size_ < own_.capacity() / 4;
    if (!holdsShared && !mostlyWritten) return;
    OutputBuffer unsent;
    unsent.reserve(size_);
    for (const Piece& piece : pieces_) unsent.append({Data(piece), piece.size});
    own_ = std::move(unsent);
    ownQueued_ = own_.size();
    pieces_.assign(1, Piece{0, own_.size(), false, 0});
}

void OutputQueue::Release() {
    // Whatever is still queued was taken whole by the writer (a TLS
    // filter, a WebSocket message).
    scheduler_.NoteSent(size_);
    scheduler_.NoteOutputReleased(own_.capacity());
    own_.reset();
    ownQueued_ = 0;
    size_ = 0;
    if (pieces_.capacity() > kPiecesKept) std::vector<Piece>().swap(pieces_);
    else pieces_.clear();
}

void OutputQueue::Drop() {
    own_.reset();
    std::vector<Piece>().swap(pieces_);
    ownQueued_ = 0;
    size_ = 0;
}

}  // namespace qm
