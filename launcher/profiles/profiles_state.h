#pragma once
// The App's records of what the profile screens own: here at the least the shell reads (the store,
// the current profile's games and their read task, the pages' selection and view, the dialog's
// state and the Play page's notice); the profile screens complete them.
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/shell/device.h"
#include "launcher/shell/language.h"
#include "launcher/shell/tasks.h"
#include "profile_store/migration_files.h"
#include "profile_store/profile_store.h"

namespace launcher {

// One game of the current profile's list.
struct ProfileGame {
    bool this_game = false;         // the record of this launcher's own game
    std::int64_t play_seconds = 0;  // total play time
    std::int64_t last_played = 0;   // seconds since 1970, 0 never
    TextureId picture = nullptr;
};

struct ProfileGamesRead {
    std::vector<ProfileGame> games;
};

struct ProfilesState {
    ProfileStore store;
    std::vector<ProfileGame> games;
    Task<ProfileGamesRead> games_task;
    std::string selected;  // the profile the profile pages show
    int view = 0;          // the Profile page's view, 0 or 1
    int editor_opened_from = 8;
    MigrationFiles installation_files;
    int dialog = 0;  // the profiles dialog: 0 closed
    std::string notice;  // the Play page's profile notice
    bool notice_attention = false;
};

// Play time for the pages: "0 h" under a second, whole minutes under an hour, then hours in tenths
// (with the language's decimal separator) and whole hours from ten on.
std::string FormatPlayTime(std::int64_t seconds, LanguageCode language);
// "today", "yesterday" or the date of a time (seconds since 1970) in the local calendar.
std::string FormatLastPlayed(std::int64_t time, LanguageCode language);

}  // namespace launcher
