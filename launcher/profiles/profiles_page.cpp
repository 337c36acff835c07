// The Profiles page, "Who's playing?": one card per profile of the shared store and a card that
// starts a new one, in one centred row, and under it the buttons that act on the selected card. It
// writes nothing itself: switching, creating and editing go through the shared operations and the
// edit page.
#include <imgui.h>
#include <imgui_internal.h>

#include <string>

#include "launcher/profiles/avatars.h"
#include "launcher/profiles/profile_page_style.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/shell/app.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"

namespace launcher {
namespace {

using profile_style::CentredText;

// These colours go to ImGui's draw list, where the top byte is alpha by default, so the card is
// slightly see-through.
constexpr ui::Colour kCardFill = 0xed151212;
constexpr ui::Colour kCardOutline = 0x1affffff;

constexpr ui::TextStyle kHeading{ui::Font::kOswaldBold, 44, 0};
constexpr ui::TextStyle kSubheading{ui::Font::kSourceSansRegular, 16, 0};
constexpr ui::TextStyle kCardName{ui::Font::kOswaldBold, 24, 0};
constexpr ui::TextStyle kInfo{ui::Font::kSourceSansRegular, 14, 0};
constexpr ui::TextStyle kBadge{ui::Font::kSourceSansBold, 12, 0.08f};
constexpr ui::TextStyle kCreateTitle{ui::Font::kOswaldBold, 22, 0};
constexpr ui::TextStyle kCreateNote{ui::Font::kSourceSansRegular, 13, 0};
constexpr ui::TextStyle kFooter{ui::Font::kSourceSansRegular, 14, 0};

const ui::HintButtonStyle kPrimary{0, 'A', {ui::Font::kOswaldBold, 20, 0.05f}, 56, 28, 10, 26, 12};
const ui::HintButtonStyle kSecondary{1, 'Y', {ui::Font::kSourceSansSemiBold, 16, 0}, 56, 22, 10, 24, 10};

// The footer's line under the buttons, centred on `centre`.
void DrawProfilesFooter(App& app, const ImRect& content, float centre) {
    const float s = ui::Scale();
    const float line = ui::LineHeight(kFooter);
    // Anchored to the bottom of the content, not to the buttons, so the line stays 24 above the
    // edge whatever the cards' height.
    const float footer_top = content.Max.y - 24 * s - line;
    const float text_width = ui::MeasureText(kFooter, app.Text(337)).x;
    // The icon (16), its gap (8) and the text are centred as one unit; the text therefore starts
    // 24 after the icon's left edge.
    const float footer_left = centre - (16 * s + 8 * s + text_width) / 2;
    ui::DrawIcon(ui::Icon::kInfo, ImVec2(footer_left, footer_top + (line - 16 * s) / 2), 16, ui::colour::kTextMuted, 2);
    ui::DrawText(kFooter, ImVec2(footer_left + 24 * s, footer_top), ui::colour::kTextMuted, app.Text(337));
}

}  // namespace

// Where the Profiles page's cards and buttons go, computed once a frame.
struct ProfilesState::CardsFrame {
    // Held as a copy, so comparisons during the frame do not depend on a pointer into the store.
    std::string current_id;
    float centre = 0;
    CardRow row;
    float top = 0;     // of the cards
    float bottom = 0;  // of the cards
    float inner = 0;   // a card's room for its lines
    float buttons_top = 0;
};

// Drawing and input happen in one pass: cards first, then the buttons for whatever the cards left
// selected, then the shortcuts and the footer. A press on a card returns at once, because it may
// change the page or the current profile on which the rest of this frame's layout is based.
void ProfilesState::ProfilesPage(App& app, const ImRect& content) {
    const Profile* current = store.Current();
    if (!current) {
        app.GoToPage(kPlayPage, false);
        return;
    }
    // The selected id may be unset or belong to a profile that no longer exists. Falling back to
    // the current profile gives the cards and buttons something to act on.
    if (!store.Find(selected)) selected = current->id;
    CardsFrame frame;
    frame.current_id = current->id;
    const float s = ui::Scale();
    const float centre = (content.Min.x + content.Max.x) / 2;
    frame.centre = centre;

    const float title_top = content.Min.y + 36 * s;
    CentredText(kHeading, centre, title_top, ui::colour::kText, ui::ToUpper(app.Text(478)), 44 * s);
    const float subtitle_top = title_top + 44 * s + 10 * s;
    CentredText(kSubheading, centre, subtitle_top, ui::colour::kTextSecondary, app.Text(479));

    // The same scale must go to the row calculation and the drawing, since the row mixes screen
    // pixels (width, first_left) with logical ones (avatar).
    frame.row = ProfileCardRow(store.profiles.size(), store.newer_schema, content.GetWidth(), centre, s);
    frame.top = subtitle_top + ui::LineHeight(kSubheading) + 36 * s;
    frame.bottom = frame.top + 290 * s;
    // Leaves 12 at each side of the card; names, info lines and the create title are shortened to
    // this width.
    frame.inner = frame.row.width - 24 * s;
    frame.buttons_top = frame.bottom + 32 * s;
    bool card_focused = false;  // a card takes A and Enter itself
    for (std::size_t i = 0; i < store.profiles.size(); ++i) {
        const Profile& profile = store.profiles[i];
        const ui::ItemFlags flags = DrawProfileCard(app, frame, i);
        if (flags & ui::kItemFocused) card_focused = true;
        if (flags & ui::kItemPressed) {
            selected = profile.id;
            // Pressing the current profile's card opens its page, while pressing another card
            // switches to that profile.
            if (profile.id == frame.current_id) {
                view = 0;
                app.GoToPage(kProfilePage, true);
            } else {
                UseProfile(app, profile.id);
            }
            return;
        }
    }

    // ProfileCardRow reserves the extra slot under this same condition; if the two differed, the
    // create card would fall outside the centred row or leave a hole in it.
    if (!store.newer_schema) {
        const ui::ItemFlags flags = DrawCreateCard(app, frame);
        if (flags & ui::kItemFocused) card_focused = true;
        if (flags & ui::kItemPressed) {
            OpenNewProfile(app);
            return;
        }
    }

    // The buttons repeat what A and Y do on the focused card, so navigation passes them by.
    const Profile* selection = store.Find(selected);
    // Tells the shortcut code below whether this frame offers editing, so that kNorth works only
    // along with the edit button.
    bool edit_shown = false;
    // With no card focused (the page was reached with the mouse, the header's button keeps the
    // focus) A and Enter still do what the footer says: the primary button's action on the
    // selection. A focused card takes them itself.
    const bool confirm_unfocused =
        !card_focused && !ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId) && ui::HintPressed(ui::Hint::kConfirm);
    // The create card stays the chosen one while the pointer takes the focus away to press the
    // button that names it.
    if (store.newer_schema) create_focused = false;
    if (selection) {
        // Nothing may return between this call and EndNoNavigation, or the two would not pair up.
        // That is why create_pressed is carried out of the block and handled after it.
        ui::BeginNoNavigation();
        bool create_pressed = false;
        if (create_focused) {
            // With the create card chosen, editing is still offered if the last selected profile
            // is the current one.
            edit_shown = selection->id == frame.current_id;
            create_pressed = DrawCreateButtons(app, frame, edit_shown, confirm_unfocused);
        } else if (selection->id != frame.current_id) {
            DrawUseButton(app, frame, *selection, confirm_unfocused);
        } else {
            edit_shown = true;
            DrawSeeAndEditButtons(app, frame, confirm_unfocused);
        }
        ui::EndNoNavigation();
        if (create_pressed) {
            OpenNewProfile(app);
            return;
        }
    }
    // A button above may already have left this page; without this check a shortcut could start a
    // second action in the same frame.
    if (app.CurrentPage() != kProfilesPage) return;

