#pragma once
// The App's records of what the profile screens own: the store, the current profile's games and
// their read task, the pages' selection, view, filter and edit state, the dialog's state, the Play
// page's notice, the play session and the avatar textures.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/profiles/play_session.h"
#include "launcher/profiles/profile_games.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/setup/achievements.h"
#include "launcher/shell/device.h"
#include "launcher/shell/dialog_result.h"
#include "launcher/shell/language.h"
#include "launcher/shell/picture.h"
#include "launcher/shell/tasks.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/path_prompt.h"
#include "profile_store/migration_files.h"
#include "profile_store/profile_store.h"

namespace launcher {

class App;

// The writer text this launcher leaves in the store's files. The maker's other launchers share the
// store and read this text as the launcher's own version, so it stays the value they know.
inline constexpr const char* kStoreWriter = "3.14.1";

// The run of the game being counted into a profile; closed while the folder is empty.
struct PlaySession {
    std::filesystem::path folder;
    std::uint64_t mark = 0;  // monotonic 100 ns reading up to which the time was handed on
    bool written = false;    // a span of this session is in the file
};

enum class ProfileDialogMode { kNone = 0, kCreateProfile = 1, kKeepSaves = 2 };

struct ProfilesState {
    ProfileStore store;
    std::vector<ProfileGame> games;
    std::map<std::string, std::uint32_t> gamerscore;  // of the last applied read
    PlayStats play_stats;
    Task<ProfileGamesRead> games_task;
    int reads_started = 0;  // reads of the games started in this run
    std::size_t selected_game = 0;  // the profile game page's game
    std::string selected;  // the profile the profile pages show
    int view = 0;          // the Profile page's view, 0 or 1
    bool create_focused = false;  // the Profiles page's create card was the last card focused (A creates)
    int editor_opened_from = 8;  // the edit page's return page
    int game_filter = 0;         // the profile game page's: 0 unlocked, 1 locked, 2 all

    // The edit page's copy of the profile; an empty id is a new profile.
    std::string edit_id;
    std::string edit_name;
    std::string edit_motto;
    std::int32_t edit_avatar = 0;  // -1 the photo, else a built-in avatar
    std::int32_t edit_colour = 0;
    std::optional<Picture> edit_photo;  // picked in this visit, not saved yet
    TextureId edit_photo_texture = nullptr;
    bool delete_armed = false;
    bool edit_focus_name = false;  // a new profile: the name field takes the keyboard when it shows
    std::string edit_message;
    ui::PathPrompt photo_prompt;  // the typed path where no file dialog can be shown
    MigrationFiles installation_files;

    // The "##profiles" dialog: 0 closed, else a ProfileDialogMode.
    int dialog = 0;
    bool popup_opened = false;
    std::string name;
    std::int32_t avatar_choice = 0;  // -1 the photo, else a built-in avatar
    std::int32_t colour_choice = 0;
    std::optional<Picture> photo;
    TextureId photo_texture = nullptr;
    std::string form_error;
    // The profile could not be written: the form says why and Back leaves it (the launcher then runs
    // without a profile).
    bool form_save_failed = false;
    // An avatar or a colour of the form has the keyboard's ring (as the form last drew): Enter picks
    // it there rather than creating the profile.
    bool form_choice_focused = false;

    std::string notice;  // the Play page's profile notice
    bool notice_attention = false;

    PlaySession session;
    std::function<std::uint64_t()> interrupt_time = MonotonicTime100ns;

    std::map<std::string, TextureId> avatar_textures;  // by profile id; none: the photo did not read
    std::shared_ptr<DialogResult> avatar_dialog = std::make_shared<DialogResult>();  // the photo's choice

    // The pages, into the content rectangle, and their parts.
    void ProfilesPage(App& app, const ImRect& content);
    void ProfilePage(App& app, const ImRect& content);
    void ProfileGamePage(App& app, const ImRect& content);
    void ProfileGamesSection(App& app, const ImRect& section);
    void ProfileSummarySection(App& app, const ImRect& section);
    // True when the player asked to pin or unpin the achievement (never while its star is disabled).
    // The edit page, opened on the current profile or on a new one.
    void ProfileEditPage(App& app, const ImRect& content);
    void OpenProfileEdit(App& app);
    void OpenNewProfile(App& app);
    bool ProfileAchievementCard(App& app, const ImRect& rect, const Achievement& achievement, TextureId icon,
                                bool pinned, bool star_enabled);

