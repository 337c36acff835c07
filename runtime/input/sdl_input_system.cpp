/*
 * Turns SDL game controllers and the keyboard player into the console's controller states for four
 * users. A read takes in pulled and new controllers, may give user 0 to the first one to press,
 * notes each user's device kind and only then samples the pad, all under one lock. GetState wraps
 * that read for the game: it adds the keyboard, then blanks the pad while the active answer is
 * false, a UI blocker stands or the host filter refuses. The active answer is worked out by
 * RefreshActive and reaches the reads through an atomic.
 */
#include "runtime/input/sdl_input_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "runtime/cvar_define.h"
#include "runtime/input/device_kinds.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/seam_points.h"
#include "runtime/ui/window.h"
#include "runtime/ui/windowed_app_context.h"

REX_DECLARE_bool(mnk_mode);

namespace rex::input {
namespace {

struct ButtonBit {
    SDL_GameControllerButton button;
    std::uint16_t bit;
};
constexpr ButtonBit kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kButtonDpadUp},       {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kButtonDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kButtonDpadLeft},   {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kButtonDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kButtonStart},          {SDL_CONTROLLER_BUTTON_BACK, kButtonBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kButtonLeftThumb},  {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kButtonRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kButtonLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kButtonRightShoulder},
    {SDL_CONTROLLER_BUTTON_GUIDE, kButtonGuide},          {SDL_CONTROLLER_BUTTON_A, kButtonA},
    {SDL_CONTROLLER_BUTTON_B, kButtonB},                  {SDL_CONTROLLER_BUTTON_X, kButtonX},
    {SDL_CONTROLLER_BUTTON_Y, kButtonY},
};

// The product is formed in int before the division, so little is lost: a half pull of 16384 gives
// 16384 * 255 / 32767 = 127, and a full one gives 255. Negative values count as not pulled.
std::uint8_t Trigger(Sint16 value) { return std::uint8_t(std::clamp<int>(value, 0, 32767) * 255 / 32767); }

// SDL's vertical axes grow downwards, the console's upwards.
std::int16_t Upwards(Sint16 value) { return std::int16_t(std::clamp(-int(value), -32768, 32767)); }

constexpr std::size_t kKeyboardPlayZOrder = std::numeric_limits<std::size_t>::max();

// Bytes can stand for values here, because the struct's fields fill its 12 bytes with no padding
// between them.
bool SameGamepad(const X_INPUT_GAMEPAD& a, const X_INPUT_GAMEPAD& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// The bits come back in host order; the caller's set() swaps them for the guest.
std::uint16_t ButtonsOf(SDL_GameController* controller) {
    std::uint16_t buttons = 0;
    for (const ButtonBit& entry : kButtons) {
        if (SDL_GameControllerGetButton(controller, entry.button)) buttons |= entry.bit;
    }
    return buttons;
}

DeviceKind KindOf(SDL_GameController* controller) {
    return KindOfJoystickType(SDL_JoystickGetType(SDL_GameControllerGetJoystick(controller)));
}

}  // namespace

// The lambda lets a const member hold the outcome of the set-up. On failure the object still
// stands: GetStateForUI then answers not connected, and the destructor leaves the subsystem alone.
InputSystem::InputSystem(bool) : subsystem_ready_([] {
    // Controllers keep reporting while another program has the focus; the active answer decides.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0) return true;
    REX_KERNEL_LOG(err, "[input] game controllers are not available: {}", SDL_GetError());
    return false;
}()) {}

