/*
 * Checks when a launcher profile may be used for an installation: which saves, settings and
 * achievements are found there, what the marker file says, and which profile is then answered.
 * Helpers write a store and a marker to disk, and the tests call static functions of the store
 * that read those files back. Tables whose rows write to the same folders clear them before each
 * row.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "profile_store/profile_store.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;
using launcher::test::BuildSyntheticInstallation;
using launcher::test::SyntheticInstallation;
using launcher::test::WriteFile;

class ActiveProfileTest : public launcher::test::StoreTest {
protected:
    fs::path installation() const { return folder() / "installation"; }

    // Profiles "CUR" (current, named "Ann") and "OTHER".
    void MakeStore() {
        ProfileStore store;
        // This object goes away at the end of the helper; later calls see the store through the
        // files saved under root().
        store.root = root();
        for (const char* id : {"CUR", "OTHER"}) {
            Profile profile;
            profile.id = id;
            profile.name = std::string(id) == "CUR" ? "Ann" : "Bo";
            profile.created = std::string(id) == "CUR" ? 1 : 2;
            profile.folder = root() / "profiles" / id;
            ASSERT_TRUE(store.SaveProfile(profile));
        }
        store.current = "CUR";
        ASSERT_TRUE(store.SaveStore("1"));
    }
    void WriteMarker(const std::string& profile) {
        WriteFile(installation() / "profile_migration.toml", "profile = \"" + profile + "\"\n");
    }
};

TEST_F(ActiveProfileTest, CollectFindsExactlyTheFilesToMove) {
    const SyntheticInstallation built = BuildSyntheticInstallation(installation());
    const MigrationFiles files = ProfileStore::CollectMigrationFiles(installation());
    EXPECT_EQ(files.saves, std::vector<fs::path>{built.saves});
    EXPECT_EQ(files.settings, std::vector<fs::path>{built.settings});
    EXPECT_EQ(files.achievements, std::vector<fs::path>{built.achievements});
    EXPECT_TRUE(built.saves.is_absolute());

    const MigrationFiles none = ProfileStore::CollectMigrationFiles(fs::path());
    EXPECT_TRUE(none.saves.empty() && none.settings.empty() && none.achievements.empty());
}

TEST_F(ActiveProfileTest, LowerCaseTitleFolderWithFilesIsASave) {
    // The file is not directly in the title folder, so the search has to descend into deep before
    // the folder counts as a save. The result keeps the lower-case spelling.
    WriteFile(installation() / "B13EBABEBABEBABE" / "51a70c3e" / "deep" / "save.dat", "x");
    const MigrationFiles files = ProfileStore::CollectMigrationFiles(installation());
    EXPECT_EQ(files.saves, std::vector<fs::path>{installation() / "B13EBABEBABEBABE" / "51a70c3e"});
}

TEST_F(ActiveProfileTest, FolderHasFilesTable) {
    WriteFile(folder() / "full" / "a" / "b" / "file", "x");
    fs::create_directories(folder() / "hollow" / "a" / "b");
    WriteFile(folder() / "plain", "x");
    fs::create_directories(folder() / "linked");
    fs::create_directory_symlink(folder() / "full", folder() / "linked" / "to_full");
    fs::create_directory_symlink(folder() / "full", folder() / "link_itself");
    struct Case {
        const char* name;
        bool has_files;
    };
    // A link met inside the folder is not followed, so linked has no files although its target
    // does. A link given as the argument itself is resolved, so link_itself answers like full. A
    // plain file and a missing path give false, not an error.
    const Case cases[] = {{"full", true},    {"hollow", false}, {"plain", false},
                          {"missing", false}, {"linked", false}, {"link_itself", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderHasFiles(folder() / c.name), c.has_files);
    }
}

TEST_F(ActiveProfileTest, ActiveProfileTable) {
    struct Case {
        const char* name;
        bool store, saves, empty_saves_only, newer_schema;
        std::optional<std::string> marker;
        bool empty_installation_path;
        bool answers_current;
    };
    // Without real save files the current profile answers and no marker is needed. With saves, the
    // marker must name an existing profile, compared with regard to letter case: OTHER passes,
    // GONE and cur do not. The marker is a yes or no test; with OTHER the answer is still CUR.
    const Case cases[] = {
        {"empty installation path", true, true, false, false, std::nullopt, true, true},
        {"only empty sub-folders", true, false, true, false, std::nullopt, false, true},
        {"nothing at all", true, false, false, false, std::nullopt, false, true},
        {"saves and no marker", true, true, false, false, std::nullopt, false, false},
        {"saves and a marker", true, true, false, false, "CUR", false, true},
        {"marker names a deleted profile", true, true, false, false, "GONE", false, false},
        {"marker names another profile", true, true, false, false, "OTHER", false, true},
        {"marker differs in letter case", true, true, false, false, "cur", false, false},
        {"no profiles", false, false, false, false, std::nullopt, false, false},
        {"newer schema still answers", true, true, false, true, "CUR", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers would change later rows: the first row builds saves, and if they stayed, the
        // second would hold saves without a marker and get no answer.
        fs::remove_all(root());
        fs::remove_all(installation());
        if (c.store) MakeStore();
        if (c.newer_schema) WriteFile(root() / "store.toml", "schema = 2\ncurrent = \"CUR\"\n");
        if (c.saves) BuildSyntheticInstallation(installation());
        if (c.empty_saves_only) fs::create_directories(installation() / "B13EBABEBABEBABE" / "51A70C3E" / "empty");
        if (c.marker) WriteMarker(*c.marker);

        const std::optional<ActiveProfile> active =
            ProfileStore::ActiveProfileFor(c.empty_installation_path ? fs::path() : installation());
        ASSERT_EQ(active.has_value(), c.answers_current);
        if (active) {
            EXPECT_EQ(active->folder, root() / "profiles" / "CUR");
            EXPECT_EQ(active->name, "Ann");
        }
    }
}

TEST_F(ActiveProfileTest, NoCurrentProfileAnswersNone) {
    MakeStore();
    // The store still names CUR as current, but no such profile is left. The installation has no
    // saves here, so the missing profile alone accounts for the empty answer.
    fs::remove_all(root() / "profiles");
    EXPECT_FALSE(ProfileStore::ActiveProfileFor(installation()).has_value());
}

TEST_F(ActiveProfileTest, IsMigratedNeedsAReadableMarkerNamingAProfile) {
    MakeStore();
    const ProfileStore store = ProfileStore::Load();
    struct Case {
        const char* name;
        std::optional<std::string> marker;
        bool migrated;
    };
    // Naming the current profile is not required, and extra keys such as files are tolerated. A
    // number in place of the id, or a string with no closing quote, counts as no marker.
    const Case cases[] = {
        {"no marker", std::nullopt, false},
        {"current", "profile = \"CUR\"\n", true},
        {"other", "profile = \"OTHER\"\nfiles = 3\n", true},
        {"not a string", "profile = 5\n", false},
        {"broken", "profile = \"CUR\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(installation());
        if (c.marker) WriteFile(installation() / "profile_migration.toml", *c.marker);
        EXPECT_EQ(ProfileStore::IsMigrated(installation(), store), c.migrated);
    }
    EXPECT_FALSE(ProfileStore::IsMigrated(fs::path(), store));
}

TEST_F(ActiveProfileTest, InstallationHasSavesIgnoresAchievements) {
    const SyntheticInstallation built = BuildSyntheticInstallation(installation());
    const MigrationFiles files = ProfileStore::CollectMigrationFiles(installation());
    Profile profile;
    profile.folder = folder() / "profile";
    WriteFile(profile.folder / "achievements" / "51A70C3E.toml", "[unlocked.1]\nfiletime = 1\n");
    fs::create_directories(profile.folder / "B13EBABEBABEBABE" / "51A70C3E" / "empty");
    // The collected files stay the same through this test and just the profile folder changes, so
    // the answer depends on what the profile already holds. Achievements and empty folders do not
    // count; a settings file or a save does.
    EXPECT_FALSE(ProfileStore::InstallationHasSaves(profile, files));

    WriteFile(profile.folder / "51A70C3E" / "profile" / "options.bin", "x");
    EXPECT_TRUE(ProfileStore::InstallationHasSaves(profile, files));
    // Removed so that the next true can come from the save alone.
    fs::remove_all(profile.folder / "51A70C3E");

    WriteFile(profile.folder / "B13EBABEBABEBABE" / "51A70C3E" / "save.dat", "x");
    EXPECT_TRUE(ProfileStore::InstallationHasSaves(profile, files));
}

}  // namespace
