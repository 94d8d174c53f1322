#pragma once
// Cutting a text of bytes to a length without splitting a UTF-8 character:
// most terminals send UTF-8, and half a character shows as garbage on
// every screen the text reaches. Bytes that are no well-formed UTF-8 (the
// chat is 8-bit text) are cut where the length falls.
#include <cstddef>
#include <string_view>

namespace qm {

// How many bytes of `text` to keep for at most `limit`: `limit`, or less when
// that would cut into a well-formed multi-byte sequence (then up to its start).
inline std::size_t Utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    if (!continuation(limit)) return limit;
    // The lead byte of the sequence the cut falls in, at most three back.
    std::size_t lead = limit;
    while (lead > 0 && limit - lead < 3 && continuation(lead)) --lead;
    const unsigned char first = byte(lead);
    const std::size_t length = first >= 0xF0 && first <= 0xF4 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
    if (length == 0 || first > 0xF4 || lead + length <= limit || lead + length > text.size()) return limit;
    for (std::size_t i = lead + 1; i < lead + length; ++i)
        if (!continuation(i)) return limit;
    return lead;
}

}  // namespace qm
