#pragma once
// How long the server log's day files are kept: each day has a file of its
// own in the data directory ("12-13-2026.log", month-day-year), and without
// a limit they pile up for ever.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qm {

// The day a log file is named after, if `name` is the name of one.
std::optional<std::chrono::sys_days> DayOfLogFile(std::string_view name);

// Removes from `dir` the day files of days `keepDays` or more before the day
// of `todayFile` (today's file name), so that `keepDays` days are kept,
// today's included; other files are never touched. Returns how many were
// removed. Runs off the event loop: it lists the directory.
std::size_t RemoveOldLogFiles(const std::filesystem::path& dir, std::string_view todayFile, int keepDays);

}  // namespace qm
