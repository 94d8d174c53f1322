#include "app/journal_stream.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <string>

namespace qm {

namespace {

struct Marker {
    std::string_view text;  // found anywhere in the line
    JournalPriority priority;
};

// The first marker found decides; none: information.
constexpr std::array kMarkers{
    Marker{"WARNING!  Server exception occured: ", JournalPriority::kError},
    Marker{"Client exception occured: ", JournalPriority::kWarning},
    Marker{"Client dropped: ", JournalPriority::kWarning},
    Marker{" is flooding.", JournalPriority::kWarning},
    Marker{" has too many connections already.", JournalPriority::kWarning},
    Marker{" lines not logged today", JournalPriority::kWarning},
    Marker{" log lines were dropped", JournalPriority::kWarning},
    Marker{"Removed an unfinished save: ", JournalPriority::kWarning},
    Marker{"; skipped.", JournalPriority::kWarning},
    // The IRC link's troubles: it cannot connect, is dropped, or is refused.
    Marker{"IRC: *** Cannot ", JournalPriority::kWarning},
    Marker{"IRC: *** Connection ", JournalPriority::kWarning},
    Marker{"IRC: *** Registration timed out", JournalPriority::kWarning},
    Marker{"IRC: *** Ping timeout", JournalPriority::kWarning},
    Marker{"IRC: *** TLS ", JournalPriority::kWarning},
    Marker{"IRC: *** The IRC server is sent lines more slowly", JournalPriority::kWarning},
    Marker{"the link stays down until Start", JournalPriority::kError},
};

}  // namespace

bool IsJournalStream(int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    // "DEVICE:INODE", both in decimal.
    return std::string(stream) == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

JournalPriority PriorityOfLogLine(std::string_view line) {
    for (const Marker& marker : kMarkers)
        if (line.find(marker.text) != std::string_view::npos) return marker.priority;
    return JournalPriority::kInfo;
}

std::string WithPriority(JournalPriority priority, std::string_view line) {
    std::string marked = "<" + std::to_string(static_cast<int>(priority)) + ">";
    marked += line;
    return marked;
}

}  // namespace qm