    // The choice at start, the creation form and the keep-saves question.
    void ChooseProfileAtStart(App& app);
    // One notice (and a log line each) for the profiles' files the store found damaged at its load.
    void TellOfDamagedProfileFiles(App& app);
    void OpenProfileCreation();
    void CheckInstallationMigration(App& app);
    void RunMigration(App& app, bool keep_profile);
    void ProfilesDialog(App& app, ImVec2 size);
    void ProfileCreationForm(App& app, ImVec2 size);
    void KeepSavesQuestion(App& app, ImVec2 size);

    // The photo: its file dialog, the typed-path prompt where no dialog can be shown (drawn by the
    // photo's users), the path chosen since the last call, and the photo picked.
    void OpenPhotoDialog(App& app);
    void PhotoPrompt(App& app);
    std::optional<std::string> TakePhotoPath();
    void PollPhotoDialog(App& app);
    void SetAvatarPhoto(std::optional<Picture> picture);

    // This game in the shared store, and the current profile's games read off the UI thread.
    void RegisterThisGame(App& app);
    void LoadProfileGames(App& app);
    void ApplyProfileGames(App& app);
    void ReleaseProfileGameTextures();

    // The play time of the game's run, counted into the active profile.
    void StartPlaySession(App& app);
    void FlushPlaySession(App& app);
    void EndPlaySession(App& app);

    // What the profile screens share.
    void UseProfile(App& app, const std::string& id);
    void StartOtherLauncher(App& app, const ProfileGame& game);
    ProfileTotalCounts ProfileTotals() const;
    // The photo of a profile whose avatar is "photo", loaded on first use; none otherwise.
    TextureId AvatarTexture(const Profile& profile);
    void ReleaseAvatarTexture(const std::string& id);
    void ReleaseAvatarTextures();
    TextureId ProfileAchievementIcon(ProfileGame& game, std::size_t index);

private:
    bool HandOnPlayTime(App& app, std::uint64_t elapsed);

    // The edit page's parts: the photo chosen since the last frame, the preview panel, the name and
    // motto fields (true when Enter was pressed in one), the avatars, the colours, and the button
    // row with what its buttons do.
    struct EditFrame;
    void TakeEditPhoto(App& app);
    void DrawEditPreview(App& app, const EditFrame& frame);
    bool DrawEditFields(App& app, const EditFrame& frame);
    void DrawEditAvatars(App& app, const EditFrame& frame);
    void DrawEditColours(App& app, const EditFrame& frame);
    void DrawEditButtons(App& app, const EditFrame& frame, bool entered);
    void SaveEditedProfile(App& app, Profile& profile, TextureId preview);
    void CreateEditedProfile(App& app, const EditFrame& frame);
    void DeleteEditedProfile(App& app, const Profile& profile);

    // The Profiles page's parts: a profile's card and the create card (each as it interacted), and
    // the button row's three kinds: create (with edit on the current profile), use another profile,
    // or see and edit the current one. The create buttons say whether create was pressed.
    struct CardsFrame;
    ui::ItemFlags DrawProfileCard(App& app, const CardsFrame& frame, std::size_t i);
    ui::ItemFlags DrawCreateCard(App& app, const CardsFrame& frame);
    bool DrawCreateButtons(App& app, const CardsFrame& frame, bool edit_shown, bool confirm_unfocused);
    void DrawUseButton(App& app, const CardsFrame& frame, const Profile& selection, bool confirm_unfocused);
    void DrawSeeAndEditButtons(App& app, const CardsFrame& frame, bool confirm_unfocused);

    // The creation form's rows, each drawn at `y` and moving it below itself: the header (the avatar
    // chosen beside the title), the name (true when Enter asks to create), the avatars and the
    // colours (true while one of them has the keyboard's ring); and the profile the form creates.
    struct CreationLayout;
    void DrawCreationHeader(App& app, const CreationLayout& layout, float& y);
    bool DrawCreationName(App& app, const CreationLayout& layout, float& y);
    bool DrawCreationAvatars(App& app, const CreationLayout& layout, float& y);
    bool DrawCreationColours(App& app, const CreationLayout& layout, float& y);
    void CreateProfileFromForm(App& app, const std::string& trimmed_name);

    // The Profile page's Summary parts: the five figures' tiles across the section's top, and the
    // panels under them, the week's play, the newest unlocks and the showcase.
    void DrawSummaryTiles(App& app, const ImRect& section);
    void DrawWeekPanel(App& app, const ImRect& week);
    void DrawRecentPanel(App& app, const ImRect& recent);
    void DrawShowcasePanel(App& app, const ImRect& showcase);
};

}  // namespace launcher
