// What of the launcher's command line reaches the game's runs that are not Play: the folder and
// profile settings, whole and in their order, and nothing else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/shell/command_line.h"

namespace launcher {
namespace {

TEST(FolderArguments, OnlyTheFolderAndProfileSettingsAreKept) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"none given", {"--fake_exit=3", "--window_width=800"}, {}},
        {"every folder key, in the given order",
         {"--profile_name=Ann", "--cache_root=/c", "--log_level=debug", "--game_data_root=/g", "--user_data_root=/u",
          "--update_data_root=/up", "--metadata_root=/m", "--profile_root=/p"},
         {"--profile_name=Ann", "--cache_root=/c", "--game_data_root=/g", "--user_data_root=/u", "--update_data_root=/up",
          "--metadata_root=/m", "--profile_root=/p"}},
        {"a value with blanks and an equals sign stays whole",
         {"--game_data_root=/home/a b/x=y"}, {"--game_data_root=/home/a b/x=y"}},
        {"an empty value is passed on as given", {"--user_data_root="}, {"--user_data_root="}},
        // Neither is a folder setting: the key must end where its "=" is.
        {"a longer key, a key without its value, a launcher flag",
         {"--game_data_root_extra=/g", "--cache_root", "--launcher_game_data_root=/g", "game_data_root=/g"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FolderArgumentsOf(c.arguments), c.kept);
    }
}

}  // namespace
}  // namespace launcher
