#include "storage/server_log.h"

#include <fmt/format.h>

#include <utility>

#include "storage/control_chars.h"

namespace qm {

ServerLog::ServerLog(const Clock& clock, std::size_t keptLines) : clock_(clock), keptLines_(keptLines) {
    const std::string first = "Loaded Quillmoot.";
    unsaved_ = first + "\r\n";
    Show(first);
}

void ServerLog::Add(std::string_view text, LogLevel level) {
    const auto local = ToLocal(clock_.Now());
    std::string line = fmt::format("[{:02}:{:02}] ", local.hour, local.minute);
    line += text;
    // The log reaches the operator's terminal (the daemon's standard output)
    // and carries text that came from users, from files and from IRC.
    RemoveControlChars(line);
    if (FitsToday(local.year * 10000 + local.month * 100 + local.day, line.size() + 2, level)) {
        unsaved_ += line;
        unsaved_ += "\r\n";
    }
    Show(line);
    // The local copy stays valid even if a listener adds a line of its own.
    if (onLine) onLine(line, level);
    if (unsaved_.size() > kUnsavedLimit && onUnsavedFull) onUnsavedFull();
}

bool ServerLog::FitsToday(int day, std::size_t bytes, LogLevel level) {
    if (day != day_) {
        // The very first line counts on the bytes found in the file at start.
        if (day_ != 0) dayBytes_ = 0;
        day_ = day;
        dayDropped_ = 0;
        droppedUntold_ = false;
        infoFull_ = reserveFull_ = false;
    }
    if (maxBytesPerDay_ > 0) {
        const bool kept = level != LogLevel::kInfo;
        bool& full = kept ? reserveFull_ : infoFull_;
        const std::size_t room = maxBytesPerDay_ + (kept ? maxBytesPerDay_ / 10 : 0);
        if (full || dayBytes_ + bytes > room) {
            full = true;
            ++dayDropped_;
            droppedUntold_ = true;
            return false;
        }
    }
    dayBytes_ += bytes;
    return true;
}

void ServerLog::Show(std::string line) {
    lines_.push_back(std::move(line));
    if (lines_.size() > keptLines_) lines_.pop_front();
}

std::string ServerLog::TakeUnsaved() {
    if (droppedUntold_) {
        droppedUntold_ = false;
        unsaved_ += "[" + FormatHourMinute(clock_.Now()) + "] " + std::to_string(dayDropped_) +
                    " lines not logged today\r\n";
    }
    return std::exchange(unsaved_, {});
}

void ServerLog::ReturnUnsaved(std::string bytes) {
    unsaved_.insert(0, bytes);
    if (unsaved_.size() <= kUnsavedKept) return;
    // Cut after a line end, so that the file goes on with a whole line.
    const auto cut = unsaved_.find('\n', unsaved_.size() - kUnsavedKept);
    unsaved_.erase(0, cut == std::string::npos ? unsaved_.size() : cut + 1);
}

std::filesystem::path ServerLog::FileNameNow() const { return LogFileName(clock_.Now()); }

}  // namespace qm
