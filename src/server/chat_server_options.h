#pragma once
// How a chat server is set up: where its files are, where it listens, and
// the timings a test or a front end may change.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "net/tcp_listener.h"
#include "server/store_saver.h"
#include "storage/clock.h"
#include "storage/preferences.h"

namespace qm {

struct ChatServerOptions {
    std::filesystem::path dataDir = ".";
    // The browser page's files, for the web way.
    std::filesystem::path webDir;
    std::filesystem::path preferencesFile = PreferenceStore::DefaultPath();
    // Where to listen: empty for every interface, IPv6 and IPv4 alike, as a
    // chat server for a community should; tests use loopback.
    std::vector<std::string> listenAddresses;
    // When user.dat, mail.dat and the log are written. A registration, a new
    // password or a mail is confirmed only once written, so the write-behind
    // delay is also how long that waits.
    SaveTimings saving;
    // A wrong password holds the client's next line back this long, as
    // trusted servers do, so that passwords cannot be guessed quickly.
    std::chrono::milliseconds badPasswordDelay{2000};
    // A connection that has not logged in this long after connecting is
    // closed, so that idle sockets cannot hold every place.
    std::chrono::milliseconds loginTimeout{60000};
    // An SSH client must have authenticated within this (OpenSSH's
    // LoginGraceTime): its handshake holds one of the few places for them.
    std::chrono::milliseconds sshLoginGrace{std::chrono::seconds(20)};
    // Runs on the handshakes' worker (TLS and SSH) before each of its steps;
    // for tests that hold the handshakes up.
    std::function<void()> handshakeStep;
    // While accepting fails (out of file descriptors), the wait before the
    // next try: doubling from the first to the most.
    AcceptRetry acceptRetry;
    // A password prompt left unanswered this long gives up: a login is
    // closed, a nickname change goes back to the old nickname. Until then
    // the connection holds the nickname.
    std::chrono::milliseconds passwordPromptTimeout{60000};
    // Guessing must not scale: once one address has given the wrong
    // password of one nickname (or the wrong /admin password) a few times,
    // each further attempt is held back this long, twice as long after
    // every further failure, up to the maximum.
    std::chrono::milliseconds failedPasswordFirstHold{2000};
    std::chrono::milliseconds failedPasswordMaxHold{std::chrono::minutes(15)};
    // /admin passwords are checked one at a time, this far apart, whatever
    // the number of connections trying; the others wait their turn.
    std::chrono::milliseconds adminCheckInterval{1000};
    // How often the addresses counted for their connections a minute are
    // looked at: refusals beyond the first of a minute are summed up in
    // the log once their minute is over.
    std::chrono::milliseconds rateSweepTick{std::chrono::seconds(10)};
    const Clock* clock = nullptr;  // the system clock when null
};

}  // namespace qm
