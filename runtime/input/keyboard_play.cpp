/*
 * Turns held keys and mouse buttons into a controller state and merges it into what the game reads
 * for user 0. Window events change the held sets under mutex_, then Update rebuilds keyboard_pad_
 * from nothing by the bindings parsed from the keybind settings. AddTo joins that pad to the
 * controller's own at the game's reads and adds the strums. Fret presses reach those strums by two
 * paths: Update finds the keyboard's at each event, while AddTo finds a controller's by comparing
 * its frets with the previous read.
 */
#include "runtime/input/keyboard_play.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "keys/key_names.h"
#include "keys/keybind_value.h"
#include "runtime/cvar_define.h"
#include "runtime/input/input_system.h"
#include "runtime/kernel/kernel_log.h"

REX_DEFINE_bool(mnk_mode, false, "Input",
                "Play with the keyboard and the mouse buttons: they press user 0's controller by the keybind_* "
                "values (with a controller on user 0, both add up)");
REX_DEFINE_string(keybind_lstick_up, "", "Input", "Keys that push the left stick up (comma-separated; empty: none)");
REX_DEFINE_string(keybind_lstick_down, "", "Input", "Keys that push the left stick down");
REX_DEFINE_string(keybind_lstick_left, "", "Input", "Keys that push the left stick left");
REX_DEFINE_string(keybind_lstick_right, "", "Input", "Keys that push the left stick right");
REX_DEFINE_string(keybind_lstick_press, "", "Input", "Keys that click the left stick");
REX_DEFINE_string(keybind_rstick_up, "", "Input", "Keys that push the right stick up");
REX_DEFINE_string(keybind_rstick_down, "", "Input", "Keys that push the right stick down");
REX_DEFINE_string(keybind_rstick_left, "", "Input", "Keys that push the right stick left");
REX_DEFINE_string(keybind_rstick_right, "Right", "Input", "Keys that push the right stick right (the whammy bar)");
REX_DEFINE_string(keybind_rstick_press, "", "Input", "Keys that click the right stick");
REX_DEFINE_string(keybind_a, "D", "Input", "Keys that press A (the green fret)");
REX_DEFINE_string(keybind_b, "F", "Input", "Keys that press B (the red fret)");
REX_DEFINE_string(keybind_x, "K", "Input", "Keys that press X (the blue fret)");
REX_DEFINE_string(keybind_y, "J", "Input", "Keys that press Y (the yellow fret)");
REX_DEFINE_string(keybind_left_shoulder, "L", "Input", "Keys that press the left bumper (the orange fret)");
REX_DEFINE_string(keybind_right_shoulder, "3", "Input", "Keys that press the right bumper");
REX_DEFINE_string(keybind_left_trigger, "Q,I", "Input", "Keys that pull the left trigger");
REX_DEFINE_string(keybind_right_trigger, "E,O", "Input", "Keys that pull the right trigger");
REX_DEFINE_string(keybind_dpad_up, "Up", "Input", "Keys that press the D-pad up (strum up)");
REX_DEFINE_string(keybind_dpad_down, "Down", "Input", "Keys that press the D-pad down (strum down)");
REX_DEFINE_string(keybind_dpad_left, "Shift+Left", "Input", "Keys that press the D-pad left");
REX_DEFINE_string(keybind_dpad_right, "Shift+Right", "Input", "Keys that press the D-pad right");
REX_DEFINE_string(keybind_start, "Return,X", "Input", "Keys that press Start");
REX_DEFINE_string(keybind_back, "Space,Backspace", "Input", "Keys that press Back (Flarecharge)");
REX_DEFINE_string(mnk_tap_sources, "a,b,y,x,lb", "Input",
                  "The keyboard's frets that strum as they are pressed when mnk_tap_target is \"dpad_down\", frets "
                  "pressed within mnk_tap_window_ms of each other making one chord");
REX_DEFINE_string(mnk_tap_target, "", "Input",
                  "\"dpad_down\": the keyboard's frets strum as they are pressed, in a song; empty: off, the arrows "
                  "strum");
// Controller taps use this window too: AddTo passes it to their strums as well as to the
// keyboard's. Negative values count as 0.
REX_DEFINE_int32(mnk_tap_window_ms, 25, "Input",
                 "Frets pressed within this many milliseconds of the first make one chord of one strum");
