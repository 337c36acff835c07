// The profile at start: adopting the current one or opening the form that creates the first, moving
// this installation's saves into it (the question of which side to keep, when both hold saves, and
// the form are the dialog's, profile_dialog.cpp), and the photo dialog with its typed-path prompt.
#include <string>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/default_name.h"
#include "launcher/setup/data_root.h"
#include "launcher/profiles/profile_operations.h"
#include "launcher/shell/app.h"
#include "launcher/shell/log.h"
#include "launcher/shell/text_ids.h"
#include "platform/sdl3/dialogs.h"
#include "profile_store/store_text.h"

namespace launcher {

// Settles which profile the launcher starts with and brings the installation's files into it. The
// store is loaded first; a newer schema ends the work there, damage is reported without stopping
// it, and then either the current profile is taken up or the creation form is opened.
// CheckInstallationMigration leaves its file list in `installation_files`, which RunMigration
// reads, at once or after the question is answered. Photo paths, picked or typed, pass through
// `avatar_dialog`, from which PollPhotoDialog takes them. The steps share `notice`, so later
// messages must add to it or replace it knowingly.
void ProfilesState::ChooseProfileAtStart(App& app) {
    store = ProfileStore::Load();
    if (store.newer_schema) {
        notice = app.Text(332);
        notice_attention = true;
        return;
    }
    if (store.damaged) {
        const Profile* current = store.Current();
        const int lines = store.damaged_lines;
        // One bad line gives "1 line unreadable", three give "3 lines unreadable", and a count of
        // 0 gives "no TOML".
        const std::string what = lines > 0 ? std::to_string(lines) + (lines == 1 ? " line" : " lines") + " unreadable"
                                           : "no TOML";
        Log("[profiles] store.toml could not be read (%s)%s; current profile: %s", what.c_str(),
            store.damaged_copy_kept ? ", the file as found is kept as store.toml.bad" : "",
            current ? current->id.c_str() : "none");
        // The notice names the current profile, so without one the damage goes to the log alone
        // and the start runs on to the creation form.
        if (current) {
            notice = FillText(ExtraTexts(app.language())[kExtraProfileListDamaged], {"store.toml.bad", current->name});
            notice_attention = true;
            CutToWholeCharacters(notice, 511);
        }
    }
    // Has to follow the store's own notice, because it appends to that text.
    TellOfDamagedProfileFiles(app);
    if (store.Current()) {
        RegisterThisGame(app);
        CheckInstallationMigration(app);
        LoadProfileGames(app);
        return;
    }
    OpenProfileCreation();
}

// Logs each damaged file with its full path and gathers the names, relative to the store's root,
// into two lists that become one message. With nothing damaged, `notice` stays as it was.
void ProfilesState::TellOfDamagedProfileFiles(App& app) {
    const std::filesystem::path& root = store.root;
    std::string kept, left;
    for (const DamagedFile& damage : store.damaged_files) {
        const std::string name = PathToUtf8(damage.path.lexically_relative(root));
        if (damage.unreadable) {
            Log("[profiles] %s cannot be read (%s): it is left as it is", PathToUtf8(damage.path).c_str(),
                damage.reason.c_str());
        } else {
            Log("[profiles] %s could not be read whole%s", PathToUtf8(damage.path).c_str(),
                damage.copy_kept ? "; the file as found is kept as .bad and the file is written anew from what read"
                                 : " and its copy could not be kept: it is left as it is");
        }
        // A file counts as mended when it could be read in part and its copy was kept; if either
        // fails it goes to the list of files left as they are.
        std::string& list = damage.unreadable || !damage.copy_kept ? left : kept;
        list += (list.empty() ? "" : ", ") + (damage.copy_kept ? PathToUtf8(DamagedCopyPath(damage.path).lexically_relative(root)) : name);
    }
    std::string told;
    if (!kept.empty()) told = FillText(ExtraTexts(app.language())[kExtraProfileFileMended], {kept});
    if (!left.empty()) {
        told += (told.empty() ? "" : " ") + FillText(ExtraTexts(app.language())[kExtraProfileFileLeft], {left});
    }
    if (told.empty()) return;
    // Told with the store's own notice when both came at once.
    notice += (notice.empty() ? "" : " ") + told;
    notice_attention = true;
    CutToWholeCharacters(notice, 511);
}

void ProfilesState::OpenProfileCreation() {
    dialog = static_cast<int>(ProfileDialogMode::kCreateProfile);
    popup_opened = false;
    name = DefaultProfileName();
    avatar_choice = 0;
    colour_choice = 0;
    // Goes through the setter rather than clearing `photo` directly, so that the texture of an
    // earlier photo is released too.
    SetAvatarPhoto(std::nullopt);
    form_error.clear();
    form_save_failed = false;
}

// Does nothing without a profile, with a newer schema, or for an installation already migrated.
// Otherwise it collects the files and either asks which saves to keep or moves them straight away.
void ProfilesState::CheckInstallationMigration(App& app) {
    const Profile* profile = store.Current();
    const std::filesystem::path installation = ResolveDataRoot(app.InstallFolder());
    if (!profile || store.newer_schema || store.IsMigrated(installation)) return;
    installation_files = ProfileStore::CollectMigrationFiles(installation);
    const MigrationFiles& files = installation_files;
    // Nothing is recorded for an empty installation, so files that turn up later are still found
    // at another check.
    if (files.saves.empty() && files.settings.empty() && files.achievements.empty()) return;
    // Saves on both sides need the player's answer, so the method stops here with the dialog set
    // and the collected files kept in the member.
    if (ProfileStore::ProfileHasSaves(*profile, files)) {
        dialog = static_cast<int>(ProfileDialogMode::kKeepSaves);
        popup_opened = false;
        return;
    }
    // The profile holds none of these saves, so there is nothing of its own to keep.
    RunMigration(app, false);
}

void ProfilesState::RunMigration(App& app, bool keep_profile) {
    const Profile* profile = store.Current();
    if (!profile) return;
    std::string note = FillText(app.Text(333), {PathToUtf8(profile->folder)});
    CutToWholeCharacters(note, 1023);
    const MigrationResult result = store.MigrateInstallation(ResolveDataRoot(app.InstallFolder()), installation_files,
                                                             *profile, keep_profile, note);
    if (result.ok) {
        notice = FillText(app.Text(330), {"Stagefire"});
        notice_attention = false;
    } else {
        notice = FillText(app.Text(331), {result.error});
        notice_attention = true;
        Log("[profiles] the saves could not be copied: %s", result.error.c_str());
    }
    CutToWholeCharacters(notice, 511);
    // Both reloads run after a failure as well as after a success, so the screens show what is now
    // in the folders.
    app.achievements.Load(app);
    LoadProfileGames(app);
}

void ProfilesState::OpenPhotoDialog(App& app) {
    if (!sdl3::DialogsAvailable()) {
        photo_prompt.Open(app.Text(321));
        return;
    }
    // Static because the dialog call returns before the player has picked a file, and the list has
    // to outlive this method.
    static const sdl3::DialogFileFilter kFilters[] = {{"JPG, PNG", "jpg;jpeg;png;bmp;gif;webp;heic;heif;tif;tiff"}};
    // A heap copy of the shared pointer travels through the callback's untyped argument. It keeps
    // the result slot alive while the dialog is open, even if this object goes first.
    auto* holder = new std::shared_ptr<DialogResult>(avatar_dialog);
    sdl3::ShowOpenFileDialog(OnFileDialogResult, holder, app.Window(), kFilters, 1, nullptr, false);
}

std::optional<std::string> ProfilesState::TakePhotoPath() {
    return avatar_dialog->Take();
}

void ProfilesState::PhotoPrompt(App& app) {
    if (std::optional<std::string> typed = photo_prompt.Draw(app.Text(489), app.Text(235))) {
        // A typed path enters the same slot as a picked one, so both are loaded by the same code.
        avatar_dialog->Put(std::move(*typed));
    }
}

void ProfilesState::PollPhotoDialog(App& app) {
    // Outside the creation form the slot is not touched.
    if (dialog != static_cast<int>(ProfileDialogMode::kCreateProfile)) return;
    const std::optional<std::string> path = TakePhotoPath();
    if (!path) return;
    std::optional<Picture> picture = LoadPictureScaled(Utf8ToPath(*path), 256);
    // A picture that cannot be loaded sets the error text and leaves the earlier photo and avatar
    // choice in place.
    if (!picture) {
        form_error = app.Text(322);
        return;
    }
    form_error.clear();
    SetAvatarPhoto(std::move(picture));
    // -1 is no index of a drawn avatar, which marks the photo as the choice.
    avatar_choice = -1;
}

// Keeps `photo` and `photo_texture` in step: the old texture is released before its handle is
// overwritten, and a new one is made if there is a picture. An empty argument clears both.
void ProfilesState::SetAvatarPhoto(std::optional<Picture> picture) {
    if (photo_texture) ReleaseTexture(photo_texture);
    photo_texture = nullptr;
    photo = std::move(picture);
    if (photo) {
        photo_texture =
            CreateTexture(photo->pixels.data(), static_cast<int>(photo->width), static_cast<int>(photo->height));
    }
}

}  // namespace launcher
