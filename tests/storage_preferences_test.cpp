/*
 * Tests PreferenceStore: how its default path is picked from XDG_CONFIG_HOME and HOME, that a
 * missing file yields the caller's fallbacks and creates nothing, that values saved through Text
 * and WriteFileAtomic read back exactly, that unreadable booleans fall back, and that a failed
 * save leaves the value in memory. Each test gets its own scratch directory. SetUp records both
 * environment variables before any test body changes them, and TearDown puts them back, so one
 * test's setenv calls cannot leak into the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "scratch_dir.h"
#include "storage/preferences.h"
#include "storage/text_file.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

class StoragePreferences : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = test::MakeScratchDir("prefs");
        SaveEnv("XDG_CONFIG_HOME", savedXdg_);
        SaveEnv("HOME", savedHome_);
    }
    void TearDown() override {
        RestoreEnv("XDG_CONFIG_HOME", savedXdg_);
        RestoreEnv("HOME", savedHome_);
        fs::remove_all(dir_);
    }

    static void SaveEnv(const char* name, std::optional<std::string>& slot) {
        // Only a variable that is set fills the slot; an unset one leaves it empty, so RestoreEnv
        // later unsets it instead of setting an empty value.
        if (const char* value = std::getenv(name)) slot = value;
    }
    static void RestoreEnv(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            ::setenv(name, slot->c_str(), 1);
        else
            ::unsetenv(name);
    }

    fs::path dir_;
    std::optional<std::string> savedXdg_, savedHome_;
};

TEST_F(StoragePreferences, DefaultPathFollowsXdgThenHome) {
    ::setenv("HOME", "/home/op", 1);
    ::setenv("XDG_CONFIG_HOME", "/etc/xdg-op", 1);
    EXPECT_EQ(PreferenceStore::DefaultPath(), fs::path("/etc/xdg-op/Quillmoot/preferences"));
    ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);
    EXPECT_EQ(PreferenceStore::DefaultPath(), fs::path("/home/op/.config/Quillmoot/preferences"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(PreferenceStore::DefaultPath(), fs::path("/home/op/.config/Quillmoot/preferences"));
}

TEST_F(StoragePreferences, MissingFileGivesTheDefaults) {
    const PreferenceStore store(dir_ / "Quillmoot" / "preferences");
    EXPECT_EQ(store.Get("Main"), std::nullopt);
    EXPECT_EQ(store.GetText("Main", "Main"), "Main");
    EXPECT_FALSE(store.GetBool("Icon", false));
    EXPECT_TRUE(store.GetBool("Icon", true));
    // Reading alone must not create the folder; only MakeFolderFor does that.
    EXPECT_FALSE(fs::exists(dir_ / "Quillmoot"));
}

TEST_F(StoragePreferences, ValuesAreWrittenWithTheirFolderAndReadBack) {
    const auto file = dir_ / "Quillmoot" / "preferences";
    {
        PreferenceStore store(file);
        store.Set("Main", "Lobby");
        store.SetBool("Icon", true);
        store.SetBool("FloodProt", false);
        // The value carries an equals sign, a literal backslash-n and a real CR LF, so the reread
        // checks that none of them splits the key from the value or the line.
        store.Set("Odd", "a=b\\n\r\nc");
        store.Set("Empty", "");
        PreferenceStore::MakeFolderFor(file);
        WriteFileAtomic(file, store.Text());
    }
    const PreferenceStore reread(file);
    EXPECT_EQ(reread.GetText("Main", "Main"), "Lobby");
    EXPECT_TRUE(reread.GetBool("Icon", false));
    EXPECT_FALSE(reread.GetBool("FloodProt", true));
    EXPECT_EQ(reread.Get("Odd"), "a=b\\n\r\nc");
    EXPECT_EQ(reread.Get("Empty"), "");
    // Five values give exactly five lines, so the CR LF inside "Odd" is stored without starting a
    // line of its own.
    EXPECT_EQ(ReadLines(file).size(), 5u);
}

TEST_F(StoragePreferences, UnreadableBooleanFallsBack) {
    const auto file = dir_ / "preferences";
    WriteLines(file, {"Icon=maybe", "FloodProt=1", "no equals sign"});
    const PreferenceStore store(file);
    EXPECT_TRUE(store.GetBool("Icon", true));
    EXPECT_FALSE(store.GetBool("Icon", false));
    EXPECT_TRUE(store.GetBool("FloodProt", false));
}

TEST_F(StoragePreferences, FailedWriteKeepsTheValueInMemory) {
    // A plain file sits where the folder should be, so creating the preferences file fails with
    // "Not a directory".
    WriteLines(dir_ / "plainfile", {"x"});
    const auto file = dir_ / "plainfile" / "preferences";
    PreferenceStore store(file);
    try {
        store.Set("Main", "Lobby");
        PreferenceStore::MakeFolderFor(file);
        WriteFileAtomic(file, store.Text());
        FAIL() << "no error";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + file.string() + ": Not a directory");
    }
    // Set updates memory before any save, so the failed write does not lose the value.
    EXPECT_EQ(store.GetText("Main", "Main"), "Lobby");
}

}  // namespace
}  // namespace qm
