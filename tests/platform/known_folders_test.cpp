/*
 * Checks which folder the platform code picks for data and for documents under given environment
 * variables, and that the running program finds its own path. Each table row builds a
 * ScopedEnvironment inside the loop body, so the process's real variables are back before the next
 * row starts. The documents test also points XDG_CONFIG_HOME at a temporary folder, where it
 * writes or leaves out a user-dirs.dirs file.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/known_folders.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Sets the variables a case names and clears the others, restoring all of them afterwards.
class ScopedEnvironment {
public:
    // All four variables are saved and unset before any is set, so one that a case maps to nullopt
    // or does not name is really absent. A case that needs another variable must have it added to
    // this list, because the destructor restores only what was saved here.
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
            const char* old = std::getenv(name);
            // Copied into a string, since the pointer from getenv need not survive the unsetenv
            // below; nullopt keeps "unset" apart from "set but empty".
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(KnownFolders, DataHomeFollowsXdgWhenAbsolute) {
    struct Case {
        std::optional<std::string> home, xdg_data;
        fs::path expected;
    };
    // A relative XDG_DATA_HOME counts as unset: "relative/xdg" with HOME /home/ann gives
    // /home/ann/.local/share. With neither variable the answer is an empty path.
    const Case cases[] = {
        {"/home/ann", "/data/xdg", "/data/xdg"},
        {"/home/ann", "relative/xdg", "/home/ann/.local/share"},
        {"/home/ann", std::nullopt, "/home/ann/.local/share"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.string());
        ScopedEnvironment env({{"HOME", c.home}, {"XDG_DATA_HOME", c.xdg_data}});
        EXPECT_EQ(platform::DataHomeFolder(), c.expected);
    }
}

TEST(KnownFolders, DocumentsComeFromVariableThenUserDirsThenHome) {
    const fs::path config = stagefire::test::ProcessTempFolder() / "known_folders_config";
    fs::create_directories(config);
    const auto write_user_dirs = [&](const std::string& text) { std::ofstream(config / "user-dirs.dirs") << text; };

    struct Case {
        const char* name;
        std::optional<std::string> documents_variable;
        std::optional<std::string> user_dirs;  // the file's text, or no file
        std::optional<std::string> home;
        fs::path expected;
    };
    const Case cases[] = {
        {"variable wins", "/mnt/docs", "XDG_DOCUMENTS_DIR=\"/elsewhere\"\n", "/home/ann", "/mnt/docs"},
        {"home-relative line", std::nullopt, "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/ann",
         "/home/ann/Dokumente"},
        {"absolute line", std::nullopt, "  XDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/home/ann", "/srv/papers"},
        {"unquoted line is ignored", std::nullopt, "XDG_DOCUMENTS_DIR=/srv/papers\n", "/home/ann",
         "/home/ann/Documents"},
        {"no file", std::nullopt, std::nullopt, "/home/ann", "/home/ann/Documents"},
        {"no home at all", std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one config folder, so a file left by the row before would answer for "no
        // file". Removing a file that is not there is no error.
        fs::remove(config / "user-dirs.dirs");
        if (c.user_dirs) write_user_dirs(*c.user_dirs);
        ScopedEnvironment env(
            {{"HOME", c.home}, {"XDG_CONFIG_HOME", config.string()}, {"XDG_DOCUMENTS_DIR", c.documents_variable}});
        EXPECT_EQ(platform::DocumentsFolder(), c.expected);
    }
}

TEST(KnownFolders, ExecutablePathIsThisTest) {
    const fs::path path = platform::ExecutablePath();
    EXPECT_TRUE(path.is_absolute());
    // Tied to the name the build gives this test's binary; renaming one means renaming the other.
    EXPECT_EQ(path.filename(), "platform_known_folders_test");
}

}  // namespace
