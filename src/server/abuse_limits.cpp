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

constexpr std::array kLimitKeys{
    LimitKey{"MaxConnectionsPerAddress", &AbuseLimits::connectionsPerAddress},
    LimitKey{"MaxConnectsPerAddressPerMinute", &AbuseLimits::connectsPerAddressPerMinute},
    LimitKey{"MaxPageConnectionsPerAddress", &AbuseLimits::pageConnectionsPerAddress},
    LimitKey{"MaxSshStartups", &AbuseLimits::sshStartups},
    LimitKey{"MaxLoginsPerAddress", &AbuseLimits::loginsPerAddress},
    LimitKey{"MaxLinesPerSecond", &AbuseLimits::linesPerSecond},
    LimitKey{"MaxLogMiBPerDay", &AbuseLimits::logMiBPerDay},
    LimitKey{"MaxRegistrationsPerHour", &AbuseLimits::registrationsPerHour},
    LimitKey{"LogKeepDays", &AbuseLimits::logKeepDays},
};

}  // namespace

AbuseLimits ReadAbuseLimits(const PreferenceStore& preferences,
                            const std::function<void(const std::string&)>& report) {
    AbuseLimits limits;
    for (const LimitKey& limit : kLimitKeys) {
        int& value = limits.*limit.field;
        const auto text = preferences.Get(limit.key);
        if (!text) continue;
        int read = -1;
        try {
            read = ParseWholeNumber(*text);
        } catch (const SettingError&) {
            // Reported below, as a negative number is.
        }
        if (read >= 0) {
            value = read;
            continue;
        }
        report(std::string(limit.key) + "=" + *text + " in " + preferences.path().string() +
               " is not a whole number of 0 or more; " + std::to_string(value) + " is used.");
    }
    return limits;
}

}  // namespace qm