REX_DEFINE_string(gamepad_tap_sources, "a,b,y,x,lb", "Input",
                  "A controller's frets that strum as they are pressed when gamepad_tap_target is \"dpad_down\"");
REX_DEFINE_string(gamepad_tap_target, "", "Input",
                  "\"dpad_down\": a controller's frets strum as they are pressed, in a song; empty: off");

namespace rex::input {
namespace {

enum class Effect { kButton, kLeftX, kLeftY, kRightX, kRightY, kLeftTrigger, kRightTrigger };

// One row of kControls, whose index also picks the row's entry in texts_ and bindings_. The amount
// of a trigger is 0 and goes unread, since Update sets a pulled trigger straight to 255.
struct Control {
    cvar::TextValue& (*value)();
    Effect effect;
    int amount;  // the button bit, or the stick's direction (+1 right or up, -1 left or down)
};

// In the order of the controls' indexes.
const Control kControls[KeyboardPlay::kControlCount] = {
    {FLAGS_keybind_lstick_up_storage_, Effect::kLeftY, 1},
    {FLAGS_keybind_lstick_down_storage_, Effect::kLeftY, -1},
    {FLAGS_keybind_lstick_left_storage_, Effect::kLeftX, -1},
    {FLAGS_keybind_lstick_right_storage_, Effect::kLeftX, 1},
    {FLAGS_keybind_lstick_press_storage_, Effect::kButton, kButtonLeftThumb},
    {FLAGS_keybind_rstick_up_storage_, Effect::kRightY, 1},
    {FLAGS_keybind_rstick_down_storage_, Effect::kRightY, -1},
    {FLAGS_keybind_rstick_left_storage_, Effect::kRightX, -1},
    {FLAGS_keybind_rstick_right_storage_, Effect::kRightX, 1},
    {FLAGS_keybind_rstick_press_storage_, Effect::kButton, kButtonRightThumb},
    {FLAGS_keybind_a_storage_, Effect::kButton, kButtonA},
    {FLAGS_keybind_b_storage_, Effect::kButton, kButtonB},
    {FLAGS_keybind_x_storage_, Effect::kButton, kButtonX},
    {FLAGS_keybind_y_storage_, Effect::kButton, kButtonY},
    {FLAGS_keybind_left_shoulder_storage_, Effect::kButton, kButtonLeftShoulder},
    {FLAGS_keybind_right_shoulder_storage_, Effect::kButton, kButtonRightShoulder},
    {FLAGS_keybind_left_trigger_storage_, Effect::kLeftTrigger, 0},
    {FLAGS_keybind_right_trigger_storage_, Effect::kRightTrigger, 0},
    {FLAGS_keybind_dpad_up_storage_, Effect::kButton, kButtonDpadUp},
    {FLAGS_keybind_dpad_down_storage_, Effect::kButton, kButtonDpadDown},
    {FLAGS_keybind_dpad_left_storage_, Effect::kButton, kButtonDpadLeft},
    {FLAGS_keybind_dpad_right_storage_, Effect::kButton, kButtonDpadRight},
    {FLAGS_keybind_start_storage_, Effect::kButton, kButtonStart},
    {FLAGS_keybind_back_storage_, Effect::kButton, kButtonBack},
};

// The two keys of each modifier, by its launcher::KeyModifier bit.
struct ModifierPair {
    std::uint32_t bit;
    std::uint32_t left, right;
};
constexpr ModifierPair kModifierPairs[] = {
    {launcher::kModifierShift, 225, 229}, {launcher::kModifierCtrl, 224, 228}, {launcher::kModifierAlt, 226, 230}};

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The max is taken in 64 bits, so the product is too: 25 gives 25,000,000, and settings above
// 2,147 ms, whose nanoseconds pass the 32-bit range, do not overflow.
std::int64_t TapWindowNs() { return std::max<std::int64_t>(FLAGS_mnk_tap_window_ms, 0) * 1'000'000; }

// Update calls this with mutex_ held, so a gate must not call back into KeyboardPlay, whose mutex
// is not recursive. It runs on the UI thread for events and on the reading thread for AddTo.
bool GateOpen() {
    const std::function<bool()>& gate = mnk::TapGate();
    return gate && gate();
}

// The button a tap target text names; 0 for off. A text other than the one target is logged once.
std::uint16_t TapTarget(const cvar::TextValue& text, std::atomic<bool>& logged, const char* key) {
    if (text.empty()) return 0;
    if (text == "dpad_down") return kButtonDpadDown;
    // The exchange lets one thread alone log, though the UI thread and reading threads can get
    // here together. The flag is not set back, so a second wrong text in the same setting stays
    // silent.
    if (!logged.exchange(true)) {
        REX_KERNEL_LOG(warn, "[input] {} = \"{}\" is no tap target (only \"dpad_down\" is): taps off", key,
                       text.get());
    }
    return 0;
}
std::atomic<bool> mnk_target_logged{false};
std::atomic<bool> gamepad_target_logged{false};

// Takes the sum of a stick's held directions: left and right together give -1 + 1 = 0, a centred
// stick. The two ends differ by one because a 16-bit value reaches -32768 but only 32767.
std::int16_t Deflection(int direction) {
    if (direction > 0) return 32767;
    if (direction < 0) return -32768;
    return 0;
}

// Summed as int and clamped, because 16 bits would wrap: 20000 + 32767 is 52767 and becomes 32767.
// A stick fully left against a key for right gives -1, nearly centred.
std::int16_t AddAxis(std::int16_t a, std::int16_t b) {
    return static_cast<std::int16_t>(std::clamp(int(a) + int(b), -32768, 32767));
}

X_INPUT_GAMEPAD AddPads(const X_INPUT_GAMEPAD& a, const X_INPUT_GAMEPAD& b) {
    X_INPUT_GAMEPAD sum;
    sum.buttons.set(a.buttons.get() | b.buttons.get());
    sum.left_trigger = std::max(a.left_trigger, b.left_trigger);
    sum.right_trigger = std::max(a.right_trigger, b.right_trigger);
    sum.thumb_lx.set(AddAxis(a.thumb_lx.get(), b.thumb_lx.get()));
    sum.thumb_ly.set(AddAxis(a.thumb_ly.get(), b.thumb_ly.get()));
    sum.thumb_rx.set(AddAxis(a.thumb_rx.get(), b.thumb_rx.get()));
    sum.thumb_ry.set(AddAxis(a.thumb_ry.get(), b.thumb_ry.get()));
    return sum;
}

bool SamePad(const X_INPUT_GAMEPAD& a, const X_INPUT_GAMEPAD& b) {
    return a.buttons.raw == b.buttons.raw && a.left_trigger == b.left_trigger && a.right_trigger == b.right_trigger &&
           a.thumb_lx.raw == b.thumb_lx.raw && a.thumb_ly.raw == b.thumb_ly.raw && a.thumb_rx.raw == b.thumb_rx.raw &&
           a.thumb_ry.raw == b.thumb_ry.raw;
}

}  // namespace

// Runs at each Update, so an edited setting takes effect at the next key or mouse event, not at a
// read by the game. Only controls whose text changed are parsed again.
void KeyboardPlay::RefreshBindings() {
    for (std::size_t i = 0; i < kControlCount; ++i) {
        std::string text = kControls[i].value().get();
        if (bindings_made_ && text == texts_[i]) continue;
        std::vector<Alternative> alternatives;
        for (const std::string& piece : launcher::SplitKeybind(text)) {
            const launcher::ParsedBinding parsed = launcher::ParseKeyModifiers(piece);
            Alternative alternative;
            alternative.modifiers = parsed.modifiers;
            if (parsed.key_name == "LMB" || parsed.key_name == "MMB" || parsed.key_name == "RMB") {
                alternative.mouse_button = parsed.key_name == "LMB" ? 1 : parsed.key_name == "MMB" ? 2 : 3;
            } else if (const auto modifier = launcher::FindModifierKey(parsed.key_name)) {
                alternative.own_modifier = modifier->modifier;
                for (const ModifierPair& pair : kModifierPairs) {
                    if (pair.bit != modifier->modifier) continue;
                    // For Shift, side 0 gives 225 with 229 as the other side, a side above 0 gives
                    // 229 alone and one below 0 gives 225 alone.
                    alternative.scancode = modifier->side > 0 ? pair.right : pair.left;
                    if (modifier->side == 0) alternative.other_side = pair.right;
                }
            } else if (const auto scancode = launcher::KeyNames::ScancodeOf(parsed.key_name)) {
                alternative.scancode = static_cast<std::uint32_t>(*scancode);
            } else {
                continue;  // not a key of the vocabulary: ignored
            }
            alternatives.push_back(alternative);
        }
        bindings_[i] = std::move(alternatives);
        texts_[i] = std::move(text);
    }
    bindings_made_ = true;
}

std::uint32_t KeyboardPlay::HeldModifiers() const {
    std::uint32_t held = 0;
    for (const ModifierPair& pair : kModifierPairs) {
        if (keys_[pair.left] || keys_[pair.right]) held |= pair.bit;
    }
    return held;
}

// Extra held modifiers stop only an alternative without prefixes. Holding Shift keeps a plain "D"
// from playing, while "Shift+Left" still plays with Ctrl held as well. A modifier key bound alone
// leaves out its own bit, or it would block itself.
bool KeyboardPlay::Down(const Alternative& alternative, std::uint32_t held_modifiers) const {
    const bool down = alternative.mouse_button != 0
                          ? ((mouse_buttons_ >> alternative.mouse_button) & 1) != 0
                          : keys_[alternative.scancode] || (alternative.other_side != 0 && keys_[alternative.other_side]);
    if (!down) return false;
    // Without prefixes no modifier may be held, so that "Right" and "Shift+Right" never play together.
    if (alternative.modifiers == 0) return (held_modifiers & ~alternative.own_modifier) == 0;
    return (held_modifiers & alternative.modifiers) == alternative.modifiers;
}

// Works from everything held now and not from the event that came, so the same keys give the same
// pad whatever order they were pressed in.
void KeyboardPlay::Update(std::int64_t now) {
    RefreshBindings();
    const std::uint32_t held = HeldModifiers();
    std::uint16_t buttons = 0;
    int left_x = 0, left_y = 0, right_x = 0, right_y = 0;
    X_INPUT_GAMEPAD pad{};
    for (std::size_t i = 0; i < kControlCount; ++i) {
        const bool pressed = std::any_of(bindings_[i].begin(), bindings_[i].end(),
                                         [&](const Alternative& alternative) { return Down(alternative, held); });
        if (!pressed) continue;
        const Control& control = kControls[i];
        switch (control.effect) {
            case Effect::kButton: buttons |= static_cast<std::uint16_t>(control.amount); break;
            case Effect::kLeftX: left_x += control.amount; break;
            case Effect::kLeftY: left_y += control.amount; break;
            case Effect::kRightX: right_x += control.amount; break;
            case Effect::kRightY: right_y += control.amount; break;
            case Effect::kLeftTrigger: pad.left_trigger = 255; break;
            case Effect::kRightTrigger: pad.right_trigger = 255; break;
        }
    }
    pad.buttons.set(buttons);
    pad.thumb_lx.set(Deflection(left_x));
    pad.thumb_ly.set(Deflection(left_y));
    pad.thumb_rx.set(Deflection(right_x));
    pad.thumb_ry.set(Deflection(right_y));

    // Must come before keyboard_pad_ is replaced. With A held and B added only B's bit is left,
    // and a repeated KeyDown of a held key leaves none. Buttons are compared, not keys, so with
    // the default binds letting go of Shift while D is held turns A on and counts as a press.
    const std::uint16_t pressed_now = buttons & ~keyboard_pad_.buttons.get();
    keyboard_pad_ = pad;
    // The new pad is already stored, so a fret pressed while the gate is shut and still held when
    // it opens is no new press.
    if (TapTarget(FLAGS_mnk_tap_target_storage_(), mnk_target_logged, "mnk_tap_target") == 0 || !GateOpen()) {
        keyboard_tap_.strum.Reset();
        return;
    }
    if ((pressed_now & TapSourceButtons(FLAGS_mnk_tap_sources_storage_().get())) != 0) {
        keyboard_tap_.strum.Press(now, TapWindowNs());
    }
}

// Keys are recorded with mnk_mode off too, so one already held plays as soon as the mode is on.
// The answer ignores modifiers: a key bound only as "Shift+Left" is claimed without Shift.
bool KeyboardPlay::KeyDown(std::uint32_t scancode) {
    if (scancode >= keys_.size()) return false;
    std::lock_guard lock(mutex_);
    keys_[scancode] = true;
    Update(NowNs());
    if (!FLAGS_mnk_mode) return false;
    for (const auto& alternatives : bindings_) {
        for (const Alternative& alternative : alternatives) {
            if (alternative.mouse_button == 0 && (alternative.scancode == scancode || alternative.other_side == scancode)) {
                return true;
            }
        }
    }
    return false;
}

void KeyboardPlay::KeyUp(std::uint32_t scancode) {
    if (scancode >= keys_.size()) return;
    std::lock_guard lock(mutex_);
    keys_[scancode] = false;
    Update(NowNs());
}

void KeyboardPlay::MouseButton(int button, bool down) {
    // Buttons 1 to 7 fit the eight bits of mouse_buttons_; bit 0 stays clear because 0 in an
    // Alternative means no mouse button.
    if (button < 1 || button > 7) return;
    std::lock_guard lock(mutex_);
    const auto bit = static_cast<std::uint8_t>(1u << button);
    mouse_buttons_ = down ? (mouse_buttons_ | bit) : (mouse_buttons_ & ~bit);
    Update(NowNs());
}

void KeyboardPlay::ReleaseAll() {
    std::lock_guard lock(mutex_);
    keys_.reset();
    mouse_buttons_ = 0;
    Update(NowNs());
}

// Gives back the read untouched when there is nothing to add. Otherwise the controller's taps go
// into state first, so that user 0's merge with the keyboard carries them along.
std::uint32_t KeyboardPlay::AddTo(std::uint32_t user, std::uint32_t status, X_INPUT_STATE& state) {
    if (user >= kUserCount) return status;
    const bool keyboard = user == 0 && FLAGS_mnk_mode;
    const std::uint16_t pad_target =
        status == kErrorSuccess ? TapTarget(FLAGS_gamepad_tap_target_storage_(), gamepad_target_logged, "gamepad_tap_target") : 0;
    if (!keyboard && pad_target == 0) return status;
    const std::int64_t now = NowNs();
    const bool gate_open = GateOpen();
    std::lock_guard lock(mutex_);
    if (status == kErrorSuccess) {
        // The controller's own frets, seen at the game's reads.
        Tap& tap = pad_taps_[user];
        const std::uint16_t sources = TapSourceButtons(FLAGS_gamepad_tap_sources_storage_().get());
        // Taken before the strum is set in state, so the added D-pad bit is not mistaken for a
        // press by the player.
        const std::uint16_t held = state.gamepad.buttons.get() & sources;
        if (pad_target != 0 && gate_open) {
            // Only frets down now and up at the last noted read start a strum: A held, then A and
            // B, leaves B. A press that comes and goes between two reads is not seen.
            if ((held & ~tap.held) != 0) tap.strum.Press(now, TapWindowNs());
            if (tap.strum.Read(now, TapWindowNs())) state.gamepad.buttons.set(state.gamepad.buttons.get() | pad_target);
        } else {
            tap.strum.Reset();
        }
        // Noted with the gate shut as well, so frets held across its opening do not strum.
        tap.held = held;
    }
    if (!keyboard) return status;
    // With no controller connected the keyboard alone is the pad, and what state held is replaced.
    X_INPUT_GAMEPAD pad = status == kErrorSuccess ? AddPads(state.gamepad, keyboard_pad_) : keyboard_pad_;
    const std::uint16_t key_target = TapTarget(FLAGS_mnk_tap_target_storage_(), mnk_target_logged, "mnk_tap_target");
    if (key_target != 0 && gate_open && keyboard_tap_.strum.Read(now, TapWindowNs())) {
        // Set in this copy and not in keyboard_pad_, which Update compares with to find new
        // presses.
        pad.buttons.set(pad.buttons.get() | key_target);
    }
    // The number is the merged pad's own, since a controller's does not move when only a key does.
    // Pressing D raises it by one, and later reads keep it until something changes.
    if (!SamePad(pad, last_pads_[user])) {
        ++packet_numbers_[user];
        last_pads_[user] = pad;
    }
    state.packet_number.set(packet_numbers_[user]);
    state.gamepad = pad;
    return kErrorSuccess;
}

}  // namespace rex::input
