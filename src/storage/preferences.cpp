/*
 * Holds key=value preferences in a sorted map loaded from one file, escaping values so that a line
 * end inside one keeps it on a single line. Reload parses the file into a fresh map and swaps it
 * in. Get, GetBool and GetText read the map, while Set, SetBool and Erase change only memory; the
 * caller saves by writing Text(), after MakeFolderFor has made the folder. DefaultPath picks the
 * location from XDG_CONFIG_HOME, HOME or the password database.
 */
#include "storage/preferences.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "storage/text_file.h"

namespace qm {

namespace {

// One value per line, so line ends inside a value (and the backslash that
// marks them) are escaped.
std::string Escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end is kept as written.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        // Any other escaped character stands for itself, so a doubled backslash gives one
        // backslash and "\x" gives "x". This makes Unescape undo Escape exactly.
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return out;
}

std::filesystem::path HomeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Used when HOME is unset or empty; "." is the last resort when neither source gives a
    // directory.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return ".";
}

}  // namespace

PreferenceStore::PreferenceStore(std::filesystem::path file) : file_(std::move(file)) { Reload(); }

void PreferenceStore::Reload() {
    // Read completely before anything is replaced: an unreadable file keeps
    // the values in memory.
    decltype(values_) values;
    std::error_code ec;
    if (std::filesystem::exists(file_, ec)) {
        for (const auto& line : ReadLines(file_)) {
            const auto eq = line.find('=');
            // Lines without '=' are skipped. The key runs to the first '=', so a value may itself
            // hold '='. When a key repeats, its last line wins.
            if (eq == std::string::npos) continue;
            // Only the value is unescaped; keys are taken as written.
            values[line.substr(0, eq)] = Unescape(std::string_view(line).substr(eq + 1));
        }
    }
    values_ = std::move(values);
}

std::filesystem::path PreferenceStore::DefaultPath() {
    // Relative values of XDG_CONFIG_HOME are to be ignored.
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else
        base = HomeDirectory() / ".config";
    return base / "Quillmoot" / "preferences";
}

std::optional<std::string> PreferenceStore::Get(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

bool PreferenceStore::GetBool(std::string_view key, bool fallback) const {
    const auto value = Get(key);
    // A missing key equals none of the four texts and gets the fallback. The match is
    // case-sensitive, so "True" also gets the fallback.
    if (value == "true" || value == "1") return true;
    if (value == "false" || value == "0") return false;
    return fallback;
}

std::string PreferenceStore::GetText(std::string_view key, std::string_view fallback) const {
    // A key stored with an empty value returns empty, not the fallback.
    return Get(key).value_or(std::string(fallback));
}

void PreferenceStore::Set(std::string_view key, std::string_view value) {
    values_.insert_or_assign(std::string(key), std::string(value));
}

std::string PreferenceStore::Text() const {
    std::vector<std::string> lines;
    lines.reserve(values_.size());
    for (const auto& [k, v] : values_) lines.push_back(k + "=" + Escape(v));
    return JoinLines(lines);
}

void PreferenceStore::MakeFolderFor(const std::filesystem::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    // A path with no folder part never sets ec, and a folder that already exists is not an error.
    if (ec) throw FileError("Cannot create file " + file.string() + ": " + ec.message());
}

void PreferenceStore::Erase(std::string_view key) {
    if (const auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

void PreferenceStore::SetBool(std::string_view key, bool value) { Set(key, value ? "true" : "false"); }

}  // namespace qm
