// The profile edit page: the current profile's name, motto, avatar and ring colour edited on a copy
// with a live preview, a new profile made, or the current one deleted. The store is written only by
// Save and Delete.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/profile_page_style.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/profiles/profile_operations.h"
#include "launcher/shell/app.h"
#include "launcher/shell/log.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/svg.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"
#include "profile_store/store_text.h"

namespace launcher {
namespace {

using namespace profile_style;

// White at an alpha of 0x2e, 46 of 255 or about 18 percent, so the panel shows through the ring.
constexpr ui::Colour kHoverRing = 0x2effffff;

constexpr ui::TextStyle kPreviewLabel{ui::Font::kSourceSansBold, 12, 0.14f};
constexpr ui::TextStyle kPreviewName{ui::Font::kOswaldBold, 34, 0};
constexpr ui::TextStyle kPreviewMotto{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kLevelChip{ui::Font::kSourceSansBold, 13, 0.06f};
constexpr ui::TextStyle kPreviewNote{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kFormTitle{ui::Font::kOswaldBold, 44, 0};
constexpr ui::TextStyle kLabel{ui::Font::kSourceSansBold, 14, 0};
constexpr ui::TextStyle kCounter{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kPhotoCaption{ui::Font::kSourceSansBold, 11, 0};
constexpr ui::TextStyle kSaveNote{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kMessage{ui::Font::kSourceSansMedium, 13, 0};

// The page's layout repeats the buttons' heights: row_top leaves 56 for this row, and delete_rect
// is 44 high for the smaller delete button. They have to change together.
const ui::HintButtonStyle kSave{0, 'A', {ui::Font::kOswaldBold, 20, 0.05f}, 56, 28, 10, 26, 12};
const ui::HintButtonStyle kCancel{1, 0, {ui::Font::kSourceSansSemiBold, 16, 0}, 56, 22, 10, 24, 10};
const ui::HintButtonStyle kDelete{2, 0, {ui::Font::kSourceSansSemiBold, 15, 0}, 44, 18, 8, 22, 8};

// A labelled text box with its counter, at (left, top) and `width` wide; the box 48 high.
void LabelledField(const char* id, float left, float top, float width, const char* label, const std::string& counter,
                   std::string& text, std::size_t limit, const char* hint) {
    const float s = ui::Scale();
    ui::DrawText(kLabel, ImVec2(left, top), ui::colour::kText, label);
    // Right-aligned by its measured width; the label's line height is passed so that the smaller
    // counter lines up with the label.
    ui::DrawText(kCounter, ImVec2(left + width - ui::MeasureText(kCounter, counter).x, top), ui::colour::kTextMuted,
                 counter, ui::LineHeight(kLabel));
    // ProfileEditPage places the avatar row with the same label height, gap of 8 and box of 48, so
    // these must match there.
    const float box_top = top + ui::LineHeight(kLabel) + 8 * s;
    ui::TextField(id, ImRect(left, box_top, left + width, box_top + 48 * s), text, static_cast<int>(limit), hint);
}

// What an opener clears: a picked photo, the delete arming and the message.
void StartVisit(ProfilesState& profiles) {
    profiles.edit_photo.reset();
    // The texture is owned by the visit: it is released first and the pointer then cleared, so the
    // preview cannot draw a released texture or release it twice.
    if (profiles.edit_photo_texture) ReleaseTexture(profiles.edit_photo_texture);
    profiles.edit_photo_texture = nullptr;
    profiles.delete_armed = false;
    profiles.edit_message.clear();
}

}  // namespace

// Fills the edit_ copy from the current profile, then clears what the last visit left. It does
// nothing without a current profile or when the store has a newer schema, so callers cannot assume
// that the page opened.
void ProfilesState::OpenProfileEdit(App& app) {
    const Profile* profile = store.Current();
    if (!profile || store.newer_schema) return;
    // Where Cancel and a successful Save lead back to. Anything but the profile page counts as the
    // profiles list; this covers the call from ProfileEditPage itself, which would otherwise make
    // the editor return to the editor.
    editor_opened_from = app.CurrentPage() == kProfilePage ? kProfilePage : kProfilesPage;
    edit_id = profile->id;
    edit_name = profile->name;
    edit_motto = profile->motto;
    edit_colour = profile->color;
    edit_avatar = AvatarChoiceOf(profile->avatar);
    StartVisit(*this);
    app.GoToPage(kProfileEditPage, true);
}

void ProfilesState::OpenNewProfile(App& app) {
    if (store.newer_schema) return;
    create_focused = false;
    editor_opened_from = app.CurrentPage() == kProfilePage ? kProfilePage : kProfilesPage;
    // The empty id is what marks a new profile; ProfileEditPage derives `editing` from it.
    edit_id.clear();
    edit_name.clear();
    edit_motto.clear();
    // The last of the five built-in avatars, whose tiles are 0 to 4.
    edit_avatar = 4;
    // Steps through the six colours as profiles are added: with 7 profiles in the store, 7 % 6
    // gives colour 1.
    edit_colour = static_cast<std::int32_t>(store.profiles.size() % 6);
    StartVisit(*this);
    edit_focus_name = true;
    app.GoToPage(kProfileEditPage, true);
}

// What the edit page shows this frame and where: the profile edited, the photo, its two panels,
// the form's rows, the button row with the delete button, and the copy's view.
struct ProfilesState::EditFrame {
    // Once the page's early returns are passed, this is true exactly when `profile` is set, so the
    // editing branches may dereference it.
    bool editing = false;
    Profile* profile = nullptr;   // none for a new profile
    TextureId preview = nullptr;  // the photo picked in this visit, else the profile's
    std::string_view avatar_key;  // of the avatar chosen as the frame began
    ImRect panel;
    ImRect form;
    float left = 0;  // the form's column
    float title_top = 0;
    float fields_top = 0;
    float avatars_label = 0;
    float tiles_top = 0;
    float colours_label = 0;
    float row_top = 0;  // the buttons' row
    const char* delete_label = nullptr;
    ImRect delete_rect;
    EditView view;
};

// Runs each frame: it checks that the profile being edited still stands, takes in a picked photo,
// computes every position and the view into one EditFrame, and then lets the drawing functions
// work from that frame.
void ProfilesState::ProfileEditPage(App& app, const ImRect& content) {
    const bool editing = !edit_id.empty();
    // The profiles list needs a current profile to be the fallback; without one the play page is
    // used.
    const Page away = store.Current() ? kProfilesPage : kPlayPage;
    Profile* profile = editing ? store.Find(store.current) : nullptr;
    // The page can find itself without its subject, for example when the current profile is gone
    // from the store. It leaves before anything reads `profile`.
    if (store.newer_schema || (editing && !profile)) {
        app.GoToPage(away, false);
        return;
    }
    // The current profile has changed while the page was open. The copy is filled again from the
    // new one, which drops unsaved edits, because saving the old fields would write them over
    // another profile.
    if (editing && profile->id != edit_id) {
        OpenProfileEdit(app);
        return;
    }

    // A photo chosen in the dialog or the typed prompt (the creation form takes its own).
    if (dialog != static_cast<int>(ProfileDialogMode::kCreateProfile)) TakeEditPhoto(app);

    const float s = ui::Scale();
    EditFrame frame;
    frame.editing = editing;
    frame.profile = profile;
    // A photo picked in this visit wins over the profile's stored one; a new profile without a
    // picked photo has none, and its tile shows the camera.
    frame.preview = edit_photo_texture ? edit_photo_texture
                    : profile          ? AvatarTexture(*profile)
                                       : nullptr;
    frame.avatar_key = AvatarKey(edit_avatar);

    const float top = content.Min.y + 24 * s;
    const float bottom = content.Max.y - 20 * s;
    // At scale 1 with content 1280 wide, the panel spans 40 to 420 and the form 444 to 1240.
    frame.panel = ImRect(content.Min.x + 40 * s, top, content.Min.x + 40 * s + 380 * s, bottom);
    frame.form = ImRect(frame.panel.Max.x + 24 * s, top, content.Max.x - 40 * s, bottom);
    for (const ImRect& rect : {frame.panel, frame.form}) {
        ui::FillRect(rect, kPanelFill, 14);
        ui::StrokeRect(rect, kPanelOutline, 14, 1);
    }
    frame.left = frame.form.Min.x + 32 * s;
    frame.title_top = frame.form.Min.y + 28 * s;
    frame.fields_top = frame.title_top + 64 * s;
    // Follows LabelledField: the label's line, 8, the box of 48, then a gap of 24.
    frame.avatars_label = frame.fields_top + ui::LineHeight(kLabel) + 8 * s + 48 * s + 24 * s;
    frame.tiles_top = frame.avatars_label + ui::LineHeight(kLabel) + 12 * s;
    frame.colours_label = frame.tiles_top + 88 * s + 24 * s;

    // A disabled button reports no hover, and the message above the row names the delete button's
    // reason: the mouse over its rectangle is what counts.
    frame.row_top = frame.form.Max.y - (28 + 56) * s;
    // The label changes once deleting is armed, so the width below is measured from the label in
    // use and the button keeps its right edge.
    frame.delete_label = app.Text(delete_armed ? 359 : 358);
    const float delete_width = ui::HintButtonWidth(kDelete, frame.delete_label);
    // The offset of 6 centres the 44 high button in the row of 56.
    frame.delete_rect = ImRect(frame.form.Max.x - 32 * s - delete_width, frame.row_top + 6 * s,
                               frame.form.Max.x - 32 * s, frame.row_top + 6 * s + 44 * s);
    // The false turns off clipping to the current window's clip rectangle, so the bare rectangle
    // is tested.
    const bool over_delete =
        editing && ImGui::IsMouseHoveringRect(frame.delete_rect.Min, frame.delete_rect.Max, false);
    // Computed before the fields are drawn, so a letter typed in this frame reaches the counters,
    // the preview name and the Save button's state on the next one.
    frame.view = EditViewOf(edit_name, edit_motto, store.profiles.size(), over_delete, edit_message, app.texts());

    DrawEditPreview(app, frame);
    const bool entered = DrawEditFields(app, frame);
    DrawEditAvatars(app, frame);
    DrawEditColours(app, frame);
    // Comes last because it may change the page or delete the profile that `frame` points to;
    // nothing may read the frame after it.
    DrawEditButtons(app, frame, entered);
}

void ProfilesState::TakeEditPhoto(App& app) {
    PhotoPrompt(app);
    const std::optional<std::string> path = TakePhotoPath();
    if (!path) return;
    // The picture is loaded with a limit of 256. On failure an earlier photo and the avatar choice
    // stay as they were, and only the message changes.
    if (std::optional<Picture> picture = LoadPictureScaled(Utf8ToPath(*path), 256)) {
        // The old texture is released before its pointer is overwritten, or it would leak. The new
        // one is built from edit_photo, since `picture` has been moved from by then.
        if (edit_photo_texture) ReleaseTexture(edit_photo_texture);
        edit_photo = std::move(picture);
        edit_photo_texture =
            CreateTexture(edit_photo->pixels.data(), static_cast<int>(edit_photo->width),
                          static_cast<int>(edit_photo->height));
        // Picking a photo also selects it, with no further press on the tile.
        edit_avatar = -1;
        edit_message.clear();
    } else {
        edit_message = app.Text(322);
    }
}

void ProfilesState::DrawEditPreview(App& app, const EditFrame& frame) {
    const float s = ui::Scale();
    const ImRect& panel = frame.panel;
    const float preview_centre = panel.GetCenter().x;
    ui::DrawText(kPreviewLabel, ImVec2(panel.Min.x + 28 * s, panel.Min.y + 28 * s), ui::colour::kAccent,
                 ui::ToUpper(app.Text(499)));
    const float avatar_top = panel.Min.y + 74 * s;
    ui::DrawAvatar(ImVec2(preview_centre - 90 * s, avatar_top), 180, frame.avatar_key, frame.preview, edit_colour);
    const float name_top = avatar_top + 180 * s + 22 * s;
    const float room = panel.GetWidth() - 40 * s;
    CentredText(kPreviewName, preview_centre, name_top,
                frame.view.placeholder ? ui::colour::kTextMuted : ui::colour::kText,
                ui::Ellipsize(kPreviewName, ui::ToUpper(frame.view.preview_name), room));
    const float motto_top = name_top + ui::LineHeight(kPreviewName) - 4 * s;
    // An empty motto shows sample text only for a new profile; when editing, the preview stays
    // blank, as the saved profile would.
    const std::string motto = !edit_motto.empty() || frame.editing ? edit_motto : std::string(app.Text(501));
    CentredText(kPreviewMotto, preview_centre, motto_top, ui::colour::kTextSecondary,
                ui::Ellipsize(kPreviewMotto, motto, room));
    // A profile being edited shows the level worked out from its earned total; a new one has
    // earned nothing and shows 1.
    const std::string level = LevelText(app.texts(), frame.editing ? ProfileLevel(ProfileTotals().earned) : 1);
    const ImVec2 level_size = ui::MeasureText(kLevelChip, level);
    const float chip_top = motto_top + ui::LineHeight(kPreviewMotto) + 14 * s;
    // The chip is sized from its text, with 10 on each side and 4 above and below.
    const ImRect chip(preview_centre - level_size.x / 2 - 10 * s, chip_top, preview_centre + level_size.x / 2 + 10 * s,
                      chip_top + level_size.y + 8 * s);
    ui::FillRect(chip, ui::colour::kAccent, 4);
    CentredText(kLevelChip, preview_centre, chip_top + 4 * s, ui::colour::kInkOnAccent, level);
    CentredText(kPreviewNote, preview_centre, panel.Max.y - 28 * s - ui::LineHeight(kPreviewNote),
                ui::colour::kTextMuted, app.Text(357));
}

bool ProfilesState::DrawEditFields(App& app, const EditFrame& frame) {
    const float s = ui::Scale();
    const float left = frame.left;
    ui::DrawText(kFormTitle, ImVec2(left, frame.title_top), ui::colour::kText,
                 ui::ToUpper(app.Text(frame.editing ? 344 : 483)));
    // The form less its two margins of 32 and the gap of 20, halved: a form 796 wide gives two
    // fields of 356.
    const float field_width = (frame.form.GetWidth() - 64 * s - 20 * s) / 2;
    // The id must be the string given to LabelledField below, in the same window, or it names no
    // item.
    app.SetFirstItem(ImGui::GetID("##edit_name"));
    // A new profile starts with its name: the field takes the keyboard, so typing goes into it.
    if (edit_focus_name) ImGui::SetKeyboardFocusHere();
    LabelledField("##edit_name", left, frame.fields_top, field_width, app.Text(318), frame.view.name_counter,
                  edit_name, kNameLimit, app.Text(319));
    // IsItemActive asks about the last item submitted, so it must directly follow the name field.
    // The focus is requested each frame until the field is really active, because ImGui grants it
    // a frame later.
    if (ImGui::IsItemActive()) edit_focus_name = false;
    bool entered = ui::FieldEntered();
    LabelledField("##edit_motto", left + field_width + 20 * s, frame.fields_top, field_width, app.Text(502),
                  frame.view.motto_counter, edit_motto, kMottoLimit, app.Text(503));
    // Read after each field, so that Enter in either the name or the motto counts.
    entered = entered || ui::FieldEntered();
    return entered;
}

void ProfilesState::DrawEditAvatars(App& app, const EditFrame& frame) {
    const float s = ui::Scale();
    const float left = frame.left;
    ui::DrawText(kLabel, ImVec2(left, frame.avatars_label), ui::colour::kText, app.Text(320));
    const float tiles_top = frame.tiles_top;
    const TextureId preview = frame.preview;
    // Tiles of 88 at steps of 100. The first five are the built-in avatars, the sixth is the
    // photo, held as -1.
    for (std::size_t i = 0; i < 6; ++i) {
        const float x = left + static_cast<float>(i) * 100 * s;
        const ImRect tile(x, tiles_top, x + 88 * s, tiles_top + 88 * s);
        const ui::ItemFlags flags = ui::Interact("##edit_avatar" + std::to_string(i), tile, true);
        const ImRect inset(tile.Min.x + 8 * s, tile.Min.y + 8 * s, tile.Max.x - 8 * s, tile.Max.y - 8 * s);
        const ImVec2 centre = tile.GetCenter();
        if (i < 5) {
            ui::DrawSvg(AvatarBody(i), 100, inset, true);
        } else if (preview) {
            ui::DrawTexture(preview, inset, true);
        } else {
            ImGui::GetWindowDrawList()->AddCircleFilled(centre, 43 * s, 0x0affffff, 64);
            ui::DashedRect(tile, 0x40ffffff, 44, 4, 3);
            ui::DrawIcon(ui::Icon::kCamera, ImVec2(centre.x - 9 * s, centre.y - 22 * s), 18,
                         ui::colour::kTextSecondary, 2);
            CentredText(kPhotoCaption, centre.x, centre.y + 4 * s, ui::colour::kTextSecondary,
                        ui::Ellipsize(kPhotoCaption, app.Text(321), 78 * s));
        }
        const bool chosen = i == 5 ? edit_avatar == -1 : edit_avatar == static_cast<int>(i);
        ui::ChoiceRing(tile, flags, chosen, ui::colour::kAccent, kHoverRing);
        if (flags & ui::kItemPressed) {
            if (i < 5) {
                edit_avatar = static_cast<int>(i);
            } else if (preview && edit_avatar != -1) {
                edit_avatar = -1;
            } else {
                OpenPhotoDialog(app);
            }
        }
    }
}

void ProfilesState::DrawEditColours(App& app, const EditFrame& frame) {
    const float s = ui::Scale();
    const float left = frame.left;
    ui::DrawText(kLabel, ImVec2(left, frame.colours_label), ui::colour::kText, app.Text(504));
    const float swatches_top = frame.colours_label + ui::LineHeight(kLabel) + 12 * s;
    for (std::size_t i = 0; i < 6; ++i) {
        const float x = left + static_cast<float>(i) * 56 * s;
        const ImRect swatch(x, swatches_top, x + 48 * s, swatches_top + 48 * s);
        const ui::ItemFlags flags = ui::Interact("##edit_color" + std::to_string(i), swatch, true);
        ImGui::GetWindowDrawList()->AddCircleFilled(swatch.GetCenter(), 20 * s, ProfileColour(static_cast<int>(i)), 48);
        ui::ChoiceRing(swatch, flags, edit_colour == static_cast<int>(i), ui::colour::kText, kHoverRing);
        // Changes only the copy; the preview's ring shows it on the next frame.
        if (flags & ui::kItemPressed) edit_colour = static_cast<int>(i);
    }
}

// Draws the row first and gathers the presses, then performs at most one action, since an action
// may leave the page or remove the profile.
void ProfilesState::DrawEditButtons(App& app, const EditFrame& frame, bool entered) {
    const float s = ui::Scale();
    const float left = frame.left;
    const float row_top = frame.row_top;
    const EditView& view = frame.view;
    const std::string& message = view.message;
    if (!message.empty()) {
        ui::DrawText(kMessage, ImVec2(left, row_top - 12 * s - ui::LineHeight(kMessage)), ui::colour::kRed,
                     ui::Ellipsize(kMessage, message, frame.form.GetWidth() - 64 * s));
    }
    const std::string save_label = ui::ToUpper(app.Text(frame.editing ? 505 : 483));
    // Enter in a field saves, as the primary button does, when that button is enabled.
    const bool save = ((ui::HintButton("##save_profile", ImVec2(left, row_top), kSave, save_label, view.save_enabled) &
                        ui::kItemPressed) != 0) ||
                      (entered && view.save_enabled);
    // Each next position comes from the measured width before it, so longer translations push the
    // later items along.
    float after = left + ui::HintButtonWidth(kSave, save_label) + 14 * s;
    const bool cancel =
        ui::HintButton("##cancel_profile", ImVec2(after, row_top), kCancel, app.Text(235), true) & ui::kItemPressed;
    after += ui::HintButtonWidth(kCancel, app.Text(235)) + 14 * s;
    if (!view.save_enabled) {
        ui::DrawText(kSaveNote, ImVec2(after, row_top), ui::colour::kTextMuted, app.Text(506), 56 * s);
    }
    bool erase = false;
    // A new profile has nothing to delete, so the button is not submitted and `erase` stays false.
    if (frame.editing) {
        erase = ui::HintButton("##delete_profile", frame.delete_rect.Min, kDelete, frame.delete_label,
                               view.delete_enabled) &
                ui::kItemPressed;
    }

    // Cancel is tested first, so it wins should a save arrive in the same frame.
    if (cancel) {
        app.GoToPage(editor_opened_from, true);
    } else if (save && frame.editing) {
        SaveEditedProfile(app, *frame.profile, frame.preview);
    } else if (save) {
        CreateEditedProfile(app, frame);
    } else if (erase && !delete_armed) {
        // The first press only arms the button, which shows its other label from the next frame; a
        // second press deletes. StartVisit disarms it for a new visit.
        delete_armed = true;
    } else if (erase) {
        DeleteEditedProfile(app, *frame.profile);
    }
}

// `profile` is the store's own object, so the fields are set in place and then written by
// SaveProfile.
void ProfilesState::SaveEditedProfile(App& app, Profile& profile, TextureId preview) {
    profile.name = TrimmedField(edit_name, kNameLimit);
    profile.motto = TrimmedField(edit_motto, kMottoLimit);
    profile.color = edit_colour;
    bool written = false;
    // A PNG is written only when the photo is selected and was picked in this visit; a photo
    // stored earlier is left alone.
    if (edit_avatar < 0 && edit_photo) {
        written = SaveAvatarPng(profile.folder / "avatar.png", *edit_photo);
        // Drops the texture held for this profile, so that the old picture does not outlive the
        // file it came from. `preview` is only compared with null after this, never drawn.
        ReleaseAvatarTexture(profile.id);
    }
    profile.avatar = SavedAvatarText(edit_avatar, edit_photo.has_value(), written, preview != nullptr);
    if (store.SaveProfile(profile)) {
        // The picked photo is kept when saving fails, so another press on Save can write it again.
        edit_photo.reset();
        app.GoToPage(editor_opened_from, true);
    } else {
        edit_message = FillText(app.Text(325), {"profile.toml"});
        CutToWholeCharacters(edit_message, 255);
    }
}

void ProfilesState::CreateEditedProfile(App& app, const EditFrame& frame) {
    // A photo cannot be stored before the profile has a folder, so creation starts from a built-in
    // avatar. It becomes "photo" below only if the PNG was written; a failed write simply leaves
    // the built-in one.
    const std::string avatar = edit_avatar < 0 ? "fox" : std::string(frame.avatar_key);
    Profile* created = store.CreateProfile(frame.view.trimmed_name, avatar, edit_colour, kStoreWriter);
    if (!created) {
        edit_message = FillText(app.Text(325), {PathToUtf8(store.root)});
        CutToWholeCharacters(edit_message, 255);
        return;
    }
    // CreateProfile takes no motto, so it is set on the created profile, and the SaveProfile below
    // writes it together with the final avatar.
    created->motto = TrimmedField(edit_motto, kMottoLimit);
    if (edit_avatar < 0 && edit_photo &&
        SaveAvatarPng(created->folder / "avatar.png", *edit_photo)) {
        created->avatar = "photo";
    }
    store.SaveProfile(*created);
    Log("[profiles] created the profile %s", created->id.c_str());
    selected = created->id;
    edit_photo.reset();
    // The same steps, in the same order, as after the creation dialog: the game is registered with
    // the new profile before the installation's saves are checked, then achievements and games are
    // loaded again.
    RegisterThisGame(app);
    CheckInstallationMigration(app);
    app.achievements.Load(app);
    LoadProfileGames(app);
    app.GoToPage(kProfilesPage, true);
}

void ProfilesState::DeleteEditedProfile(App& app, const Profile& profile) {
    // Disarmed before the attempt, so a failed deletion takes two presses again.
    delete_armed = false;
    // Copied because `profile` refers to an object in the store, which the deletion may destroy
    // while the id is still needed for the log.
    const std::string id = profile.id;
    ReleaseAvatarTexture(id);
    if (store.DeleteProfile(id, kStoreWriter)) {
        Log("[profiles] deleted the profile %s", id.c_str());
        // Loaded again because the profile they belonged to is gone. On failure the page stays
        // open with a message instead.
        app.achievements.Load(app);
        LoadProfileGames(app);
        app.GoToPage(kProfilesPage, true);
    } else {
        edit_message = app.Text(361);
    }
}

}  // namespace launcher
