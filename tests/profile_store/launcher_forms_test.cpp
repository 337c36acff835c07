// The launcher's screens call the store in these forms; each must reach the same operation.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "profile_store/profile_store.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::BuildSyntheticInstallation;
using launcher::test::ReadFile;
using launcher::test::WriteFile;

using LauncherForms = launcher::test::StoreTest;

// The calls build on each other, so their order matters: the profile must exist before saves can
// be put in it, and the second migration starts from the state the first one leaves.
TEST_F(LauncherForms, EveryCallFormWorks) {
    ProfileStore store = ProfileStore::Load();
    Profile* created = store.CreateProfile("Ann", "fox", 1, "0.1.0");
    ASSERT_NE(created, nullptr);
    // A copy, so that nothing below depends on the returned pointer while the store goes on
    // changing.
    const Profile profile = *created;
    const fs::path installation = folder() / "installation";
    BuildSyntheticInstallation(installation);

    GameRecord record;
    record.title_id = 0x51A70C3E;
    record.name = "Stagefire";
    ASSERT_TRUE(store.loaded);  // the callers check this before writing
    EXPECT_TRUE(store.WriteGame(record));
    const std::vector<std::uint8_t> picture = {0x89, 'P', 'N', 'G'};
    EXPECT_TRUE(store.WriteGameIcon(0x51A70C3E, picture));
    // The refusal must also leave the picture stored just before alone: the record read back below
    // still names an icon file.
    EXPECT_FALSE(store.WriteGameIcon(0x51A70C3E, std::vector<std::uint8_t>{}));  // no picture yet

    const std::vector<GameRecord> games = store.ReadGames();
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].name, "Stagefire");
    EXPECT_FALSE(games[0].icon_file.empty());

    // The launcher knows the list's file; the store takes its folder.
    const fs::path list_file = installation / "achievements" / "51A70C3E.info.toml";
    EXPECT_TRUE(store.ImportAchievementList(0x51A70C3E, list_file.parent_path()));
    EXPECT_EQ(ReadFile(store.GameAchievementsFolder(0x51A70C3E) / "51A70C3E.info.toml"), ReadFile(list_file));

    // Collected once and passed to both migrations below, as the launcher's form hands the list in
    // rather than have it gathered again.
    const MigrationFiles files = ProfileStore::CollectMigrationFiles(installation);
    EXPECT_FALSE(store.IsMigrated(installation));
    // The answer turns on the saves of the titles in the list: it is false for the new profile and
    // true once one file lies under 51A70C3E.
    EXPECT_FALSE(store.ProfileHasSaves(profile, files));
    WriteFile(profile.folder / "B13EBABEBABEBABE" / "51A70C3E" / "own.dat", "the profile's save");
    EXPECT_TRUE(store.ProfileHasSaves(profile, files));

    // In this form a bool picks the side that wins: true keeps the profile's saves, so own.dat
    // survives.
    const MigrationResult kept = store.MigrateInstallation(installation, files, profile, true, "");
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(ReadFile(profile.folder / "B13EBABEBABEBABE" / "51A70C3E" / "own.dat"), "the profile's save");
    EXPECT_TRUE(store.IsMigrated(installation));

    // The marker of the first run does not block a second one. With false the save folder is
    // replaced whole, so own.dat goes and save.dat comes in.
    const MigrationResult replaced = store.MigrateInstallation(installation, files, profile, false, "note");
    ASSERT_TRUE(replaced.ok) << replaced.error;
    EXPECT_FALSE(fs::exists(profile.folder / "B13EBABEBABEBABE" / "51A70C3E" / "own.dat"));
    EXPECT_TRUE(fs::exists(profile.folder / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat"));

    // Needs only the installation's folder, no store object, and has to lead back to the profile
    // just migrated to.
    const std::optional<ActiveProfile> active = ProfileStore::ActiveProfileFor(installation);
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->folder, profile.folder);
    EXPECT_EQ(active->name, "Ann");
}

}  // namespace