    // Asked again because the buttons above may have opened a popup since the first check. An open
    // popup keeps the shortcuts for itself.
    const bool popup = ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId);
    if (!popup && !store.newer_schema) {
        // If both hints are pressed in one frame, editing wins. Creating does not depend on which
        // card is focused.
        if (edit_shown && ui::HintPressed(ui::Hint::kNorth)) {
            OpenProfileEdit(app);
        } else if (ui::HintPressed(ui::Hint::kWest)) {
            OpenNewProfile(app);
        }
    }

    DrawProfilesFooter(app, content, centre);
}

// Draws card `i` and returns its interaction flags; the caller acts on a press. The one lasting
// effect here is that selection follows focus, updated before the card is painted so that the
// outline appears in the same frame.
ui::ItemFlags ProfilesState::DrawProfileCard(App& app, const CardsFrame& frame, std::size_t i) {
    const float s = ui::Scale();
    const CardRow& row = frame.row;
    const Profile& profile = store.profiles[i];
    const bool is_current = profile.id == frame.current_id;
    // Each card starts one card width and a gap of 20 after the one before. At scale 1, with a
    // first_left of 40 and a width of 215, the second card starts at 275.
    const float left = row.first_left + static_cast<float>(i) * (row.width + 20 * s);
    const ImRect card(left, frame.top, left + row.width, frame.bottom);
    const float card_centre = card.GetCenter().x;
    // Every card uses the label "##card", so the profile's id on the stack is what tells them
    // apart. It also ties the focus to the profile and not to its place in the row.
    ImGui::PushID(profile.id.c_str());
    // Must be taken inside the same PushID scope as Interact, or it would not match the focused
    // item's id below.
    const ImGuiID card_id = ImGui::GetID("##card");
    // With a newer store, only the current profile's card stays enabled, so switching from here is
    // not offered.
    const ui::ItemFlags flags = ui::Interact("##card", card, !store.newer_schema || is_current);
    ImGui::PopID();
    if (ui::FocusedItem() == card_id) {
        selected = profile.id;
        // Focus on a profile card ends the create card's turn, and the buttons go back to this
        // profile.
        create_focused = false;
    }
    const bool is_selected = selected == profile.id;
    // The page's first item is the selected card, not the leftmost one.
    if (is_selected) app.SetFirstItem(card_id);
    const ui::Colour fill = is_selected ? ui::ScaleAlpha(ui::colour::kAccent, 0.14f) : kCardFill;
    ui::FillRect(card, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 16);
    ui::StrokeRect(card, kCardOutline, 16, 1);
    if (is_selected) {
        // The line is 3 thick and centred 4.5 outside the card, which leaves a gap of about 3. The
        // radius grows by the same 4.5 (16 to 20.5) so that the corners run parallel.
        ImGui::GetWindowDrawList()->AddRect(ImVec2(card.Min.x - 4.5f * s, card.Min.y - 4.5f * s),
                                            ImVec2(card.Max.x + 4.5f * s, card.Max.y + 4.5f * s),
                                            ui::colour::kAccent, 20.5f * s, 0, 3 * s);
    }
    const float avatar_top = card.Min.y + 24 * s;
    // DrawAvatar takes the size in logical pixels, while the position needs it multiplied by the
    // scale.
    ui::DrawAvatar(ImVec2(card_centre - row.avatar * s / 2, avatar_top), row.avatar, profile.avatar,
                   AvatarTexture(profile), profile.color);
    const float name_top = avatar_top + row.avatar * s + 14 * s;
    CentredText(kCardName, card_centre, name_top, ui::colour::kText,
                ui::Ellipsize(kCardName, ui::ToUpper(profile.name), frame.inner));
    // Only the current profile has live totals; the others use the score held in `gamerscore`. A
    // profile missing from it counts as 0 and therefore shows level 1.
    const auto known = gamerscore.find(profile.id);
    const std::uint32_t earned = is_current                  ? ProfileTotals().earned
                                 : known == gamerscore.end() ? 0
                                                             : known->second;
    const std::string info =
        LevelText(app.texts(), ProfileLevel(earned)) + " · " +
        ProfileStatusText(is_current, profile.last_used, app.texts(), app.language(), app.WallClock());
    CentredText(kInfo, card_centre, name_top + ui::LineHeight(kCardName) - 2 * s, ui::colour::kTextMuted,
                ui::Ellipsize(kInfo, info, frame.inner));
    const std::string badge = ui::ToUpper(app.Text(is_current ? 480 : 481));
    const float badge_width = ui::MeasureText(kBadge, badge).x + 20 * s;
    const float badge_height = ui::LineHeight(kBadge) + 6 * s;
    // Placed from the card's bottom edge upwards, so the badges line up across the row whatever
    // the avatar size.
    const ImRect box(card_centre - badge_width / 2, card.Max.y - 18 * s - badge_height, card_centre + badge_width / 2,
                     card.Max.y - 18 * s);
    ui::FillRect(box, is_current ? ui::colour::kAccent : 0x14ffffff, 4);
    ui::DrawText(kBadge, ImVec2(box.Min.x + 10 * s, box.Min.y), is_current ? ui::colour::kInkOnAccent
                                                                           : ui::colour::kTextSecondary,
                 badge, badge_height);
    // Drawn last so that the card's own fill and contents do not cover the ring.
    if (flags & ui::kItemFocused) ui::FocusRing(card, 16);
    return flags;
}

