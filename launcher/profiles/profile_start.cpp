// The profile at start: adopting the current one or creating the first in a modal form, moving this
// installation's saves into it (asking which side to keep when both hold saves), and the photo dialog
// with its typed-path prompt.
#include <SDL2/SDL_scancode.h>

#include <cmath>
#include <string>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/default_name.h"
#include "launcher/setup/data_root.h"
#include "launcher/profiles/profile_operations.h"
#include "launcher/shell/app.h"
#include "launcher/shell/log.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/svg.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "platform/folder_write_check.h"
#include "platform/sdl3/dialogs.h"
#include "profile_store/store_text.h"

namespace launcher {
namespace {

constexpr ui::Colour kDim = 0xff100e0e;
constexpr ui::Colour kCardFill = 0xff1a1717;
constexpr ui::Colour kCardOutline = 0xff352e2e;
constexpr ui::Colour kTitle = 0xffefeded;
constexpr ui::Colour kBody = 0xffb2a9a9;
constexpr ui::Colour kCounter = 0xff8a8080;
constexpr ui::Colour kHoverRing = 0xff352e2e;
constexpr ui::Colour kPhotoGround = 0xff211d1d;
constexpr ui::Colour kPhotoDashes = 0xff423a3a;
constexpr ui::Colour kPhotoCaption = 0xffd0c9c9;
constexpr ui::Colour kError = 0xff6b7bf0;
constexpr std::size_t kNameCharacters = 15;
constexpr float kPadding = 28;

const ui::TextStyle kLabel{ui::Font::kSourceSansSemiBold, 14, 0};

// A rectangle of logical sizes at a pixel position.
ImRect Box(ImVec2 at, float width, float height) {
    const float s = ui::Scale();
    return ImRect(at, ImVec2(at.x + width * s, at.y + height * s));
}

void DrawCard(const ImRect& card) {
    ui::FillRect(card, kCardFill, 16);
    ui::StrokeRect(card, kCardOutline, 16, 1);
}

ui::ButtonStyle FormButton(int kind) {
    ui::ButtonStyle style;
    style.kind = kind;
    style.text = {ui::Font::kSourceSansSemiBold, 15, 0};
    style.height = 46;
    return style;
}

// One round choice of a row, registered as `<prefix><i>`.
ui::ItemFlags RegisterChoice(const char* prefix, std::size_t i, const ImRect& rect) {
    return ui::Interact(prefix + std::to_string(i), rect, true);
}

}  // namespace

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
        const std::string what = lines > 0 ? std::to_string(lines) + (lines == 1 ? " line" : " lines") + " unreadable"
                                           : "no TOML";
        Log("[profiles] store.toml could not be read (%s)%s; current profile: %s", what.c_str(),
            store.damaged_copy_kept ? ", the file as found is kept as store.toml.bad" : "",
            current ? current->id.c_str() : "none");
        if (current) {
            notice = FillText(ExtraTexts(app.language())[kExtraProfileListDamaged], {"store.toml.bad", current->name});
            notice_attention = true;
            CutToWholeCharacters(notice, 511);
        }
    }
    TellOfDamagedProfileFiles(app);
    if (store.Current()) {
        RegisterThisGame(app);
        CheckInstallationMigration(app);
        LoadProfileGames(app);
        return;
    }
    OpenProfileCreation();
}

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
    SetAvatarPhoto(std::nullopt);
    form_error.clear();
    form_save_failed = false;
}

void ProfilesState::CheckInstallationMigration(App& app) {
    const Profile* profile = store.Current();
    const std::filesystem::path installation = ResolveDataRoot(app.InstallFolder());
    if (!profile || store.newer_schema || store.IsMigrated(installation)) return;
    installation_files = ProfileStore::CollectMigrationFiles(installation);
    const MigrationFiles& files = installation_files;
    if (files.saves.empty() && files.settings.empty() && files.achievements.empty()) return;
    if (ProfileStore::ProfileHasSaves(*profile, files)) {
        dialog = static_cast<int>(ProfileDialogMode::kKeepSaves);
        popup_opened = false;
        return;
    }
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
    app.achievements.Load(app);
    LoadProfileGames(app);
}

void ProfilesState::OpenPhotoDialog(App& app) {
    if (!sdl3::DialogsAvailable()) {
        photo_prompt.Open(app.Text(321));
        return;
    }
    static const sdl3::DialogFileFilter kFilters[] = {{"JPG, PNG", "jpg;jpeg;png;bmp;gif;webp;heic;heif;tif;tiff"}};
    auto* holder = new std::shared_ptr<DialogResult>(avatar_dialog);
    sdl3::ShowOpenFileDialog(OnFileDialogResult, holder, app.Window(), kFilters, 1, nullptr, false);
}

