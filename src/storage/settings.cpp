/*
 * Maps the server's settings files onto Settings fields. messages.dat and qmserv.dat give one
 * field per line, in the order of kMessageFields and kServerFields; the help and announcement
 * texts are whole files; and the ban list holds one pattern per line. The same field tables drive
 * both loading (AssignLines) and saving (CollectLines), so each file's order is set in one place.
 * kTexts names every text field for lookup by name. Number parsing turns qmserv.dat lines into
 * checked integers and throws SettingError that names the file and line.
 */
#include "storage/settings.h"

#include <algorithm>
#include <charconv>
#include <span>

#include "storage/ascii.h"
#include "storage/text_file.h"

namespace qm {

namespace {

// Line `n` (from 0) of a file that may have fewer lines than expected.
std::string LineOr(const std::vector<std::string>& lines, size_t n) {
    // A short file leaves the missing fields empty rather than failing.
    return n < lines.size() ? lines[n] : std::string();
}

// messages.dat, in file order.
constexpr std::string Settings::*kMessageFields[] = {
    &Settings::Prefix, &Settings::Join,    &Settings::Part, &Settings::Quit,   &Settings::Diss,
    &Settings::Kill,   &Settings::Channel, &Settings::Op,   &Settings::Deop,   &Settings::Kick,
    &Settings::ServOP, &Settings::ChanOP,  &Settings::IsBanned,
};

// qmserv.dat, in file order.
constexpr std::string Settings::*kServerFields[] = {
    &Settings::Port, &Settings::Max, &Settings::Welcome, &Settings::Busy, &Settings::Saver,
};

using FieldList = std::span<std::string Settings::* const>;

void AssignLines(Settings& s, FieldList fields, const std::vector<std::string>& lines) {
    // Lines past the table's length are ignored, and missing lines clear their fields.
    for (size_t i = 0; i < fields.size(); ++i) s.*fields[i] = LineOr(lines, i);
}

std::vector<std::string> CollectLines(const Settings& s, FieldList fields) {
    std::vector<std::string> lines;
    lines.reserve(fields.size());
    for (const auto field : fields) lines.push_back(s.*field);
    return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The wildcard rule of the ban list: "*" skips exactly two bytes of the
// address, "?" exactly one, anything else must match exactly; whatever the
// pattern does not reach is not looked at.
bool WildcardAccepts(std::string_view pattern, std::string_view address) {
    size_t j = 0;
    for (const char p : pattern) {
        if (p == '*') {
            // The skipped bytes need not exist. Pattern "1.*.3" accepts "1.22.3": after "1." the
            // '*' moves j from 2 to 4, where '.' matches. It refuses "1.2.3", because address[4]
            // is '3'.
            j += 2;
        } else if (p == '?') {
            j += 1;
        } else {
            // Once j has run past the address, any further literal fails here.
            if (j >= address.size() || address[j] != p) return false;
            ++j;
        }
    }
    // A pattern ending in '*' or '?' accepts whatever follows, and an empty pattern accepts every
    // address. LoadBans removes blank entries from the list.
    return true;
}

}  // namespace

namespace {
// Every text setting by the name used to look it up, including MainC, AdminPass and the multi-line
// texts. Lookup is linear and case-sensitive.
constexpr std::pair<std::string_view, std::string Settings::*> kTexts[] = {
    {"Prefix", &Settings::Prefix},       {"Join", &Settings::Join},
    {"Part", &Settings::Part},           {"Quit", &Settings::Quit},
    {"Diss", &Settings::Diss},           {"Kill", &Settings::Kill},
    {"Channel", &Settings::Channel},     {"Op", &Settings::Op},
    {"Deop", &Settings::Deop},           {"Kick", &Settings::Kick},
    {"ServOP", &Settings::ServOP},       {"ChanOP", &Settings::ChanOP},
    {"IsBanned", &Settings::IsBanned},   {"Port", &Settings::Port},
    {"Max", &Settings::Max},             {"Welcome", &Settings::Welcome},
    {"Busy", &Settings::Busy},           {"Saver", &Settings::Saver},
    {"MainC", &Settings::MainC},         {"AdminPass", &Settings::AdminPass},
    {"HelpReply", &Settings::HelpReply}, {"HelpChan", &Settings::HelpChan},
    {"HelpReg", &Settings::HelpReg},     {"Announcement", &Settings::Announcement},
};
}  // namespace

std::string* FindTextSetting(Settings& s, std::string_view name) {
    for (const auto& [key, field] : kTexts)
        if (key == name) return &(s.*field);
    return nullptr;
}

std::vector<std::string_view> TextSettingNames() {
    std::vector<std::string_view> names;
    for (const auto& [key, field] : kTexts) names.push_back(key);
    return names;
}

bool IsMultiLineSetting(std::string_view name) {
    // These four are held as whole texts with their line ends, not as single lines.
    return name == "HelpReply" || name == "HelpChan" || name == "HelpReg" || name == "Announcement";
}

void LoadAnnouncement(const std::filesystem::path& dir, Settings& s) {
    s.Announcement = ReadText(dir / files::kAnnounce);
}

void LoadHelpReply(const std::filesystem::path& dir, Settings& s) { s.HelpReply = ReadText(dir / files::kHelp); }

void LoadHelpTexts(const std::filesystem::path& dir, Settings& s) {
    LoadHelpReply(dir, s);
    s.HelpReg = ReadText(dir / files::kHelpRegister);
    s.HelpChan = ReadText(dir / files::kHelpChannel);
}

void LoadMessages(const std::filesystem::path& dir, Settings& s) {
    AssignLines(s, kMessageFields, ReadLines(dir / files::kMessages));
}

void LoadServerSettings(const std::filesystem::path& dir, Settings& s) {
    AssignLines(s, kServerFields, ReadLines(dir / files::kServer));
}

void ReloadServerTexts(const std::filesystem::path& dir, Settings& s) {
    const auto lines = ReadLines(dir / files::kServer);
    // Indices 2 and 3 are Welcome and Busy in kServerFields, and only these change; Port, Max and
    // Saver keep the values loaded before. The indices must follow that table's order.
    s.Welcome = LineOr(lines, 2);
    s.Busy = LineOr(lines, 3);
}

std::size_t LoadBans(const std::filesystem::path& dir, Settings& s) {
    s.Bans = ReadLines(dir / files::kBans);
    // Returns how many entries made only of spaces and tabs were dropped.
    return std::erase_if(s.Bans, [](const std::string& line) { return IsBlankBanEntry(line); });
}

std::vector<FileText> PropertiesFiles(const Settings& s) {
    std::vector<FileText> texts;
    // The files come out in a fixed order: messages, help, then server.
    texts.push_back({files::kMessages, JoinLines(CollectLines(s, kMessageFields))});
    // The help text is held with its line ends; the file gets them as CR LF.
    texts.push_back({files::kHelp, JoinLines(SplitLines(s.HelpReply))});
    texts.push_back({files::kServer, JoinLines(CollectLines(s, kServerFields))});
    return texts;
}

FileText BansFile(const Settings& s) { return {files::kBans, JoinLines(s.Bans)}; }

FileText AnnouncementFile(const Settings& s) { return {files::kAnnounce, JoinLines(SplitLines(s.Announcement))}; }

int ParseWholeNumber(std::string_view text) {
    std::string_view digits = text;
    while (!digits.empty() && IsBlank(digits.front())) digits.remove_prefix(1);
    while (!digits.empty() && IsBlank(digits.back())) digits.remove_suffix(1);
    // from_chars takes a minus sign but not a plus sign.
    if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // After blanks are trimmed, " 7 " gives 7, "+42" gives 42 and "-3" gives -3. "+-3", "++3",
    // "+", "", "3x" and values outside int throw, because from_chars then fails or stops early.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        throw SettingError("'" + std::string(text) + "' is not a valid integer value");
    return value;
}

int SaveIntervalMinutes(std::string_view saver, const std::filesystem::path& file) {
    // A day is plenty for a log; far larger values overflow the timer, which
    // then fires at once, over and over.
    constexpr int kMostMinutes = 24 * 60;
    const int minutes = ParseWholeNumber(saver);
    // Accepts 0 to 1440 minutes; anything else throws with the file name.
    if (minutes < 0 || minutes > kMostMinutes)
        throw SettingError("Saver " + std::to_string(minutes) + " in " + file.string() + " is out of range (0 to " +
                           std::to_string(kMostMinutes) + " minutes)");
    return minutes;
}

int ServerSettingNumber(const std::filesystem::path& dir, const Settings& s, ServerNumber which) {
    // The enumerator's value is the index into kServerFields, and that index plus one is the line
    // number in messages, so the enum must follow the table's order.
    const auto line = static_cast<std::size_t>(which);
    const std::string& text = s.*kServerFields[line];
    const auto where = (dir / files::kServer).string() + ", line " + std::to_string(line + 1) + ": ";
    // An empty Max line gives 0 instead of an error.
    if (which == ServerNumber::kMax && text.empty()) return 0;
    int value = 0;
    try {
        value = ParseWholeNumber(text);
    } catch (const SettingError& e) {
        throw SettingError(where + e.what());
    }
    // Port 0 passes, as the message allows; anything negative or above 65535 throws.
    if (which == ServerNumber::kPort && (value < 0 || value > 65535))
        throw SettingError(where + "'" + text + "' is no port (1-65535, or 0 for any free port)");
    // Saver is range-checked here, and its error names the file but not the line.
    if (which == ServerNumber::kSaver) return SaveIntervalMinutes(text, dir / files::kServer);
    return value;
}

bool IsBlankBanEntry(std::string_view entry) { return std::ranges::all_of(entry, IsBlank); }

bool BanEntryMatches(std::string_view entry, std::string_view address) {
    // A case-insensitive exact match is tried first; otherwise the wildcard rule applies, and its
    // literal characters are compared case-sensitively.
    return EqualsIgnoreCase(entry, address) || WildcardAccepts(entry, address);
}

}  // namespace qm
