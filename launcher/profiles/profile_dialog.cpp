// The "##profiles" dialog over the dimmed launcher: the form that creates a profile (the first, at
// start) and the question of which saves to keep when this installation and the profile both hold
// some.
#include <SDL2/SDL_scancode.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/profile_operations.h"
#include "launcher/shell/app.h"
#include "launcher/shell/log.h"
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
// ImGui's default packing puts red in the lowest byte and alpha in the highest, so this value
// reads as red f0, green 7b, blue 6b, fully opaque. Swapping the bytes to RGB order would turn the
// error text blue.
constexpr ui::Colour kError = 0xff6b7bf0;
// Counted in characters, not bytes: the counter compares it with Utf8Length, and the text field
// takes it as its limit.
constexpr std::size_t kNameCharacters = 15;
constexpr float kPadding = 28;

const ui::TextStyle kLabel{ui::Font::kSourceSansSemiBold, 14, 0};
constexpr ui::TextStyle kFormTitle{ui::Font::kOswaldBold, 30, 0};
constexpr ui::TextStyle kFormSubtitle{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kFormError{ui::Font::kSourceSansMedium, 13, 0};
constexpr ui::TextStyle kCounterText{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kPhotoCaptionText{ui::Font::kSourceSansSemiBold, 11, 0};

// A rectangle of logical sizes at a pixel position.
ImRect Box(ImVec2 at, float width, float height) {
    // Only the sizes are scaled; `at` must already be in pixels. At a scale of 1.5, a 544 by 48
    // box becomes 816 by 72 pixels.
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
    // Both cards reserve 46 for their button row in their height sums, so a change here must be
    // made there too.
    style.height = 46;
    return style;
}

// One round choice of a row, registered as `<prefix><i>`.
ui::ItemFlags RegisterChoice(const char* prefix, std::size_t i, const ImRect& rect) {
    // The index makes each id distinct, as in "##avatar0" to "##avatar5"; ImGui would treat two
    // choices with one id as the same item.
    return ui::Interact(prefix + std::to_string(i), rect, true);
}

}  // namespace

void ProfilesState::ProfilesDialog(App& app, ImVec2 size) {
    // Polled before the early return, so it also runs on frames with no dialog; the profile edit
    // page opens the photo dialog too.
    PollPhotoDialog(app);
    if (dialog == 0) return;
    // popup_opened stays false until the popup has been drawn once with a dialog still set. The
    // forms below read it as "this is the first frame" and place the keyboard focus then.
    if (!popup_opened) ImGui::OpenPopup("##profiles");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->Pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    // ImGui's own modal dimming is made transparent because the window paints its dim layer itself
    // a few lines below. Leaving both on would darken the launcher twice.
    ImGui::PushStyleColor(ImGuiCol_ModalWindowDimBg, IM_COL32(0, 0, 0, 0));
    const bool open = ImGui::BeginPopupModal(
        "##profiles", nullptr,
        ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
            ImGuiWindowFlags_NoSavedSettings);
    // The style is popped before the test of `open`, so the stacks balance on both paths. EndPopup
    // may be called only when BeginPopupModal returned true, hence the bare return.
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
        // Drawn inside the popup with the creation form. The edit page draws the same prompt
        // itself, through TakeEditPhoto, when the creation dialog is not the one showing.
        PhotoPrompt(app);
    }
    // Read again because the form or the question may have set it to 0 while drawing. Resetting
    // popup_opened makes the next dialog call OpenPopup and take its first-frame focus again. If
    // another mode was set meanwhile, the popup stays open and shows that mode on the next frame.
    if (dialog == 0) {
        popup_opened = false;
        ImGui::CloseCurrentPopup();
    } else {
        popup_opened = true;
    }
    ImGui::EndPopup();
}

// Where the creation form's rows go: its card and column, and the sizes the rows share.
struct ProfilesState::CreationLayout {
    ImRect whole;  // the card
    float left = 0;     // the column's left
    float content = 0;  // the column's width
    float label = 0;    // a label's line
    std::string title;
    float title_height = 0;
    float header = 0;  // the avatar beside the title and the subtitle
    bool error = false;  // the form has a line to say why it failed
};

