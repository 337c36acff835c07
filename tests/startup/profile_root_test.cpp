/*
 * Checks which profile folder and player name the start-up code fills in when the user has set
 * none. A case builds a store, an installation with old saves, or neither, sets the two settings,
 * calls DefaultProfileRoot and reads both settings back.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "profile_store/profile_store.h"
#include "runtime/cvar.h"
#include "src/startup.h"
#include "store_fixture.h"

namespace {

namespace fs = std::filesystem;

class ProfileRootTest : public launcher::test::StoreTest {
protected:
    // A path alone; the folder exists only in the case that builds old saves there.
    fs::path installation() const { return folder() / "installation"; }

    // One current profile, "CUR" named "Ann".
    void MakeStore() {
        launcher::ProfileStore store;
        store.root = root();
        launcher::Profile profile;
        profile.id = "CUR";
        profile.name = "Ann";
        profile.created = 1;
        profile.folder = root() / "profiles" / "CUR";
        // In a helper, a failed ASSERT returns from the helper and not from the test, which then
        // goes on with an incomplete store.
        ASSERT_TRUE(store.SaveProfile(profile));
        store.current = "CUR";
        ASSERT_TRUE(store.SaveStore("1"));
    }
};

TEST_F(ProfileRootTest, FilledFromTheActiveProfileUnlessConfigured) {
    struct Case {
        const char* name;
        bool store;
        bool unmigrated_saves;
        const char* configured_root;
        const char* configured_name;
        std::string root;
        std::string profile_name;
    };
    const std::string current = (root() / "profiles" / "CUR").string();
    // A configured root also keeps the name from being filled: the third case ends with an empty
    // name, not "Ann".
    const Case cases[] = {
        {"nothing configured", true, false, "", "", current, "Ann"},
        {"a configured name is kept", true, false, "", "Player Two", current, "Player Two"},
        {"a configured root is kept", true, false, "/my/profiles", "", "/my/profiles", ""},
        {"no current profile", false, false, "", "", "", ""},
        {"saves not yet migrated keep the installation's folder", true, true, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders go before a case builds its own, or an earlier store would supply a current
        // profile.
        fs::remove_all(root());
        fs::remove_all(installation());
        if (c.store) MakeStore();
        if (c.unmigrated_saves) launcher::test::BuildSyntheticInstallation(installation());
        // Set even when empty, to clear what the previous case filled in.
        rex::cvar::SetFlagByName("profile_root", c.configured_root);
        rex::cvar::SetFlagByName("profile_name", c.configured_name);

        stagefire::DefaultProfileRoot(installation());
        EXPECT_EQ(rex::cvar::GetFlagByName("profile_root"), c.root);
        EXPECT_EQ(rex::cvar::GetFlagByName("profile_name"), c.profile_name);
    }
}

}  // namespace
