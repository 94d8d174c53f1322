/*
 * Fills AbuseLimits from the preference store by walking a table that pairs each preference key
 * with the field it sets, using a pointer to member.
 */
#include "server/abuse_limits.h"

#include <array>
#include <string_view>

#include "storage/settings.h"

namespace qm {

namespace {

struct LimitKey {
    std::string_view key;
    int AbuseLimits::*field;
};

// Adding a limit takes one entry here plus its field in AbuseLimits; ReadAbuseLimits needs no
// change.
constexpr std::array kLimitKeys{
    LimitKey{"MaxConnectionsPerAddress", &AbuseLimits::connectionsPerAddress},
    LimitKey{"MaxConnectsPerAddressPerMinute", &AbuseLimits::connectsPerAddressPerMinute},
    LimitKey{"MaxPageConnectionsPerAddress", &AbuseLimits::pageConnectionsPerAddress},
    LimitKey{"MaxSshStartups", &AbuseLimits::sshStartups},
    LimitKey{"MaxSshStartupsPerAddress", &AbuseLimits::sshStartupsPerAddress},
    LimitKey{"MaxLoginsPerAddress", &AbuseLimits::loginsPerAddress},
    LimitKey{"MaxLinesPerSecond", &AbuseLimits::linesPerSecond},
    LimitKey{"MaxLogMiBPerDay", &AbuseLimits::logMiBPerDay},
    LimitKey{"MaxRegistrationsPerHour", &AbuseLimits::registrationsPerHour},
    LimitKey{"LogKeepDays", &AbuseLimits::logKeepDays},
};

}  // namespace

AbuseLimits ReadAbuseLimits(const PreferenceStore& preferences) {
    AbuseLimits limits;
    for (const LimitKey& limit : kLimitKeys) {
        const auto text = preferences.Get(limit.key);
        // A key that is absent, or text that ParseWholeNumber rejects, leaves that field's default
        // in place, so "MaxLinesPerSecond=abc" keeps 5.
        if (!text) continue;
        try {
            limits.*limit.field = ParseWholeNumber(*text);
        } catch (const SettingError&) {
            // Not read in through the settings' check: the default stays.
        }
    }
    return limits;
}

}  // namespace qm