// Works in two passes: it first measures the texts to get the card's height and centre it, then
// draws the rows from top to bottom. Each row function receives `y` by reference, draws at it and
// moves it past itself and its gap, so the calls must stay in this order.
void ProfilesState::ProfileCreationForm(App& app, ImVec2 size) {
    const float s = ui::Scale();
    CreationLayout layout;
    const float pad = kPadding * s;
    // The card's 600 less the 28 of padding on both sides.
    layout.content = 544 * s;
    layout.title = ui::ToUpper(app.Text(315));
    layout.title_height = ui::LineHeight(kFormTitle);
    // The final false asks for the height without drawing, which is why the position can be (0,
    // 0). The width of 452 is the column's 544 less 92 for the avatar and its gap;
    // DrawCreationHeader must use the same width, font and line spacing.
    const float subtitle_height =
        ui::DrawWrappedText(kFormSubtitle, ImVec2(0, 0), 452 * s, 1.5f, kBody, app.Text(317), false);
    layout.header = std::max(72 * s, layout.title_height + 6 * s + subtitle_height);
    // Fixed before anything is drawn, so height and rows agree within a frame. A failure raised by
    // the button below shows on the next frame, on a card already made taller for it.
    layout.error = !form_error.empty();
    const float label = ui::LineHeight(kLabel);
    layout.label = label;
    // Repeats the steps the row functions add to `y`: header, name, avatars, colours, the optional
    // error, then the button. Apart from the texts' own heights and the error, the fixed parts add
    // up to 392 logical units. A row whose size or gap changes must change here as well, or the
    // button leaves the bottom padding.
    const float height = pad + layout.header + 24 * s + label + 8 * s + 48 * s + 22 * s + label + 10 * s + 76 * s +
                         22 * s + label + 10 * s + 44 * s + 26 * s +
                         (layout.error ? ui::LineHeight(kFormError) + 12 * s : 0) + 46 * s + pad;
    const ImVec2 origin = ImGui::GetWindowPos();
    // Adding 0.5 before the floor rounds to the nearest whole pixel, which keeps the edges sharp:
    // at scale 1 in a window 1281 wide, 340.5 becomes 341. Only Min of this rectangle is used.
    const ImRect card(std::floor(origin.x + (size.x - 600 * s) / 2 + 0.5f),
                      std::floor(origin.y + (size.y - height) / 2 + 0.5f), 0, 0);
    layout.whole = ImRect(card.Min, ImVec2(card.Min.x + 600 * s, card.Min.y + height));
    DrawCard(layout.whole);
    layout.left = layout.whole.Min.x + pad;
    float y = layout.whole.Min.y + pad;

    DrawCreationHeader(app, layout, y);
    const bool entered = DrawCreationName(app, layout, y);
    const bool avatar_focused = DrawCreationAvatars(app, layout, y);
    const bool colour_focused = DrawCreationColours(app, layout, y);
    form_choice_focused = avatar_focused || colour_focused;

    if (layout.error) {
        ui::DrawText(kFormError, ImVec2(layout.left, y), kError, ui::Ellipsize(kFormError, form_error, layout.content));
        y += ui::LineHeight(kFormError) + 12 * s;
    }
    // Back leaves the form only once a save has failed, so a player whose disk refuses the profile
    // is not held here. The return comes before the button, so the same frame cannot also create a
    // profile.
    if (form_save_failed && ui::HintPressed(ui::Hint::kBack)) {
        Log("[profiles] the profile form was left without a profile");
        dialog = 0;
        SetAvatarPhoto(std::nullopt);
        return;
    }
    // A name made only of spaces trims to nothing, which disables the button and ignores Enter.
    // The trimmed local hides the member of the same name, and it is what gets stored.
    const std::string name = Trim(this->name);
    const ui::ButtonStyle button = FormButton(name.empty() ? 4 : 0);
    const float width = ui::ButtonWidth(button, app.Text(324));
    // Enter in the name field creates the profile, as the button does once a name is written.
    if (ui::Button("##create_profile", ImVec2(layout.whole.Max.x - pad - width, y), button, app.Text(324),
                   !name.empty()) ||
        (entered && !name.empty())) {
        CreateProfileFromForm(app, name);
    }
}

