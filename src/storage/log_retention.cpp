/*
 * Recognises day file names of the form month-day-year.log and deletes those older than the span
 * kept. Number takes one field off the front of the view, and DayOfLogFile chains three calls, so
 * once one field fails the later ones are not read.
 */
#include "storage/log_retention.h"

#include <algorithm>
#include <charconv>

namespace qm {

namespace {

// Reads 1 to `most` digits from the front of `text`, then expects `after`.
std::optional<int> Number(std::string_view& text, std::size_t most, std::string_view after) {
    int value = 0;
    // At most `most` characters are read, so "123-1-2026.log" fails: the month reads "12" and then
    // finds "3" where "-" must be.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + std::min(most, text.size()), value);
    const auto used = static_cast<std::size_t>(end - text.data());
    if (ec != std::errc() || used == 0 || text.substr(used, after.size()) != after) return std::nullopt;
    text.remove_prefix(used + after.size());
    return value;
}

}  // namespace

std::optional<std::chrono::sys_days> DayOfLogFile(std::string_view name) {
    const auto month = Number(name, 2, "-");
    const auto day = month ? Number(name, 2, "-") : std::nullopt;
    const auto year = day ? Number(name, 4, ".log") : std::nullopt;
    // Trailing text after ".log" is rejected, so "12-13-2026.log.bak" is not a day file.
    if (!year || !name.empty()) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Impossible dates such as "2-30-2026.log" or month 0 are rejected here.
    if (!date.ok()) return std::nullopt;
    return std::chrono::sys_days(date);
}

std::size_t RemoveOldLogFiles(const std::filesystem::path& dir, std::string_view todayFile, int keepDays) {
    const auto today = DayOfLogFile(todayFile);
    // When today's name does not parse, or no days are to be kept, nothing is listed or removed.
    if (!today || keepDays <= 0) return 0;
    // With keepDays 3 and today 12-13, oldestKept is 12-11: the files for the 11th, 12th and 13th
    // stay, and the 10th and earlier go.
    const auto oldestKept = *today - std::chrono::days(keepDays - 1);
    std::size_t removed = 0;
    std::error_code ec;
    // The error_code form makes an unreadable directory an empty loop that returns 0, not an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto day = DayOfLogFile(entry.path().filename().string());
        if (!day || *day >= oldestKept || !entry.is_regular_file(ec)) continue;
        if (std::filesystem::remove(entry.path(), ec)) ++removed;
    }
    return removed;
}

}  // namespace qm