ui::ItemFlags ProfilesState::DrawCreateCard(App& app, const CardsFrame& frame) {
    const float s = ui::Scale();
    const CardRow& row = frame.row;
    // The slot after the last profile: with three profiles the index is 3. It exists only when the
    // store is not newer, which the caller checks.
    const float left = row.first_left + static_cast<float>(store.profiles.size()) * (row.width + 20 * s);
    const ImRect card(left, frame.top, left + row.width, frame.bottom);
    const float card_centre = card.GetCenter().x;
    const ui::ItemFlags flags = ui::Interact("##create", card, true);
    const ui::Colour fill = ui::ScaleAlpha(kCardFill, 0.86f);
    ui::FillRect(card, (flags & ui::kItemHovered) ? ui::Lighten(fill) : fill, 16);
    ui::DashedRect(card, 0x38ffffff, 16, 6, 4);
    // Height of the whole stack: disc, gap, title, gap and the 20 high hint line. Half of it above
    // the card's middle gives the disc's top, so the stack is centred vertically.
    const float column = row.avatar * s + 14 * s + ui::LineHeight(kCreateTitle) + 14 * s + 20 * s;
    const float disc_top = card.GetCenter().y - column / 2;
    const ImVec2 disc(card_centre, disc_top + row.avatar * s / 2);
    ImGui::GetWindowDrawList()->AddCircleFilled(disc, row.avatar * s / 2, 0x0fffffff, 64);
    // The icon is 40 wide, so starting 20 up and left of the disc's centre centres it.
    ui::DrawIcon(ui::Icon::kPlus, ImVec2(disc.x - 20 * s, disc.y - 20 * s), 40, ui::colour::kTextSecondary, 1.6f);
    const float title_top = disc_top + row.avatar * s + 14 * s;
    CentredText(kCreateTitle, card_centre, title_top, ui::colour::kTextSecondary,
                ui::Ellipsize(kCreateTitle, ui::ToUpper(app.Text(483)), frame.inner));
    const float pair_top = title_top + ui::LineHeight(kCreateTitle) + 14 * s;
    const float glyph = ui::HintGlyphWidth(ui::Hint::kWest, 20);
    const float note = ui::MeasureText(kCreateNote, app.Text(484)).x;
    // The button glyph, a gap of 6 and the note are centred as one unit.
    const float pair_left = card_centre - (glyph + 6 * s + note) / 2;
    ui::DrawHintGlyph(ui::Hint::kWest, ImVec2(pair_left, pair_top), 20, false);
    ui::DrawText(kCreateNote, ImVec2(pair_left + glyph + 6 * s, pair_top), ui::colour::kTextMuted, app.Text(484),
                 20 * s);
    if (flags & ui::kItemFocused) {
        ui::FocusRing(card, 16);
        // Only set here, not cleared when the focus leaves; DrawProfileCard clears it when a
        // profile card takes the focus.
        create_focused = true;
    }
    return flags;
}