std::optional<std::string> ProfilesState::TakePhotoPath() {
    return avatar_dialog->Take();
}

void ProfilesState::PhotoPrompt(App& app) {
    if (std::optional<std::string> typed = photo_prompt.Draw(app.Text(489), app.Text(235))) {
        avatar_dialog->Put(std::move(*typed));
    }
}

void ProfilesState::PollPhotoDialog(App& app) {
    if (dialog != static_cast<int>(ProfileDialogMode::kCreateProfile)) return;
    const std::optional<std::string> path = TakePhotoPath();
    if (!path) return;
    std::optional<Picture> picture = LoadPictureScaled(Utf8ToPath(*path), 256);
    if (!picture) {
        form_error = app.Text(322);
        return;
    }
    form_error.clear();
    SetAvatarPhoto(std::move(picture));
    avatar_choice = -1;
}

void ProfilesState::SetAvatarPhoto(std::optional<Picture> picture) {
    if (photo_texture) ReleaseTexture(photo_texture);
    photo_texture = nullptr;
    photo = std::move(picture);
    if (photo) {
        photo_texture =
            CreateTexture(photo->pixels.data(), static_cast<int>(photo->width), static_cast<int>(photo->height));
    }
}

void ProfilesState::ProfilesDialog(App& app, ImVec2 size) {
    PollPhotoDialog(app);
    if (dialog == 0) return;
    if (!popup_opened) ImGui::OpenPopup("##profiles");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->Pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 0));
    const bool open = ImGui::BeginPopupModal(
        "##profiles", nullptr,
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
            ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (!open) return;
    const ImVec2 origin = ImGui::GetWindowPos();
    ImGui::GetWindowDrawList()->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y),
                                              ui::ScaleAlpha(kDim, 0.82f));
    if (dialog == static_cast<int>(ProfileDialogMode::kKeepSaves)) {
        KeepSavesQuestion(app, size);
    } else {
        ProfileCreationForm(app, size);
        PhotoPrompt(app);
    }
    if (dialog == 0) {
        popup_opened = false;
        ImGui::CloseCurrentPopup();
    } else {
        popup_opened = true;
    }
    ImGui::EndPopup();
}

