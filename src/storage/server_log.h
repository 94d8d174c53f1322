#pragma once
// The operator's running record: lines added in order, the first "Loaded
// Quillmoot.", every other "[hh:nn] text". The lines not yet saved are
// handed out once, to be added at the end of the file named after the day
// of the save, "m-d-yyyy.log", with CR LF after each line. Only the latest
// lines stay in memory, for a window that shows them.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "storage/clock.h"
#include "storage/log_level.h"

namespace qm {

class ServerLog {
public:
    // As many lines as the console's log view keeps.
    static constexpr std::size_t kKeptLines = 5000;
    // Past this many unsaved bytes, onUnsavedFull asks for a save.
    static constexpr std::size_t kUnsavedLimit = 1 << 20;
    static constexpr std::size_t kUnsavedKept = 16 * kUnsavedLimit;

    explicit ServerLog(const Clock& clock, std::size_t keptLines = kKeptLines);

    // Appends "[hh:nn] " + text and tells onLine.
    void Add(std::string_view text, LogLevel level = LogLevel::kInfo);
    // The lines added since the last call, each followed by CR LF; they
    // count as saved from now on.
    std::string TakeUnsaved();
    // Bytes a save could not write: they go before any line added since.
    // While saves keep failing, only the latest kUnsavedKept bytes (whole
    // lines) are held, so that a full disk cannot fill the memory too.
    void ReturnUnsaved(std::string bytes);
    // At most `bytes` of lines go to one day's file (0: no cap), and a tenth
    // more for the lines of kNotice and above; the lines past it are only
    // counted, and each save that follows says how many, "N lines not
    // logged today". The screen's lines are not capped.
    void SetMaxBytesPerDay(std::size_t bytes) { maxBytesPerDay_ = bytes; }
    // Bytes today's file held before this process wrote to it.
    void CountWrittenToday(std::size_t bytes) { dayBytes_ = bytes; }
    // The file the lines are saved to now: LogFileName of the present day.
    std::filesystem::path FileNameNow() const;

    // The latest lines, at most `keptLines` of them.
    const std::deque<std::string>& Lines() const { return lines_; }

    std::function<void(const std::string&, LogLevel)> onLine;
    // Told once the unsaved lines have grown past kUnsavedLimit.
    std::function<void()> onUnsavedFull;

private:
    // Kept for the screen, the latest keptLines_ of them.
    void Show(std::string line);
    // Whether a line of `bytes` and `level` still fits in the file of `day`.
    bool FitsToday(int day, std::size_t bytes, LogLevel level);

    const Clock& clock_;
    const std::size_t keptLines_;
    std::deque<std::string> lines_;
    std::string unsaved_;
    std::size_t maxBytesPerDay_ = 0;
    // The day (yyyymmdd, local) whose file the cap counts, its bytes so far,
    // the lines it had no room for, and whether a save has told of them.
    int day_ = 0;
    std::size_t dayBytes_ = 0;
    std::size_t dayDropped_ = 0;
    bool droppedUntold_ = false;
    // Once a level's room is full, the day's file takes no more of it: no
    // later, shorter line slips in.
    bool infoFull_ = false;
    bool reserveFull_ = false;
};

}  // namespace qm
