#include "storage/control_chars.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace qm {

namespace {

constexpr unsigned char kC1Lead = 0xC2;

bool IsC1Tail(unsigned char b) { return b >= 0x80 && b <= 0x9F; }

// A control byte, or a C2 that a C1 tail could follow.
bool MayNeedWork(unsigned char b) { return b < 32 || b == 127 || b == kC1Lead; }

// Eight bytes at a time: each test is true when at least one byte of the
// word passes it (the borrows of the subtraction can flag a wrong byte of
// the eight, never a word without one).
constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;
bool HasByteBelow(std::uint64_t word, unsigned char limit) {
    return ((word - kEveryByte * limit) & ~word & kHighBits) != 0;
}
bool HasByte(std::uint64_t word, unsigned char b) { return HasByteBelow(word ^ (kEveryByte * b), 1); }

std::size_t FirstThatMayNeedWork(std::string_view text) {
    std::size_t i = 0;
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if (HasByteBelow(word, 32) || HasByte(word, 127) || HasByte(word, kC1Lead)) break;
    }
    while (i < text.size() && !MayNeedWork(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

}  // namespace

void RemoveControlChars(std::string& text) {
    // Nearly every line is clean: find the first byte that may need work
    // before touching anything. Everything in front of it stays as it is.
    std::size_t kept = FirstThatMayNeedWork(text);
    if (kept == text.size()) return;
    // In place: `kept` bytes at the front are clean. A C1 tail that meets a
    // kept C2 takes that C2 away with it, whatever stood between them.
    for (const char c : std::string_view(text).substr(kept)) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b == 127) continue;
        if (IsC1Tail(b) && kept > 0 && static_cast<unsigned char>(text[kept - 1]) == kC1Lead) {
            --kept;
            continue;
        }
        text[kept++] = c;
    }
    text.resize(kept);
}

}  // namespace qm