void ProfilesState::ProfileCreationForm(App& app, ImVec2 size) {
    const float s = ui::Scale();
    const float pad = kPadding * s;
    const float content = 544 * s;
    const ui::TextStyle title_style{ui::Font::kOswaldBold, 30, 0};
    const ui::TextStyle subtitle_style{ui::Font::kSourceSansRegular, 15, 0};
    const std::string title = ui::ToUpper(app.Text(315));
    const float title_height = ui::LineHeight(title_style);
    const float subtitle_height =
        ui::DrawWrappedText(subtitle_style, ImVec2(0, 0), 452 * s, 1.5f, kBody, app.Text(317), false);
    const float header = std::max(72 * s, title_height + 6 * s + subtitle_height);
    const bool error = !form_error.empty();
    const ui::TextStyle error_style{ui::Font::kSourceSansMedium, 13, 0};
    const float label = ui::LineHeight(kLabel);
    const float height = pad + header + 24 * s + label + 8 * s + 48 * s + 22 * s + label + 10 * s + 76 * s + 22 * s +
                         label + 10 * s + 44 * s + 26 * s + (error ? ui::LineHeight(error_style) + 12 * s : 0) +
                         46 * s + pad;
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImRect card(std::floor(origin.x + (size.x - 600 * s) / 2 + 0.5f),
                      std::floor(origin.y + (size.y - height) / 2 + 0.5f), 0, 0);
    const ImRect whole(card.Min, ImVec2(card.Min.x + 600 * s, card.Min.y + height));
    DrawCard(whole);
    const float left = whole.Min.x + pad;
    float y = whole.Min.y + pad;

    const std::string_view chosen =
        avatar_choice < 0 ? std::string_view("photo") : BuiltinAvatars[static_cast<std::size_t>(avatar_choice)];
    ui::DrawAvatar(ImVec2(left, y), 72, chosen, photo_texture, colour_choice);
    ui::DrawText(title_style, ImVec2(left + 92 * s, y), kTitle, title);
    ui::DrawWrappedText(subtitle_style, ImVec2(left + 92 * s, y + title_height + 6 * s), 452 * s, 1.5f, kBody,
                        app.Text(317));
    y += header + 24 * s;

    ui::DrawText(kLabel, ImVec2(left, y), kTitle, app.Text(318));
    const ui::TextStyle counter_style{ui::Font::kSourceSansRegular, 13, 0};
    const std::string counter = std::to_string(Utf8Length(name)) + "/" + std::to_string(kNameCharacters);
    ui::DrawText(counter_style, ImVec2(left + content - ui::MeasureText(counter_style, counter).x, y), kCounter,
                 counter, label);
    y += label + 8 * s;
    if (!popup_opened) ImGui::SetKeyboardFocusHere();
    ui::TextField("##profile_name", Box(ImVec2(left, y), 544, 48), name, kNameCharacters, app.Text(319));
    // Enter creates the profile from the name field, and wherever no ring shows (a choice clicked with
    // the mouse); on a choice with the keyboard's ring it picks that choice.
    const bool entered = ui::FieldEntered() ||
                         (popup_opened && !ImGui::GetIO().WantTextInput && !ui::NavigationCursorVisible() &&
                          (ui::KeyPressed(SDL_SCANCODE_RETURN) || ui::KeyPressed(SDL_SCANCODE_KP_ENTER)));
    bool choice_focused = false;
    y += 48 * s + 22 * s;

    ui::DrawText(kLabel, ImVec2(left, y), kTitle, app.Text(320));
    y += label + 10 * s;
    for (std::size_t i = 0; i < 6; ++i) {
        const ImRect cell = Box(ImVec2(left + static_cast<float>(i) * 86 * s, y), 76, 76);
        const ui::ItemFlags flags = RegisterChoice("##avatar", i, cell);
        choice_focused = choice_focused || (flags & ui::kItemFocused);
        const bool selected = i == 5 ? avatar_choice == -1 : avatar_choice == static_cast<int>(i);
        const ImVec2 centre = cell.GetCenter();
        const ImRect picture(cell.Min.x + 6 * s, cell.Min.y + 6 * s, cell.Max.x - 6 * s, cell.Max.y - 6 * s);
        if (i < 5) {
            ui::DrawSvg(AvatarBody(i), 100, picture, true);
        } else if (photo_texture) {
            ui::DrawTexture(photo_texture, picture, true);
        } else {
            ImGui::GetWindowDrawList()->AddCircleFilled(centre, 36 * s, kPhotoGround, 64);
            if (!selected) {
                ui::DashedRect(ImRect(cell.Min.x + 1 * s, cell.Min.y + 1 * s, cell.Max.x - 1 * s, cell.Max.y - 1 * s),
                               kPhotoDashes, 38, 4, 3);
            }
            ui::DrawIcon(ui::Icon::kCamera, ImVec2(centre.x - 10 * s, centre.y - 18 * s), 20, kPhotoCaption);
            const ui::TextStyle caption{ui::Font::kSourceSansSemiBold, 11, 0};
            const std::string text = ui::Ellipsize(caption, app.Text(321), 68 * s);
            ui::DrawText(caption, ImVec2(centre.x - ui::MeasureText(caption, text).x / 2, centre.y + 6 * s),
                         kPhotoCaption, text);
        }
        ui::ChoiceRing(cell, flags, selected, ui::colour::kAccent, kHoverRing);
        if (flags & ui::kItemPressed) {
            if (i < 5) {
                avatar_choice = static_cast<int>(i);
            } else if (photo && avatar_choice != -1) {
                avatar_choice = -1;
            } else {
                OpenPhotoDialog(app);
            }
        }
    }
    y += 76 * s + 22 * s;

    ui::DrawText(kLabel, ImVec2(left, y), kTitle, app.Text(323));
    y += label + 10 * s;
    for (std::size_t i = 0; i < 6; ++i) {
        const ImRect swatch = Box(ImVec2(left + static_cast<float>(i) * 54 * s, y), 44, 44);
        const ui::ItemFlags flags = RegisterChoice("##color", i, swatch);
        choice_focused = choice_focused || (flags & ui::kItemFocused);
        ImGui::GetWindowDrawList()->AddCircleFilled(swatch.GetCenter(), 17 * s, ProfileColour(static_cast<int>(i)), 48);
        ui::ChoiceRing(swatch, flags, colour_choice == static_cast<int>(i), kTitle, kHoverRing);
        if (flags & ui::kItemPressed) colour_choice = static_cast<int>(i);
    }
    y += 44 * s + 26 * s;
    form_choice_focused = choice_focused;

    if (error) {
        ui::DrawText(error_style, ImVec2(left, y), kError, ui::Ellipsize(error_style, form_error, content));
        y += ui::LineHeight(error_style) + 12 * s;
    }
    if (form_save_failed && ui::HintPressed(ui::Hint::kBack)) {
        Log("[profiles] the profile form was left without a profile");
        dialog = 0;
        SetAvatarPhoto(std::nullopt);
        return;
    }
    const std::string name = Trim(this->name);
    const ui::ButtonStyle button = FormButton(name.empty() ? 4 : 0);
    const float width = ui::ButtonWidth(button, app.Text(324));
    // Enter in the name field creates the profile, as the button does once a name is written.
    if (ui::Button("##create_profile", ImVec2(whole.Max.x - pad - width, y), button, app.Text(324), !name.empty()) ||
        (entered && !name.empty())) {
        const std::string avatar =
            avatar_choice < 0 ? "photo" : std::string(BuiltinAvatars[static_cast<std::size_t>(avatar_choice)]);
        Profile* created = store.CreateProfile(name, avatar, colour_choice, kStoreWriter);
        if (!created) {
            // The folder and the system's reason: a path alone leaves the player guessing.
            std::string where = PathToUtf8(store.root);
            if (const std::string reason = platform::FolderWriteRefusal(store.root); !reason.empty()) {
                where += " (" + reason + ")";
            }
            form_error = FillText(app.Text(325), {where});
            CutToWholeCharacters(form_error, 255);
            form_save_failed = true;
            Log("[profiles] the new profile could not be saved: %s", where.c_str());
            return;
        }
        if (avatar == "photo" && photo && !SaveAvatarPng(created->folder / "avatar.png", *photo)) {
            created->avatar = "fox";
            store.SaveProfile(*created);
        }
        Log("[profiles] created the profile %s", created->id.c_str());
        dialog = 0;
        SetAvatarPhoto(std::nullopt);
        RegisterThisGame(app);
        CheckInstallationMigration(app);
        app.achievements.Load(app);
        LoadProfileGames(app);
    }
}

