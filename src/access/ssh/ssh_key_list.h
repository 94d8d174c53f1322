#pragma once
// The public keys that log registered nicknames in without their password,
// as the operator lists them: one "NICKNAME KEYTYPE BASE64 [comment]" per
// line, the key part as in an authorized_keys line. A key is known by its
// public blob (the BASE64 field), which names its type too.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qm {

class SshKeyList {
public:
    // The list of `lines`; a line that is no such entry is left out, and
    // `problems` gets "line N: why" for it. Blank lines and lines starting
    // with '#' are no entries and no problem.
    static SshKeyList Parse(const std::vector<std::string>& lines, std::vector<std::string>& problems);

    // Whether any nickname lists the key with this public blob.
    bool Lists(std::string_view blob) const;
    // Whether `nickname` (any letter case) lists it.
    bool ListsFor(std::string_view nickname, std::string_view blob) const;
    // How many keys `nickname` lists.
    std::size_t CountFor(std::string_view nickname) const;

private:
    // Folded nickname -> the blobs it lists.
    std::unordered_map<std::string, std::vector<std::string>> byNickname_;
};

}  // namespace qm
