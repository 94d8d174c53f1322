#pragma once
// The bytes of the editing keys as terminals send them.

namespace qm {

inline constexpr unsigned char kBackspace = 8;
inline constexpr unsigned char kTab = 9;
inline constexpr unsigned char kEscape = 27;
inline constexpr unsigned char kDelete = 127;

}  // namespace qm
