/*
 * Runs the launcher's single window. The constructor chooses between the set-up screens and the
 * normal pages, HandleEvent notes which input device is in use, and Frame draws. Frame first takes
 * in the results of background work, then draws the set-up, the pipeline preparation or the
 * current page, and only after a page handles navigation, keys and focus, since these need the
 * items that page registered. Play and close requests are left in pending_ instead of being
 * carried out here.
 */
#include "launcher/shell/app.h"

#include <SDL2/SDL_scancode.h>

#include <array>
#include <chrono>
#include <ctime>
#include <utility>

#include "launcher/options/save_words.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/setup/data_root.h"
#include "launcher/shell/command_line.h"
#include "launcher/shell/gamepads.h"
#include "launcher/shell/log.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"
#include "platform/process_info.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {
namespace {

constexpr std::array<std::string_view, 12> kPageNames = {
    "Play", "DLC", "Achievements", "Controls", "Settings: Video", "Settings: Graphics", "Settings: Game",
    "Updates", "Profiles", "Profile", "Profile: a game", "Profile: edit"};

constexpr int kStickThreshold = 16000;
constexpr int kFocusWaitFrames = 30;

}  // namespace

std::string_view PageName(Page page) {
    // The names are indexed by the page's value, so their order must match the enumeration; a
    // value outside the table gives "?".
    return page >= 0 && page < static_cast<Page>(kPageNames.size()) ? kPageNames[page] : "?";
}

AppEnvironment ProcessEnvironment() {
    AppEnvironment environment;
    environment.arguments = platform::ProcessArguments();
    environment.built_in_release_url = DefaultReleaseListUrl();
    environment.wall_clock_seconds = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    return environment;
}

App::App(Options options, LanguageCode language, AppEnvironment environment)
    : options_(std::move(options)),
      saving_(options_),
      texts_(&Texts(language)),
      language_(language),
      wall_clock_seconds_(std::move(environment.wall_clock_seconds)) {
    // An environment given without a clock gets the system's, so the member can be called without
    // a test.
    if (!wall_clock_seconds_) wall_clock_seconds_ = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    if (environment.achievement_bodies) achievements.bodies = std::move(*environment.achievement_bodies);
    if (environment.interrupt_time) profiles.interrupt_time = std::move(environment.interrupt_time);
    if (environment.free_disk_space) setup.free_disk_space = std::move(environment.free_disk_space);
    install_folder_ = options_.path.parent_path();
    if (const std::filesystem::path report = LastRunCrashReport(); !report.empty()) {
        play.crash_notice = FillText(ExtraTexts(language)[kExtraLastRunCrashed], {ToUtf8(report)});
    }
    play.options_notice = DamagedOptionsNotice(options_, language);
    const std::vector<std::string>& arguments = environment.arguments;
    // Missing game files force the set-up whatever the flag says; with the files in place, only
    // the flag brings it up.
    setup_mode_ = GameFilesReady(install_folder_, arguments) ? HasFlag(arguments, "--launcher_first_run") : true;
    // In set-up mode no profile is chosen here; Frame does it on the first normal frame once
    // set-up has ended.
    if (!setup_mode_) {
        profiles.ChooseProfileAtStart(*this);
        profile_chosen_at_start_ = true;
        achievements.Load(*this);
    }
    updates.release_url = CommandLineValueOf(arguments, "--launcher_update_url=");
    // An address from the command line wins over the built-in one. If both are empty, no check is
    // made at start.
    if (updates.release_url.empty()) updates.release_url = environment.built_in_release_url;
    updates.updated_from = CommandLineValueOf(arguments, "--launcher_updated_from=");
    updates.CleanLeftovers(*this);
    if (!setup_mode_ && options_.values.launcher_check_updates && !updates.release_url.empty()) updates.CheckNow();
    focus_.request = true;
    steady_clock_ns = [] {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    };
}

App::~App() = default;

void App::CancelAssignment() { ResetAssignment(controls); }

