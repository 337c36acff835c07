// Two fixes of the game's controller handling: the profile goes to the first controller pressed in
// Jamhopper, and a slot asks again for its kind of controller when the runtime saw the kind change.
#include "src/players.h"

#include "generated/default/stagefire_pch.h"
#include "runtime/cvar_define.h"
#include "runtime/input/device_kinds.h"
#include "runtime/input/input_system.h"
#include "runtime/input/press_window.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/logging.h"
#include "runtime/runtime.h"
#include "src/fix_support.h"
#include "src/hook_sites.h"
#include "src/widescreen.h"

REX_DEFINE_bool(stagefire_profile_follows_press, true, "Stagefire",
                "The first controller to press a button in Jamhopper, when the game starts, plays with the profile; "
                "off: the first controller connected does, as before");
REX_DEFINE_bool(stagefire_kind_follows_controller, true, "Stagefire",
                "A slot played on another kind of controller than the game was told of (the keyboard playing guitar "
                "where the slot's controller sings) is asked for its kind again, outside a song; off: the kind of "
                "the controller the slot had when it connected, as before");

namespace stagefire {
namespace {

constexpr std::uint32_t kSlotOffset = 12;
constexpr std::uint32_t kKindStateOffset = 228;
constexpr std::uint32_t kKindKnown = 2;
constexpr std::uint32_t kAskForKind = 1;

// Only the quit prompt hook's thread touches these.
PressWindowState state = PressWindowState::Idle;
// User 0's buttons at the previous look while Open; all set at each opening, so that buttons held then
// never count as a press.
std::uint16_t previous_buttons = 0xFFFF;

// User 0's buttons as the overlays read them, or 0 when there is no runtime, input or controller.
std::uint16_t UserZeroButtons() {
    rex::system::KernelState* const kernel = rex::system::kernel_state();
    rex::Runtime* const runtime = kernel ? kernel->runtime() : nullptr;
    rex::system::IInputSystem* const input = runtime ? runtime->input_system() : nullptr;
    if (input == nullptr) return 0;
    rex::input::X_INPUT_STATE pad{};
    if (input->GetStateForUI(0, pad) != rex::input::kErrorSuccess) return 0;
    return pad.gamepad.buttons.get();
}

void Open() {
    previous_buttons = 0xFFFF;
    rex::input::SetPrimaryPressWindow(true);
    state = PressWindowState::Open;
    REX_LOG_INFO("[players] Jamhopper: the first controller to press takes the profile");
}

}  // namespace

PressWindowState CurrentPressWindowState() { return state; }

void UpdatePressWindow(bool jamhopper, bool dialog) {
    if (state == PressWindowState::Done) return;
    if (!FLAGS_stagefire_profile_follows_press) {
        state = PressWindowState::Done;
        return;
    }
    if (state == PressWindowState::Open) {
        const std::uint16_t buttons = UserZeroButtons();
        const std::uint16_t pressed = buttons & ~previous_buttons;
        previous_buttons = buttons;
        if (pressed != 0) {
            rex::input::SetPrimaryPressWindow(false);
            state = PressWindowState::Done;
            REX_LOG_INFO("[players] Jamhopper: the first press is user 0's, the profile's (buttons {:04X})", pressed);
            return;
        }
    }
    if (jamhopper && dialog) {
        if (state == PressWindowState::Open) {
            rex::input::SetPrimaryPressWindow(false);
            state = PressWindowState::Paused;
        }
        return;
    }
    if (jamhopper) {
        if (state != PressWindowState::Open) Open();
        return;
    }
    if (state == PressWindowState::Idle) return;
    if (state == PressWindowState::Open) rex::input::SetPrimaryPressWindow(false);
    state = PressWindowState::Done;
    REX_LOG_INFO("[players] Jamhopper left: the press window closes");
}

}  // namespace stagefire

void StagefireControllerPortHook(std::uint64_t& r3) {
    std::uint8_t* const base = stagefire::GuestBase();
    if (base == nullptr || !FLAGS_stagefire_kind_follows_controller || stagefire::InSong()) return;
    const std::uint32_t slot_object = static_cast<std::uint32_t>(r3);
    // Only a slot whose kind the game knows is asked again; in the other states the game is still at it.
    if (ppc::LoadU32(base, slot_object + stagefire::kKindStateOffset) != stagefire::kKindKnown) return;
    const std::uint32_t slot = ppc::LoadU32(base, slot_object + stagefire::kSlotOffset);
    if (!rex::input::TakeDeviceKindChange(slot)) return;
    ppc::StoreU32(base, slot_object + stagefire::kKindStateOffset, stagefire::kAskForKind);
    REX_LOG_INFO("[players] slot {}: the game asks for its kind of controller again", slot);
}