// Reports a create press instead of acting on it, so that the caller can first end its
// no-navigation section. An edit press is handled here.
bool ProfilesState::DrawCreateButtons(App& app, const CardsFrame& frame, bool edit_shown, bool confirm_unfocused) {
    const float s = ui::Scale();
    // The big button follows the focus: on the create card it creates, as A there does.
    const std::string create = ui::ToUpper(app.Text(483));
    const float create_width = ui::HintButtonWidth(kPrimary, create);
    // Zero without the edit button, which leaves the create button centred alone.
    const float edit_width = edit_shown ? 14 * s + ui::HintButtonWidth(kSecondary, app.Text(344)) : 0;
    const float left = frame.centre - (create_width + edit_width) / 2;
    // The button must stay on the left of ||: with confirm_unfocused first, a true value would
    // skip the call and the button would not be drawn that frame.
    const bool create_pressed =
        (ui::HintButton("##create_button", ImVec2(left, frame.buttons_top), kPrimary, create, true) &
         ui::kItemPressed) ||
        confirm_unfocused;
    // edit_shown comes first for the opposite reason: when it is false, the button must not be
    // drawn at all.
    if (edit_shown && (ui::HintButton("##edit", ImVec2(left + create_width + 14 * s, frame.buttons_top), kSecondary,
                                      app.Text(344), true) &
                       ui::kItemPressed)) {
        OpenProfileEdit(app);
    }
    return create_pressed;
}