void App::ApplyFamily(int gamepad_type) {
    const ui::FamilyChoice choice = ui::FamilyOfGamepadType(gamepad_type);
    input_.family = choice.family;
    input_.view_label = std::string(choice.view_label);
}

bool App::HandleEvent(const sdl3::Event& event) {
    switch (event.type) {
        case sdl3::kEventKeyDown:
        case sdl3::kEventMouseButtonDown:
        case sdl3::kEventMouseWheel:
            input_.gamepad_drives_ui = false;
            input_.family = ui::ControllerFamily::kKeyboard;
            // Once latched, the family follows the player's input, and Frame no longer derives it
            // from the connected gamepads. Mere mouse motion does not latch it.
            input_.family_latched = true;
            break;
        case sdl3::kEventMouseMotion: input_.gamepad_drives_ui = false; break;
        case sdl3::kEventGamepadAxisMotion: {
            // One key per gamepad and axis: axis 1 of gamepad 2 is 513.
            const int key = static_cast<int>(event.which) * 256 + event.axis;
            const bool beyond = event.axis_value > kStickThreshold || event.axis_value < -kStickThreshold;
            const auto seen = input_.stick_beyond.find(key);
            // An axis's first event only records its position, so a stick already held over cannot
            // take control. A reading of 0 and then 17000 counts as an edge; a first reading of
            // 17000 does not.
            const bool edge = seen != input_.stick_beyond.end() && !seen->second && beyond;
            input_.stick_beyond[key] = beyond;
            // A stick counts only on the gamepad that already drives the interface; switching to
            // another one takes a button press.
            if (edge && Gamepads::IsUiGamepad(event.which)) {
                input_.gamepad_drives_ui = true;
                ApplyFamily(sdl3::GamepadTypeForID(event.which));
                input_.family_latched = true;
            }
            break;
        }
        case sdl3::kEventGamepadButtonDown:
            Gamepads::SetUiGamepad(event.which);
            // Asked again after the call above, so the button labels change only if this gamepad
            // really became the interface's.
            if (Gamepads::IsUiGamepad(event.which)) {
                input_.gamepad_drives_ui = true;
                ApplyFamily(sdl3::GamepadTypeForID(event.which));
                input_.family_latched = true;
            }
            break;
        case sdl3::kEventDropFile:
            if (setup_mode_ && setup.step == 1 && !event.text.empty()) setup.StartIsoCheck(event.text);
            if (!setup_mode_ && page_ == kDlcPage && !event.text.empty()) dlc.SetFolder(*this, event.text);
            // A drop is consumed even when the current screen has no use for it.
            return true;
        default: break;
    }
    // Key capture goes first; an event it takes never reaches the gamepad assignment.
    if (controls.HandleKeyCaptureEvent(*this, event)) return true;
    return controls.HandleAssignmentEvent(*this, event);
}

void App::GoToPage(Page page, bool focus) {
    // An assignment or a value being changed belongs to the page being left, so both end before
    // the switch.
    CancelAssignment();
    focus_.value_changing = false;
    if (page_ == kPlayPage && page != kPlayPage) play.Leave();
    page_ = page;
    if (focus) {
        focus_.request = true;
        focus_.wait = 0;
    }
}

void App::SetLanguage(LanguageCode code) {
    language_ = code;
    texts_ = &Texts(code);
    if (achievements.task.Pending()) {
        // The running read was started with the old language. It is marked for repeating, not
        // joined by a second one.
        achievements.read_again = true;
    } else if (achievements.requested) {
        achievements.Load(*this);
    }
    // The games' texts are in the language too.
    if (profiles.store.Current()) profiles.LoadProfileGames(*this);
}

