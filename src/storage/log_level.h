#pragma once
// How much a log line matters to the operator, said by the code that writes
// it, never guessed from its text (which may hold what users typed). Lines
// of kNotice and above (start-up and shutdown, operators' actions, bans,
// kills, failed logins, troubles) still reach a day's file whose cap the
// chat and connection lines (kInfo) have used up; under systemd each
// carries its priority into the journal.
namespace qm {

enum class LogLevel { kInfo, kNotice, kWarning, kError };

}  // namespace qm