void ProfilesState::DrawUseButton(App& app, const CardsFrame& frame, const Profile& selection,
                                  bool confirm_unfocused) {
    std::string label = FillText(app.Text(485), {selection.name});
    // Bounds the label at 127 bytes, whatever the length of the profile's name, before its width
    // is measured.
    CutToWholeCharacters(label, 127);
    label = ui::ToUpper(label);
    const float width = ui::HintButtonWidth(kPrimary, label);
    // `selection` refers to an element of the store, which switching profiles may change, so the
    // id is copied before the call.
    const std::string id = selection.id;
    // The button is evaluated before confirm_unfocused so that it is drawn in every case, as in
    // DrawCreateButtons.
    if ((ui::HintButton("##use", ImVec2(frame.centre - width / 2, frame.buttons_top), kPrimary, label, true) &
         ui::kItemPressed) ||
        confirm_unfocused) {
        UseProfile(app, id);
    }
}

void ProfilesState::DrawSeeAndEditButtons(App& app, const CardsFrame& frame, bool confirm_unfocused) {
    const float s = ui::Scale();
    const std::string see = ui::ToUpper(app.Text(335));
    const float see_width = ui::HintButtonWidth(kPrimary, see);
    const float edit_width = ui::HintButtonWidth(kSecondary, app.Text(344));
    const float left = frame.centre - (see_width + 14 * s + edit_width) / 2;
    const bool see_pressed =
        (ui::HintButton("##see", ImVec2(left, frame.buttons_top), kPrimary, see, true) & ui::kItemPressed) ||
        confirm_unfocused;
    // With a newer store the button is still drawn, keeping the layout, but disabled; ProfilesPage
    // blocks the matching shortcut under the same condition.
    const bool edit_pressed = ui::HintButton("##edit", ImVec2(left + see_width + 14 * s, frame.buttons_top),
                                             kSecondary, app.Text(344), !store.newer_schema) &
                              ui::kItemPressed;
    // Both buttons have been drawn by now, so acting cannot leave one out of the frame. If both
    // count as pressed, opening the profile wins.
    if (see_pressed) {
        view = 0;
        app.GoToPage(kProfilePage, true);
    } else if (edit_pressed) {
        OpenProfileEdit(app);
    }
}

}  // namespace launcher
