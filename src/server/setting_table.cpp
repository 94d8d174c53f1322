/*
 * Lists each preference key the server reads with the kind of value it takes, and checks a value
 * against that kind. PreferenceValueProblem checks one key and value, and a key not in the table
 * passes. KeepUsablePreferences goes through the table in order, checks every value the store
 * holds, reports each refusal, and puts back the value from `before` or erases the key.
 */
#include "server/setting_table.h"

#include <algorithm>
#include <array>
#include <limits>

#include "access/web/web_origin.h"
#include "net/address_prefixes.h"
#include "storage/settings.h"

namespace qm {

namespace {

using enum SettingKind;

// KeepUsablePreferences checks and reports keys in this order; key lookups compare exactly, so
// letter case matters.
constexpr std::array kPreferenceKeys{
    // the chat
    PreferenceKey{"Main", kText},
    PreferenceKey{"FloodProt", kSwitch},
    PreferenceKey{"Icon", kSwitch},
    PreferenceKey{"MaxTotalOutputMiB", kPositiveNumber},
    // limits
    PreferenceKey{"MaxConnectionsPerAddress", kWholeNumber},
    PreferenceKey{"MaxConnectsPerAddressPerMinute", kWholeNumber},
    PreferenceKey{"MaxPageConnectionsPerAddress", kWholeNumber},
    PreferenceKey{"MaxSshStartups", kWholeNumber},
    PreferenceKey{"MaxSshStartupsPerAddress", kWholeNumber},
    PreferenceKey{"MaxLoginsPerAddress", kWholeNumber},
    PreferenceKey{"MaxLinesPerSecond", kWholeNumber},
    PreferenceKey{"MaxLogMiBPerDay", kWholeNumber},
    PreferenceKey{"MaxRegistrationsPerHour", kWholeNumber},
    PreferenceKey{"LogKeepDays", kWholeNumber},
    // the ways in
    PreferenceKey{"TlsPort", kPort},
    PreferenceKey{"SshPort", kPort},
    PreferenceKey{"WebPort", kPort},
    PreferenceKey{"TlsCertificate", kText},
    PreferenceKey{"TlsKey", kText},
    PreferenceKey{"SshHostKey", kText},
    PreferenceKey{"TrustedProxies", kAddressList},
    PreferenceKey{"MetricsAllow", kAddressList},
    PreferenceKey{"WebOrigins", kOriginList},
    // the IRC link
    PreferenceKey{"Nick", kText},
    PreferenceKey{"AltNick", kText},
    PreferenceKey{"UserID", kText},
    PreferenceKey{"UserInfo", kText},
    PreferenceKey{"Server", kText},
    // Typed into the IRC Link window a keystroke at a time, so on its way it
    // is empty, or a lone "+"; the link says so when it cannot connect.
    PreferenceKey{"Port", kText},
    PreferenceKey{"Channel", kText},
    PreferenceKey{"BiDir", kSwitch},
    PreferenceKey{"TlsFingerprint", kText},
    PreferenceKey{"IrcPassword", kText},
    PreferenceKey{"SaslUser", kText},
    PreferenceKey{"SaslPassword", kText},
    PreferenceKey{"IrcSendInterval", kWholeNumber},
};

// The parser's SettingError becomes an empty result, so text that is not a number fails InRange
// like a number out of range.
std::optional<int> WholeNumber(std::string_view text) {
    try {
        return ParseWholeNumber(text);
    } catch (const SettingError&) {
        return std::nullopt;
    }
}

// Both bounds are inclusive: "65535" passes 0 to 65535, while "65536", "-1" and "abc" fail.
bool InRange(std::string_view text, int lowest, int highest) {
    const auto number = WholeNumber(text);
    return number && *number >= lowest && *number <= highest;
}

std::optional<std::string> KindProblem(SettingKind kind, std::string_view value) {
    switch (kind) {
        case kPort:
            // An empty port is accepted as well as any number in range.
            if (value.empty() || InRange(value, 0, 65535)) return std::nullopt;
            return "not a port (0 to 65535)";
        case kWholeNumber:
            if (InRange(value, 0, std::numeric_limits<int>::max())) return std::nullopt;
            return "not a whole number of 0 or more";
        case kPositiveNumber:
            // "0" passes as a whole number but is refused here, so MaxTotalOutputMiB=0 gets "not a
            // whole number of 1 or more".
            if (InRange(value, 1, std::numeric_limits<int>::max())) return std::nullopt;
            return "not a whole number of 1 or more";
        case kSwitch:
            // Only these four exact spellings pass; "True" or "yes" is refused.
            if (value == "true" || value == "false" || value == "1" || value == "0") return std::nullopt;
            return "neither true nor false";
        // The parser's own message becomes the problem text shown to the operator.
        case kAddressList:
            try {
                (void)AddressPrefixes::Parse(value);
                return std::nullopt;
            } catch (const AddressListError& e) {
                return e.what();
            }
        case kOriginList:
            try {
                (void)ParseOriginList(value);
                return std::nullopt;
            } catch (const OriginListError& e) {
                return e.what();
            }
        case kText:
            return std::nullopt;
    }
    // Reached only for a value outside the enum's named kinds, which is accepted.
    return std::nullopt;
}

}  // namespace

const PreferenceKey* FindPreferenceKey(std::string_view key) {
    const auto found = std::find_if(kPreferenceKeys.begin(), kPreferenceKeys.end(),
                                    [&](const PreferenceKey& row) { return row.key == key; });
    // Returns a pointer into the static table, valid for the whole run.
    return found == kPreferenceKeys.end() ? nullptr : &*found;
}

std::optional<std::string> PreferenceValueProblem(std::string_view key, std::string_view value) {
    const PreferenceKey* row = FindPreferenceKey(key);
    // An unknown key yields no problem, so any value is accepted for it.
    return row == nullptr ? std::nullopt : KindProblem(row->kind, value);
}

void KeepUsablePreferences(PreferenceStore& store, const PreferenceStore* before,
                           const std::function<void(const std::string&)>& report) {
    for (const PreferenceKey& row : kPreferenceKeys) {
        const auto value = store.Get(row.key);
        // Keys the store does not hold are skipped; only values present are checked.
        if (!value) continue;
        const auto problem = KindProblem(row.kind, *value);
        if (!problem) continue;
        const std::string key(row.key);
        // With `before` null, or holding nothing for the key, the refused key is erased instead of
        // restored.
        const auto kept = before != nullptr ? before->Get(row.key) : std::nullopt;
        std::string outcome;
        if (kept) {
            store.Set(row.key, *kept);
            outcome = key + "=" + *kept + " stays in force";
        } else {
            store.Erase(row.key);
            outcome = key + " stays unset";
        }
        // For TlsPort=70000 with 993 kept, the report reads "TlsPort=70000 in", the store's path,
        // then ": not a port (0 to 65535); TlsPort=993 stays in force."
        report(key + "=" + *value + " in " + store.path().string() + ": " + *problem + "; " + outcome + ".");
    }
}

}  // namespace qm
