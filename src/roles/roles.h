#pragma once
// The roles of the chat: what a command asks of its sender (anyone, the
// admin, a ServOP, a ChanOP, a spy), and the three an operator gives and
// takes (ServOP, ChanOP, spy), as flags of a connected user and as the
// lines of a stored record. Front ends see these too, so they live apart
// from the chat itself.
#include <optional>

namespace qm {

enum class Role { kAnyone, kAdmin, kServOp, kChanOp, kSpy };

// The roles an operator gives and takes, in the order windows show them.
inline constexpr Role kGrantedRoles[] = {Role::kServOp, Role::kChanOp, Role::kSpy};
// Where `role` stands in kGrantedRoles (one of them).
constexpr int GrantedIndex(Role role) { return static_cast<int>(role) - static_cast<int>(Role::kServOp); }

struct RoleFlags {
    bool servOp = false;
    bool chanOp = false;
    bool spy = false;
};

// A stored record's three role lines: "Y" is true, "N" false, and any other
// text is no value (an editor's box stays as it was).
struct RecordRoles {
    std::optional<bool> servOp, chanOp, spy;
};

}  // namespace qm