void ProfilesState::DrawCreationHeader(App& app, const CreationLayout& layout, float& y) {
    const float s = ui::Scale();
    const float left = layout.left;
    // The sign is tested before the cast: -1 stands for the photo and would become a huge index as
    // a size_t.
    const std::string_view chosen =
        avatar_choice < 0 ? std::string_view("photo") : BuiltinAvatars[static_cast<std::size_t>(avatar_choice)];
    ui::DrawAvatar(ImVec2(left, y), 72, chosen, photo_texture, colour_choice);
    ui::DrawText(kFormTitle, ImVec2(left + 92 * s, y), kTitle, layout.title);
    ui::DrawWrappedText(kFormSubtitle, ImVec2(left + 92 * s, y + layout.title_height + 6 * s), 452 * s, 1.5f, kBody,
                        app.Text(317));
    y += layout.header + 24 * s;
}

bool ProfilesState::DrawCreationName(App& app, const CreationLayout& layout, float& y) {
    const float s = ui::Scale();
    const float left = layout.left;
    const float label = layout.label;
    ui::DrawText(kLabel, ImVec2(left, y), kTitle, app.Text(318));
    // The text as typed is counted, outer spaces included, though they are trimmed on creation. A
    // name of four letters, one of them accented, shows 4/15 even though it takes more than four
    // bytes.
    const std::string counter = std::to_string(Utf8Length(name)) + "/" + std::to_string(kNameCharacters);
    ui::DrawText(kCounterText, ImVec2(left + layout.content - ui::MeasureText(kCounterText, counter).x, y), kCounter,
                 counter, label);
    y += label + 8 * s;
    // ImGui gives the focus to the next widget submitted, so this must stay directly before the
    // text field. Doing it on later frames would pull the focus back from the other rows.
    if (!popup_opened) ImGui::SetKeyboardFocusHere();
    ui::TextField("##profile_name", Box(ImVec2(left, y), 544, 48), name, kNameCharacters, app.Text(319));
    // Enter creates the profile from the name field, and wherever no ring shows (a choice clicked with
    // the mouse); on a choice with the keyboard's ring it picks that choice.
    const bool entered = ui::FieldEntered() ||
                         (popup_opened && !ImGui::GetIO().WantTextInput && !ui::NavigationCursorVisible() &&
                          (ui::KeyPressed(SDL_SCANCODE_RETURN) || ui::KeyPressed(SDL_SCANCODE_KP_ENTER)));
    y += 48 * s + 22 * s;
    // On the first frame popup_opened is still false, so the Enter that arrives while the dialog
    // opens does not count by way of the raw key test.
    return entered;
}

