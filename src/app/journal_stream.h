#pragma once
// Lines for systemd's journal. A service's standard output and error reach
// the journal as a stream; a line that begins with "<N>" gets syslog
// priority N there (sd-daemon(3)), so that `journalctl -p err` finds the
// errors. Only when the stream is the journal: JOURNAL_STREAM names the
// device and inode of it, and since the variable is inherited by whatever
// the service starts, the descriptor's own device and inode must match
// (systemd.exec(5)). Anywhere else the lines stay as they are.
#include <string>
#include <string_view>

#include "storage/log_level.h"

namespace qm {

enum class JournalPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

// Whether `fd` is the journal stream JOURNAL_STREAM names.
bool IsJournalStream(int fd);

// The journal's priority for a log line of `level`: the level the code
// that wrote the line gave it, never guessed from its text.
JournalPriority PriorityOf(LogLevel level);

// "<N>" and the line.
std::string WithPriority(JournalPriority priority, std::string_view line);

}  // namespace qm
