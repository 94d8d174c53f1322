/*
 * Tells whether a descriptor is systemd's journal stream and marks lines with a syslog priority
 * for it.
 */
#include "app/journal_stream.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace qm {

bool IsJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    // Unset means no journal, and no fstat is made.
    if (stream == nullptr) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // "DEVICE:INODE", both in decimal.
    return std::string(stream) == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

JournalPriority PriorityOf(LogLevel level) {
    switch (level) {
    case LogLevel::kInfo: return JournalPriority::kInfo;
    case LogLevel::kNotice: return JournalPriority::kNotice;
    case LogLevel::kWarning: return JournalPriority::kWarning;
    case LogLevel::kError: return JournalPriority::kError;
    }
    // A level outside the four cases is treated as info.
    return JournalPriority::kInfo;
}

std::string WithPriority(JournalPriority priority, std::string_view line) {
    // For example kError (3) gives "<3>"; an empty line gives the prefix alone.
    std::string marked = "<" + std::to_string(static_cast<int>(priority)) + ">";
    marked += line;
    return marked;
}

}  // namespace qm