bool ProfilesState::DrawCreationAvatars(App& app, const CreationLayout& layout, float& y) {
    const float s = ui::Scale();
    const float left = layout.left;
    bool choice_focused = false;
    ui::DrawText(kLabel, ImVec2(left, y), kTitle, app.Text(320));
    y += layout.label + 10 * s;
    // Cells are 76 wide at steps of 86, so the sixth ends at 5 * 86 + 76 = 506, inside the
    // column's 544.
    for (std::size_t i = 0; i < 6; ++i) {
        const ImRect cell = Box(ImVec2(left + static_cast<float>(i) * 86 * s, y), 76, 76);
        const ui::ItemFlags flags = RegisterChoice("##avatar", i, cell);
        choice_focused = choice_focused || (flags & ui::kItemFocused);
        // The sixth cell is the photo, held as -1 rather than 5; the others are held as their
        // index in BuiltinAvatars.
        const bool selected = i == 5 ? avatar_choice == -1 : avatar_choice == static_cast<int>(i);
        const ImVec2 centre = cell.GetCenter();
        // The inset of 6 on each side leaves room for the ring around the picture.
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
            const std::string text = ui::Ellipsize(kPhotoCaptionText, app.Text(321), 68 * s);
            ui::DrawText(kPhotoCaptionText,
                         ImVec2(centre.x - ui::MeasureText(kPhotoCaptionText, text).x / 2, centre.y + 6 * s),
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
    return choice_focused;
}

bool ProfilesState::DrawCreationColours(App& app, const CreationLayout& layout, float& y) {
    const float s = ui::Scale();
    const float left = layout.left;
    bool choice_focused = false;
    ui::DrawText(kLabel, ImVec2(left, y), kTitle, app.Text(323));
    y += layout.label + 10 * s;
    for (std::size_t i = 0; i < 6; ++i) {
        const ImRect swatch = Box(ImVec2(left + static_cast<float>(i) * 54 * s, y), 44, 44);
        const ui::ItemFlags flags = RegisterChoice("##color", i, swatch);
        choice_focused = choice_focused || (flags & ui::kItemFocused);
        ImGui::GetWindowDrawList()->AddCircleFilled(swatch.GetCenter(), 17 * s, ProfileColour(static_cast<int>(i)), 48);
        ui::ChoiceRing(swatch, flags, colour_choice == static_cast<int>(i), kTitle, kHoverRing);
        if (flags & ui::kItemPressed) colour_choice = static_cast<int>(i);
    }
    y += 44 * s + 26 * s;
    return choice_focused;
}

// The caller passes a trimmed name that is not empty. On failure the dialog and all its fields
// stay as they were, so the player can try again.
void ProfilesState::CreateProfileFromForm(App& app, const std::string& trimmed_name) {
    const std::string avatar =
        avatar_choice < 0 ? "photo" : std::string(BuiltinAvatars[static_cast<std::size_t>(avatar_choice)]);
    Profile* created = store.CreateProfile(trimmed_name, avatar, colour_choice, kStoreWriter);
    if (!created) {
        // The folder and the system's reason: a path alone leaves the player guessing.
        std::string where = PathToUtf8(store.root);
        if (const std::string reason = platform::FolderWriteRefusal(store.root); !reason.empty()) {
            where += " (" + reason + ")";
        }
        form_error = FillText(app.Text(325), {where});
        CutToWholeCharacters(form_error, 255);
        // Opens the way out through Back in ProfileCreationForm.
        form_save_failed = true;
        Log("[profiles] the new profile could not be saved: %s", where.c_str());
        return;
    }
    // The picture needs the new profile's folder, so it is written after the store has created the
    // profile. If that write fails, the profile is switched to a built-in avatar and saved a
    // second time, so that its record does not name a picture that was not written.
    if (avatar == "photo" && photo && !SaveAvatarPng(created->folder / "avatar.png", *photo)) {
        created->avatar = "fox";
        store.SaveProfile(*created);
    }
    Log("[profiles] created the profile %s", created->id.c_str());
    // Cleared before the calls below, so that a dialog mode set by one of them would stay in
    // force. The photo is dropped only here because the PNG above was written from it.
    dialog = 0;
    SetAvatarPhoto(std::nullopt);
    RegisterThisGame(app);
    CheckInstallationMigration(app);
    app.achievements.Load(app);
    LoadProfileGames(app);
}

void ProfilesState::KeepSavesQuestion(App& app, ImVec2 size) {
    const float s = ui::Scale();
    const float pad = kPadding * s;
    const float content = 504 * s;
    const ui::TextStyle title_style{ui::Font::kOswaldBold, 28, 0};
    const ui::TextStyle body_style{ui::Font::kSourceSansRegular, 15, 0};
    std::string title = FillText(app.Text(326), {"Stagefire"});
    CutToWholeCharacters(title, 255);
    // Capitals are usually wider, so the title must be in its final case before it is measured, or
    // the wrapped lines could outgrow the height reserved for them.
    title = ui::ToUpper(title);
    const float title_height = ui::DrawWrappedText(title_style, ImVec2(0, 0), content, 1.15f, kTitle, title, false);
    const float body_height = ui::DrawWrappedText(body_style, ImVec2(0, 0), content, 1.5f, kBody, app.Text(327), false);
    // The same steps that `y` takes below, with 46 for the buttons. Both texts are drawn again
    // with the width and spacing they were measured with.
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
    // The buttons are placed from the right edge inwards, so the second one's position depends on
    // the first one's measured width.
    const float keep_profile_x = card.Max.x - pad - ui::ButtonWidth(primary, app.Text(329));
    const float keep_installation_x = keep_profile_x - 10 * s - ui::ButtonWidth(secondary, app.Text(328));
    // The first-frame focus goes to keeping the profile's saves. The id is computed in this
    // popup's window, where the button of the same name is submitted.
    if (!popup_opened) ui::RequestFocus(ImGui::GetID("##keep_profile"), false);
    const bool installation =
        ui::Button("##keep_installation", ImVec2(keep_installation_x, y), secondary, app.Text(328), true);
    const bool profile = ui::Button("##keep_profile", ImVec2(keep_profile_x, y), primary, app.Text(329), true);
    // Without a press the question stays; Back is not read here. RunMigration receives true for
    // the profile's saves and false for the installation's.
    if (installation || profile) {
        dialog = 0;
        RunMigration(app, profile);
    }
}

}  // namespace launcher
