/*
 * Tests how the start picks its default folders. DefaultGameDataRoot chooses between the assets
 * folder beside the executable and a development folder, and DefaultUserDataRoot may move the user
 * and cache paths it is given into a userdata folder. The tests lay out real files, links and
 * FIFOs under the fixture's folder, call the function and compare the paths it answers. The
 * executable folder and the two settings live outside the fixture, so the constructor clears the
 * settings, and each table row first rebuilds what it depends on.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/cvar.h"
#include "runtime/filesystem.h"
#include "src/startup.h"
#include "startup_fixture.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::WriteFile;

class DataRootsTest : public stagefire::test::ExecutableFolderTest {
protected:
    // A configured root makes DefaultUserDataRoot leave that path alone, so a value left by
    // another test would change the results here.
    DataRootsTest() {
        rex::cvar::SetFlagByName("user_data_root", "");
        rex::cvar::SetFlagByName("cache_root", "");
    }
    fs::path project() const { return folder() / "project"; }
    fs::path development_assets() const { return project() / "game_data"; }
};

TEST_F(DataRootsTest, GameDataRootTable) {
    fs::create_directories(project());
    // A second name for the project folder: a path through it lies inside the tree only once the
    // link is resolved.
    fs::create_directory_symlink(project(), folder() / "project_link");
    struct Case {
        const char* name;
        fs::path executable_folder;
        bool assets_has_xex;
        bool development_has_xex;
        bool development_configured;
        bool answers_development;
    };
    // The "project2" row fails any test for "inside" that compares the paths as plain text, since
    // "project2" begins with "project" but is another folder.
    const Case cases[] = {
        {"beside the executable wins", project() / "build" / "bin", true, true, true, false},
        {"inside the tree, only the development folder has it", project() / "build" / "bin", false, true, true, true},
        {"outside the tree", folder() / "elsewhere" / "bin", false, true, true, false},
        {"a sibling folder sharing the project's name start", folder() / "project2" / "bin", false, true, true, false},
        {"inside the tree through a link", folder() / "project_link" / "build" / "bin", false, true, true, true},
        {"inside the tree, neither has it", project() / "build" / "bin", false, false, true, false},
        {"development folder turned off", project() / "build" / "bin", false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows share folders: the first leaves a default.xex in build/bin/assets, which would win
        // in the second, where only the development folder may hold one.
        fs::remove_all(development_assets());
        fs::create_directories(c.executable_folder);
        fs::remove_all(c.executable_folder / "assets");
        rex::filesystem::testing::SetExecutableFolder(c.executable_folder);
        if (c.assets_has_xex) WriteFile(c.executable_folder / "assets" / "default.xex", "xex");
        if (c.development_has_xex) WriteFile(development_assets() / "default.xex", "xex");

        // An empty path stands for a development folder that is turned off.
        const fs::path root =
            stagefire::detail::DefaultGameDataRoot(c.development_configured ? development_assets() : fs::path());
        // The assets folder is the answer even when it holds nothing, as in the row where neither
        // has the file.
        EXPECT_EQ(root, c.answers_development ? development_assets() : c.executable_folder / "assets");
    }
}

// A loop of links at default.xex stands there as a FIFO would: the folder holds something, for the
// game-file check to refuse by name, and so does a loop in the folder's place. Neither stops the start.
TEST_F(DataRootsTest, ALoopOfLinksAtTheExecutableOrItsFolderIsNoFailure) {
    fs::create_directories(folder() / "assets");
    // The link names itself, so following it fails with ELOOP, an error that the throwing
    // std::filesystem calls turn into an exception.
    fs::create_symlink(folder() / "assets" / "default.xex", folder() / "assets" / "default.xex");
    EXPECT_EQ(stagefire::detail::DefaultGameDataRoot(development_assets()), folder() / "assets");

    fs::remove_all(folder() / "assets");
    fs::create_symlink(folder() / "assets", folder() / "assets");
    EXPECT_EQ(stagefire::detail::DefaultGameDataRoot(development_assets()), folder() / "assets");
    EXPECT_TRUE(log_.Texts(spdlog::level::err).empty());
}

TEST_F(DataRootsTest, UserDataRootTable) {
    struct Case {
        const char* name;
        const char* user_data_key;
        const char* cache_key;
        bool userdata_is_a_file;
        bool moves;
        bool cache_moves;
    };
    const Case cases[] = {
        {"nothing configured", "", "", false, true, true},
        {"cache root configured", "", "/configured/cache", false, true, false},
        {"user data root configured", "/configured/user", "", false, false, false},
        {"userdata cannot be made", "", "", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder() / "userdata");
        // A regular file at this name keeps a directory from being created there.
        if (c.userdata_is_a_file) WriteFile(folder() / "userdata", "a file where the folder belongs");
        rex::cvar::SetFlagByName("user_data_root", c.user_data_key);
        rex::cvar::SetFlagByName("cache_root", c.cache_key);

        // Neither path can be the result of a move, so an output left untouched shows as such.
        fs::path user = "/stage/user";
        fs::path cache = "/stage/cache";
        stagefire::DefaultUserDataRoot(user, cache);
        EXPECT_EQ(user, c.moves ? folder() / "userdata" : fs::path("/stage/user"));
        // The cache has its own column because it can stay while the user folder moves: with
        // cache_root set, user becomes userdata and cache keeps "/stage/cache".
        EXPECT_EQ(cache, c.cache_moves ? folder() / "userdata" / "cache" : fs::path("/stage/cache"));
        EXPECT_FALSE(fs::exists(folder() / "userdata" / ".write_test"));
        if (c.moves) {
            EXPECT_TRUE(fs::is_directory(folder() / "userdata"));
        }
        if (c.user_data_key[0] != '\0') {
            // The folder was removed at the top of the row, so finding it here would mean that the
            // call had made it.
            EXPECT_FALSE(fs::exists(folder() / "userdata")) << "not even probed";
        }
    }
}

TEST_F(DataRootsTest, ProbeNeitherWaitsOnNorWritesThroughWhatStandsAtItsName) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing: both paths come
        // in as arguments.
        void (*place)(const fs::path& probe, const fs::path& outside);
        bool moves;
    };
    const Case cases[] = {
        // A FIFO would block an open for writing until a reader comes: the start would never go on.
        {"a FIFO", [](const fs::path& probe, const fs::path&) { ASSERT_EQ(::mkfifo(probe.c_str(), 0644), 0); }, false},
        // A link would have the probe truncate the file it names.
        {"a link to a file", [](const fs::path& probe, const fs::path& outside) { fs::create_symlink(outside, probe); },
         false},
        {"a leftover probe", [](const fs::path& probe, const fs::path&) { WriteFile(probe, "left by a crash"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder() / "userdata");
        fs::create_directories(folder() / "userdata");
        const fs::path probe = folder() / "userdata" / ".write_test";
        const fs::path outside = folder() / "precious.txt";
        // Written anew for each row, so that "kept" at the end means that this row's call did not
        // write through the link.
        WriteFile(outside, "kept");
        c.place(probe, outside);
        // symlink_status looks at the entry itself. With status, a link to a file would count as a
        // regular file, and replacing the link by a file would go unnoticed below.
        const fs::file_type before = fs::symlink_status(probe).type();

        fs::path user = "/stage/user";
        fs::path cache = "/stage/cache";
        stagefire::DefaultUserDataRoot(user, cache);
        EXPECT_EQ(user, c.moves ? folder() / "userdata" : fs::path("/stage/user"));
        EXPECT_EQ(stagefire::test::ReadFile(outside), "kept");
        if (c.moves) {
            // A leftover regular file is no obstacle: the folder is still accepted, and the old
            // probe is gone afterwards.
            EXPECT_FALSE(fs::exists(fs::symlink_status(probe)));
        } else {
            EXPECT_EQ(fs::symlink_status(probe).type(), before);
        }
    }
}

}  // namespace