void App::Frame(int width, int height) {
    const ImVec2 size(static_cast<float>(width), static_cast<float>(height));
    const Page page_at_start = page_;
    // The library's own window switcher (holding the west face button) never opens.
    ImGui::GetCurrentContext()->NavWindowingTarget = nullptr;

    // Until some input latches a family, the labels follow the first connected gamepad, so
    // plugging one in or out changes them.
    if (!input_.family_latched) {
        const std::vector<sdl3::JoystickID> pads = sdl3::GetGamepads();
        if (pads.empty()) {
            input_.family = ui::ControllerFamily::kKeyboard;
        } else {
            ApplyFamily(sdl3::GamepadTypeForID(pads.front()));
        }
    }
    ui::SetControllerFamily(input_.family, input_.view_label);

    // Finished work is taken in before anything is drawn, so this frame already shows it. This
    // happens during set-up and preparation too.
    achievements.Poll(*this);
    profiles.ApplyProfileGames(*this);
    updates.Apply(*this);
    dlc.Poll(*this);

    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->Pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Begin has already used the three values. Popping them here keeps them from the contents and
    // balances the stack before the early returns below, each of which must also call End.
    ImGui::PopStyleVar(3);
    if (setup_mode_) {
        setup.Draw(*this, size);
        ImGui::End();
        return;
    }
    if (pipelines.preparing) {
        pipelines.Draw(*this, size);
        ImGui::End();
        return;
    }
    if (!profile_chosen_at_start_) {
        profile_chosen_at_start_ = true;
        profiles.ChooseProfileAtStart(*this);
    }
    DrawBackground(size, page_ == kPlayPage ? 0.0f : 0.9f);
    const float s = ui::Scale();
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    // The page lies between a header of 72 units and a footer of 52, both rounded to whole pixels:
    // at a scale of 1.1 they take 79 and 57.
    const ImRect content(origin.x, origin.y + std::floor(72 * s + 0.5f), origin.x + size.x,
                         origin.y + size.y - std::floor(52 * s + 0.5f));
    // Cleared every frame, because the items belong to whichever page is drawn now. A page may
    // name its own first item; otherwise the scan's result is used.
    focus_.first_item = 0;
    focus_.back_target = 0;
    ui::BeginFocusScan();
    switch (page_) {
        case kPlayPage: play.Draw(*this, content); break;
        case kDlcPage: dlc.Draw(*this, content); break;
        case kAchievementsPage: achievements.Draw(*this, content); break;
        case kControlsPage: controls.ControlsPage(*this, content); break;
        case kVideoPage:
        case kGraphicsPage:
        case kGamePage: settings.Draw(*this, content); break;
        case kUpdatesPage: updates.Draw(*this, content); break;
        case kProfilesPage: profiles.ProfilesPage(*this, content); break;
        case kProfilePage: profiles.ProfilePage(*this, content); break;
        case kProfileGamePage: profiles.ProfileGamePage(*this, content); break;
        case kProfileEditPage: profiles.ProfileEditPage(*this, content); break;
        default: break;
    }
    // If nothing updated the meter during this frame, the page showing it is gone and the
    // microphone is released from metering.
    if (controls.meter.updated_frame != ImGui::GetFrameCount()) controls.StopMicrophoneMeter();
    const ImGuiID scanned = ui::EndFocusScan();
    if (focus_.first_item == 0) focus_.first_item = scanned;
    DrawChrome(size);
    ApplyEdgeNavigation();
    const bool popup = ImGui::GetTopMostPopupModal() != nullptr || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    // Last frame's popup counts as well, so the key press that closed it does not also act on the
    // page beneath.
    ApplyGlobalKeys(popup || focus_.popup_last_frame);
    focus_.popup_last_frame = popup;
    ServePageFocus(page_at_start);
    ImGui::End();
    profiles.ProfilesDialog(*this, size);
    // A Play request does not outlive the opening of a profile dialog; the player has to ask again
    // afterwards.
    if (profiles.dialog != 0 && pending_ == PendingAction::kPlay) pending_ = PendingAction::kNone;
    if (game.running) DrawStartingScreen(size, Text(293));
}

