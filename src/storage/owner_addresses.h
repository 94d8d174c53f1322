#pragma once
// Where each registered nickname's owner has logged in from lately, so that
// a nickname under attack from many addresses can be held back for them and
// not for its owner. Kept in a small file of its own, one "nickname TAB
// address group TAB seconds since 1970" line per place; nicknames hold no
// control characters, so a tab never appears inside one. The file is
// optional: without it, owners are simply not recognised until they log in.
#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "storage/clock.h"

namespace qm {

class OwnerAddresses {
public:
    // A login older than this no longer makes an address the owner's.
    static constexpr std::chrono::hours kRemembered{24 * 30};

    // Replaces what is known with the lines of `text`, leaving out the
    // malformed and those past kRemembered.
    void Load(std::string_view text, TimePoint now);
    // The file's contents now.
    std::string Text() const;

    // Whether `nick`'s owner logged in from `group` within kRemembered.
    bool Knows(std::string_view nick, std::string_view group, TimePoint now) const;
    // The owner of `nick` has just logged in from `group`. True when the
    // file should be written again: a new place, or a day since the last
    // note of this one (so a busy server does not rewrite it at every login).
    bool Remember(std::string_view nick, std::string_view group, TimePoint now);

private:
    // (folded nickname, address group) -> last login, and the nickname as written.
    struct Entry {
        std::string nick;
        TimePoint lastLogin;
    };
    std::map<std::pair<std::string, std::string>, Entry, std::less<>> entries_;
};

}  // namespace qm
