#pragma once
// Every key of the preference store the server reads, with the kind of value
// it takes, and the one check of a value against its kind: used when the
// store is read at start and again at Reload Settings, and when a front end
// sets a value, so a value the server cannot use never becomes live.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "storage/preferences.h"

namespace qm {

enum class SettingKind {
    kPort,            // 0 to 65535; absent, empty or 0 keeps the way closed
    kWholeNumber,     // 0 or more
    kPositiveNumber,  // 1 or more
    kSwitch,          // true, false, 1 or 0
    kAddressList,     // addresses and CIDR prefixes, comma-separated
    kOriginList,      // origins such as https://chat.example.org, comma-separated
    kText,            // anything; a file name is checked when the file is loaded
};

struct PreferenceKey {
    std::string_view key;
    SettingKind kind;
};

// The row of `key`, or null for a key the server does not read (the
// console's own, say), which takes any value.
const PreferenceKey* FindPreferenceKey(std::string_view key);

// Why `value` cannot be `key`'s ("not a port (0 to 65535)"), or nothing when it can.
std::optional<std::string> PreferenceValueProblem(std::string_view key, std::string_view value);

// Checks every value `store` holds; a value refused is reported (the key, the
// value and why) and replaced by what `before` holds for that key, or left
// unset when `before` is null or holds none: the value in force stays.
void KeepUsablePreferences(PreferenceStore& store, const PreferenceStore* before,
                           const std::function<void(const std::string&)>& report);

}  // namespace qm