void App::ApplyEdgeNavigation() {
    // Only moves for which the library found no target are handled, so ordinary navigation within
    // the page is untouched.
    if (!ui::NavigationMoveFoundNothing()) return;
    const ImGuiID focused = ImGui::GetFocusID();
    const bool in_header = std::find(focus_.header_items.begin(), focus_.header_items.end(), focused) != focus_.header_items.end();
    const ui::MoveDirection move = ui::NavigationMove();
    if (move == ui::MoveDirection::kUp && !in_header && focus_.header_target != 0) {
        ui::RequestFocus(focus_.header_target, true);
        ui::CancelNavigationMove();
    } else if (move == ui::MoveDirection::kDown && in_header && focus_.first_item != 0) {
        ui::RequestFocus(focus_.first_item, true);
        ui::CancelNavigationMove();
    }
}

void App::ApplyGlobalKeys(bool popup) {
    // While the wait is set, held buttons do nothing here; it ends once all gamepad buttons are
    // up.
    if (!ui::AnyGamepadButtonDown()) focus_.wait_for_release = false;
    if (popup || focus_.wait_for_release || ControlsListening(controls)) return;
    // Tested before the tab shortcuts, because on the profile page the shoulder buttons flip
    // between views 0 and 1 and must not change the tab.
    if (page_ == kProfilePage &&
        (ui::HintPressed(ui::Hint::kLeftShoulder) || ui::HintPressed(ui::Hint::kRightShoulder))) {
        profiles.view = 1 - profiles.view;
    } else if (ui::HintPressed(ui::Hint::kLeftShoulder)) {
        CycleTab(-1);
    } else if (ui::HintPressed(ui::Hint::kRightShoulder)) {
        CycleTab(+1);
    } else if (Gamepads::Keys().PressedThisFrame(GamepadKey::kStart)) {
        pending_ = PendingAction::kPlay;
    } else if (ui::HintPressed(ui::Hint::kView) && profiles.store.Current()) {
        profiles.selected = profiles.store.Current()->id;
        GoToPage(kProfilesPage, true);
    } else if (page_ == kPlayPage && !ui::NavigationCursorVisible() &&
               (ui::KeyPressed(SDL_SCANCODE_RETURN) || ui::KeyPressed(SDL_SCANCODE_KP_ENTER))) {
        pending_ = PendingAction::kPlay;
    } else if (page_ == kPlayPage && ui::HintPressed(ui::Hint::kNorth)) {
        OpenDonationPage();
    } else if (ui::HintPressed(ui::Hint::kBack)) {
        // Back undoes one level per press: first it ends a value change, then it returns the focus
        // to the page's back target, and only then does it leave the page, or ask to close when on
        // Play.
        if (focus_.value_changing) {
            focus_.value_changing = false;
        } else if (focus_.back_target != 0 && ImGui::GetFocusID() != focus_.back_target) {
            ui::RequestFocus(focus_.back_target, true);
        } else if (page_ == kPlayPage) {
            pending_ = PendingAction::kClose;
        } else if (page_ == kProfileGamePage) {
            // View 1 is selected first, so the profile page reopens there and not on view 0.
            profiles.view = 1;
            GoToPage(kProfilePage, true);
        } else {
            GoToPage(BackTarget(), true);
        }
    }
}

void App::ServePageFocus(Page page_at_start) {
    // If the page changed during this frame, first_item still belongs to the old one, so the
    // request waits for the new page's first drawing.
    if (!focus_.request || page_ != page_at_start) return;
    if (focus_.first_item != 0) {
        const bool show = input_.gamepad_drives_ui || sdl3::HasGamepad();
        ui::RequestFocus(focus_.first_item, show);
        ui::SetNavigationCursorVisible(show);
        focus_.request = false;
        focus_.wait = 0;
    } else if (++focus_.wait > kFocusWaitFrames) {
        focus_.request = false;
        focus_.wait = 0;
    }
}

}  // namespace launcher