InputSystem::~InputSystem() {
    // A window that outlives the input system must not call into it; nor is the application's
    // callback asked while going, since what it reads may already be gone.
    active_callback_ = nullptr;
    AttachWindow(nullptr);
    std::lock_guard lock(controllers_mutex_);
    for (User& user : users_) {
        if (user.controller) SDL_GameControllerClose(user.controller);
    }
    // SDL counts the starts of a subsystem, so this gives back only the constructor's own. It
    // comes after the controllers are closed, since they belong to the subsystem.
    if (subsystem_ready_) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

// Attaching the same window again returns early, so its listeners are not added twice. Null only
// detaches.
void InputSystem::AttachWindow(ui::Window* window) {
    if (window_ == window) return;
    if (window_) {
        window_->RemoveListener(this);
        window_->RemoveInputListener(this);
        // Must go through the old window's context, which gave out this id, so it runs before
        // window_ changes.
        window_->app_context().RemoveLoopTurnCallback(loop_turn_id_);
        loop_turn_id_ = 0;
    }
    // The release of a key held in the old window would not arrive from the new one, so held
    // controls are let go here.
    keyboard_.ReleaseAll();
    window_ = window;
    if (window_) {
        window_->AddListener(this);
        // Above every other listener, so that a key that plays a control reaches no key bind.
        window_->AddInputListener(this, kKeyboardPlayZOrder);
        // A change without a window event (a dialog opened by code) is seen at the loop's next turn.
        loop_turn_id_ = window_->app_context().AddLoopTurnCallback([this] { RefreshActive(); });
    }
    RefreshActive();
    system::seam::JournalFormat("input.attach_window", "{}", window ? "window" : "none");
}

// Asks the new callback at once, so that reads do not go on with the old one's answer. An empty
// callback counts as active.
void InputSystem::SetActiveCallback(ActiveCallback callback) {
    active_callback_ = std::move(callback);
    RefreshActive();
}

// A read that has already copied the old filter may still call it after this returns, so what the
// old filter uses must live a little longer.
void InputSystem::SetHostInputFilter(HostInputFilter filter) {
    system::seam::JournalFormat("input.host_filter", "{}", filter ? "set" : "none");
    std::lock_guard lock(filter_mutex_);
    filter_ = std::move(filter);
}

void InputSystem::AddUIInputBlocker() {
    const int count = blockers_.fetch_add(1, std::memory_order_acq_rel) + 1;
    system::seam::JournalFormat("input.blockers", "{}", count);
}

void InputSystem::RemoveUIInputBlocker() {
    int count = blockers_.load(std::memory_order_relaxed);
    // The count never drops below 0: an unmatched removal leaves it at 0, where a plain decrement
    // would give -1 and cancel the next blocker. A failed exchange reloads count, and a successful
    // one leaves the value from before, so going from 2 journals 1.
    while (count > 0 && !blockers_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
    }
    system::seam::JournalFormat("input.blockers", "{}", count > 0 ? count - 1 : 0);
}

void InputSystem::RefreshActive() {
    const bool active = active_callback_ ? active_callback_() : true;
    // Journaled at each change only: the loop asks at every turn.
    if (active_.exchange(active, std::memory_order_acq_rel) != active) {
        system::seam::JournalFormat("input.active", "{}", active ? 1 : 0);
    }
}

// Pulled controllers are dropped before new ones are looked for, so a replacement can take the
// freed user in the same pass.
void InputSystem::FindControllers() {
    SDL_GameControllerUpdate();
    for (User& user : users_) {
        if (user.controller && !SDL_GameControllerGetAttached(user.controller)) {
            SDL_GameControllerClose(user.controller);
            // The packet number and last pad go too, so the next controller on this user starts
            // afresh.
            user = User{};
            // The reads' status changes with the controllers: journaled here, not at every read.
            system::seam::JournalFormat("input.user", "{} {:X}", &user - users_.data(), kErrorDeviceNotConnected);
        }
    }
    const int count = SDL_NumJoysticks();
    for (int index = 0; index < count; ++index) {
        // A device index shifts as devices come and go, while the instance id stays with one
        // connection, so the id tells whether a controller is already held.
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
        const bool known = std::any_of(users_.begin(), users_.end(), [&](const User& u) { return u.controller && u.instance == instance; });
        if (known || !SDL_IsGameController(index)) continue;
        const auto free = std::find_if(users_.begin(), users_.end(), [](const User& u) { return !u.controller; });
        // With all four users taken, further controllers stay unopened; each read looks again, so
        // one gets in once a user is free.
        if (free == users_.end()) return;
        if (SDL_GameController* controller = SDL_GameControllerOpen(index)) {
            free->controller = controller;
            free->instance = instance;
            const auto user = static_cast<std::uint32_t>(free - users_.begin());
            if (press_watch_.Waiting()) press_watch_.Connected(user, ButtonsOf(controller));
            system::seam::JournalFormat("input.user", "{} {:X}", free - users_.begin(), kErrorSuccess);
            REX_KERNEL_LOG(info, "[input] user {}: {}", free - users_.begin(), SDL_GameControllerName(controller) ? SDL_GameControllerName(controller) : "controller");
        }
    }
}

void InputSystem::FollowPressWindow() {
    if (!press_watch_.Waiting()) return;
    PressWindowWatch::Buttons buttons{};
    for (std::uint32_t user = 0; user < kUserCount; ++user) {
        if (users_[user].controller) buttons[user] = ButtonsOf(users_[user].controller);
    }
    const std::optional<std::uint32_t> first = press_watch_.Look(buttons);
    if (!first || *first == 0) return;
    // The whole records trade places, so each controller keeps its instance id, packet number and
    // last pad. If user 2 pressed first, its controller becomes user 0 and the former user 0
    // becomes user 2.
    std::swap(users_[0], users_[*first]);
    system::seam::JournalFormat("input.primary", "{}", *first);
    REX_KERNEL_LOG(info, "[input] user 0: the controller of user {}, the first to press", *first);
}

// Runs after FollowPressWindow, so a controller just moved to user 0 is noted under its new
// number.
void InputSystem::NoteKinds() {
    for (std::uint32_t user = 0; user < kUserCount; ++user) {
        SDL_GameController* const controller = users_[user].controller;
        // While keyboard play is on, the keyboard plays guitar on user 0, whatever controller is there.
        const DeviceKind kind = user == 0 && FLAGS_mnk_mode ? DeviceKind::Guitar
                                : controller             ? KindOf(controller)
                                                         : DeviceKind::None;
        NoteDeviceKind(user, kind);
    }
}

// Reads the controller alone, without keyboard, active answer, blockers or filter. The state is
// cleared first, so a failed read leaves it neutral. Reading any one user refreshes all four.
std::uint32_t InputSystem::GetStateForUI(std::uint32_t user_index, X_INPUT_STATE& state) {
    state = X_INPUT_STATE{};
    if (user_index >= kUserCount || !subsystem_ready_) return kErrorDeviceNotConnected;
    std::lock_guard lock(controllers_mutex_);
    FindControllers();
    FollowPressWindow();
    NoteKinds();
    User& user = users_[user_index];
    if (!user.controller) return kErrorDeviceNotConnected;

    X_INPUT_GAMEPAD pad{};
    pad.buttons.set(ButtonsOf(user.controller));
    pad.left_trigger = Trigger(SDL_GameControllerGetAxis(user.controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    pad.right_trigger = Trigger(SDL_GameControllerGetAxis(user.controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    pad.thumb_lx.set(SDL_GameControllerGetAxis(user.controller, SDL_CONTROLLER_AXIS_LEFTX));
    pad.thumb_ly.set(Upwards(SDL_GameControllerGetAxis(user.controller, SDL_CONTROLLER_AXIS_LEFTY)));
    pad.thumb_rx.set(SDL_GameControllerGetAxis(user.controller, SDL_CONTROLLER_AXIS_RIGHTX));
    pad.thumb_ry.set(Upwards(SDL_GameControllerGetAxis(user.controller, SDL_CONTROLLER_AXIS_RIGHTY)));
    // The packet number rises only when the pad differs from the last read: with A pressed, held
    // and released over three reads, it goes up by 1, 0 and 1.
    if (!SameGamepad(pad, user.last)) {
        ++user.packet_number;
        user.last = pad;
    }
    state.packet_number.set(user.packet_number);
    state.gamepad = pad;
    return kErrorSuccess;
}

std::uint32_t InputSystem::GetState(std::uint32_t user, X_INPUT_STATE& state) {
    // The controller read is an argument, so it has finished before AddTo runs; from here on
    // AddTo's result counts, not the controller's.
    const std::uint32_t result = keyboard_.AddTo(user, GetStateForUI(user, state), state);
    if (result != kErrorSuccess) return result;
    if (!active_.load(std::memory_order_acquire) || blockers_.load(std::memory_order_acquire) > 0) {
        // Only the pad is blanked. The result and packet number stay, so the game sees an idle
        // controller, not a pulled one.
        state.gamepad = X_INPUT_GAMEPAD{};
        return result;
    }
    HostInputFilter filter;
    {
        std::lock_guard lock(filter_mutex_);
        // Copied so that the filter runs without the lock; a filter that called SetHostInputFilter
        // while it was held would deadlock.
        filter = filter_;
    }
    if (filter && !filter(user, state)) state.gamepad = X_INPUT_GAMEPAD{};
    return result;
}

std::unique_ptr<system::IInputSystem> CreateDefaultInputSystem(bool headless) {
    system::seam::JournalFormat("input.create", "{}", headless ? "headless" : "windowed");
    return std::make_unique<InputSystem>(headless);
}

namespace mnk {
namespace {
// A local static is built at its first use, so the gate can be set from other static initialisers
// too.
std::function<bool()>& Gate() {
    static std::function<bool()> gate;
    return gate;
}
}  // namespace

void SetTapGate(std::function<bool()> gate) {
    system::seam::JournalFormat("input.tap_gate", "{}", gate ? "set" : "none");
    Gate() = std::move(gate);
}
const std::function<bool()>& TapGate() { return Gate(); }
void ReleaseSystemShortcuts() {}

}  // namespace mnk
}  // namespace rex::input
