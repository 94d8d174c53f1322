/*
 * Keeps, for each case-folded nickname and address group, the time of the owner's last login, and
 * reads and writes the tab-separated file text. Load replaces every entry from the text, Knows
 * checks an entry's age against kRemembered, and Text writes the map out in key order. Remember
 * records a login, decides whether the file is worth writing again, and prunes expired entries
 * whenever it says yes.
 */
#include "storage/owner_addresses.h"

#include <charconv>

#include "storage/ascii.h"

namespace qm {

namespace {
constexpr std::chrono::hours kRewriteAfter{24};
}  // namespace

void OwnerAddresses::Load(std::string_view text, TimePoint now) {
    entries_.clear();
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line end is still read.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto firstTab = line.find('\t');
        const auto secondTab = line.find('\t', firstTab + 1);
        // Lines with an empty nickname or fewer than two tabs are skipped.
        if (firstTab == 0 || firstTab == std::string_view::npos || secondTab == std::string_view::npos) continue;
        const std::string_view nick = line.substr(0, firstTab);
        const std::string_view group = line.substr(firstTab + 1, secondTab - firstTab - 1);
        const std::string_view seconds = line.substr(secondTab + 1);
        long long value = 0;
        const auto [rest, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
        // The seconds field must parse to its end, so "12x", or a third tab-separated field, makes
        // the line skipped.
        if (group.empty() || error != std::errc() || rest != seconds.data() + seconds.size()) continue;
        const TimePoint when{std::chrono::seconds(value)};
        if (now - when >= kRemembered) continue;
        // When two lines fold to the same nickname and group, the later one wins.
        entries_[{FoldAscii(nick), std::string(group)}] = {std::string(nick), when};
    }
}

std::string OwnerAddresses::Text() const {
    std::string text;
    for (const auto& [key, entry] : entries_) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(entry.lastLogin.time_since_epoch());
        text += entry.nick + '\t' + key.second + '\t' + std::to_string(seconds.count()) + '\n';
    }
    return text;
}

bool OwnerAddresses::Knows(std::string_view nick, std::string_view group, TimePoint now) const {
    const auto found = entries_.find(std::pair{FoldAscii(nick), std::string(group)});
    return found != entries_.end() && now - found->second.lastLogin < kRemembered;
}

bool OwnerAddresses::Remember(std::string_view nick, std::string_view group, TimePoint now) {
    Entry& entry = entries_[{FoldAscii(nick), std::string(group)}];
    // An empty stored nick marks an entry that operator[] has just created. A place noted less
    // than a day ago is left as it was: if it was noted at 10:00, a login at 20:00 returns false
    // and keeps 10:00. lastLogin can therefore lag up to a day behind the latest login.
    if (!entry.nick.empty() && now - entry.lastLogin < kRewriteAfter) return false;
    // Also takes the nickname's latest spelling, which Text writes back.
    entry = {std::string(nick), now};
    // The file would otherwise only grow: logins past kRemembered go.
    std::erase_if(entries_, [&](const auto& item) { return now - item.second.lastLogin >= kRemembered; });
    return true;
}

}  // namespace qm
