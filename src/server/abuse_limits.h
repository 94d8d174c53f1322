#pragma once
// The caps that keep one address or one connection from taking more than its
// share: read from the preference store, where an operator may loosen or
// tighten them (0 switches one off).
#include "storage/preferences.h"

namespace qm {

struct AbuseLimits {
    // Connections of any kind at once from one address group (AddressGroup).
    int connectionsPerAddress = 10;
    // Web connections not (yet) upgraded to a WebSocket at once from one
    // address group.
    int pageConnectionsPerAddress = 16;
    // SSH connections in their handshake at once, server-wide.
    int sshStartups = 30;
    // SSH connections in their handshake at once from one address group.
    int sshStartupsPerAddress = 3;
    // Connections a minute from one address group, refused ones included.
    int connectsPerAddressPerMinute = 30;
    // Connections still logging in at once from one address group.
    int loginsPerAddress = 20;
    // Lines a second one connection's lines are taken at, after a burst.
    int linesPerSecond = 5;
    // MiB of log lines written to one day's log file.
    int logMiBPerDay = 256;
    // Nicknames registered from one address group in an hour.
    int registrationsPerHour = 3;
    // Days of the log's day files kept in the data directory (0: all).
    int logKeepDays = 0;
};

// The limits in `preferences`, whose values were checked as they were read
// in; the default for a key that is absent.
AbuseLimits ReadAbuseLimits(const PreferenceStore& preferences);

}  // namespace qm