void ProfilesState::KeepSavesQuestion(App& app, ImVec2 size) {
    const float s = ui::Scale();
    const float pad = kPadding * s;
    const float content = 504 * s;
    const ui::TextStyle title_style{ui::Font::kOswaldBold, 28, 0};
    const ui::TextStyle body_style{ui::Font::kSourceSansRegular, 15, 0};
    std::string title = FillText(app.Text(326), {"Stagefire"});
    CutToWholeCharacters(title, 255);
    title = ui::ToUpper(title);
    const float title_height = ui::DrawWrappedText(title_style, ImVec2(0, 0), content, 1.15f, kTitle, title, false);
    const float body_height = ui::DrawWrappedText(body_style, ImVec2(0, 0), content, 1.5f, kBody, app.Text(327), false);
    const float height = pad + title_height + 12 * s + body_height + 28 * s + 46 * s + pad;
    const ImVec2 origin = ImGui::GetWindowPos();
    const ImVec2 at(std::floor(origin.x + (size.x - 560 * s) / 2 + 0.5f), std::floor(origin.y + (size.y - height) / 2 + 0.5f));
    const ImRect card(at, ImVec2(at.x + 560 * s, at.y + height));
    DrawCard(card);
    const float left = card.Min.x + pad;
    float y = card.Min.y + pad;
    ui::DrawWrappedText(title_style, ImVec2(left, y), content, 1.15f, kTitle, title);
    y += title_height + 12 * s;
    ui::DrawWrappedText(body_style, ImVec2(left, y), content, 1.5f, kBody, app.Text(327));
    y += body_height + 28 * s;
    const ui::ButtonStyle primary = FormButton(0);
    const ui::ButtonStyle secondary = FormButton(1);
    const float keep_profile_x = card.Max.x - pad - ui::ButtonWidth(primary, app.Text(329));
    const float keep_installation_x = keep_profile_x - 10 * s - ui::ButtonWidth(secondary, app.Text(328));
    if (!popup_opened) ui::RequestFocus(ImGui::GetID("##keep_profile"), false);
    const bool installation =
        ui::Button("##keep_installation", ImVec2(keep_installation_x, y), secondary, app.Text(328), true);
    const bool profile = ui::Button("##keep_profile", ImVec2(keep_profile_x, y), primary, app.Text(329), true);
    if (installation || profile) {
        dialog = 0;
        RunMigration(app, profile);
    }
}

}  // namespace launcher
