// The keyboard-and-mouse section of the Controls page: the switches, two binding slots per control
// filled by key capture, the mouse camera and its sensitivity; and the notices about keys the game
// gives a meaning of its own.
#include "launcher/controls/keyboard_section.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "launcher/controls/binding_label.h"
#include "launcher/controls/control_rows.h"
#include "launcher/controls/list_text.h"
#include "launcher/controls/subtype_list.h"
#include "keys/key_names.h"
#include "keys/keybind_value.h"
#include "launcher/options/option_values.h"
#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/text.h"
#include "launcher/ui/widgets.h"

namespace launcher {
namespace {

// Six seconds; ApplyCapturedBinding adds it to the steady clock to get the time a notice ends.
constexpr std::int64_t kNoticeNs = 6'000'000'000;
constexpr int kEscapeScancode = 41;
constexpr int kGamepadButtonEast = 1;  // the B position
constexpr ui::TextStyle kHeading{ui::Font::kSourceSansBold, 12, 0.14f};

// `kind` is a bit that the left and right key share; `name` tells the sides apart and is what gets
// bound when the modifier is captured alone.
struct ModifierScancode {
    int scancode;
    int kind;
    std::string_view name;
};
constexpr std::array<ModifierScancode, 6> kModifierScancodes{{
    {224, kModifierCtrl, "LCtrl"},
    {225, kModifierShift, "LShift"},
    {226, kModifierAlt, "LAlt"},
    {228, kModifierCtrl, "RCtrl"},
    {229, kModifierShift, "RShift"},
    {230, kModifierAlt, "RAlt"},
}};

// The result points into the constant table, so it stays valid; null means the key is not treated
// as a modifier.
const ModifierScancode* FindModifierScancode(int scancode) {
    for (const ModifierScancode& key : kModifierScancodes) {
        if (key.scancode == scancode) return &key;
    }
    return nullptr;
}

// Expects the bare key name, with any modifier prefix already stripped by ParseKeyModifiers.
bool IsDebugKey(std::string_view key) { return key == "Backtick" || key == "F3" || key == "F4"; }

// Both ends are passed because a string_view need not end in a null. The result also depends on
// ImGui's current ID stack, so call it at the same stack level as the widget it stands for.
ImGuiID IdOf(std::string_view id) { return ImGui::GetID(id.data(), id.data() + id.size()); }

// A binding slot's chip: while `capture` waits on it, the modifiers held so far (or the prompt);
// else the key or button bound there, or the unassigned mark.
ControlChip KeyChip(const App& app, const std::string& alternative, const KeyCapture* capture) {
    ControlChip chip;
    if (capture) {
        chip.waiting = true;
        const int held = capture->held_modifier_kinds;
        // The same order as HeldModifierPrefix, so the waiting chip lists the modifiers as the
        // finished binding will.
        for (const std::uint32_t kind : {kModifierShift, kModifierCtrl, kModifierAlt}) {
            if (held & kind) chip.text.append(ModifierWord(kind, app.texts())).append(" + ");
        }
        // With Shift and Ctrl held the chip reads as their two words, each followed by " + ", and
        // then the ellipsis.
        chip.text = held ? chip.text + "…" : std::string(app.Text(156));
    } else if (alternative.empty()) {
        chip.text = app.Text(155);
        chip.unassigned = true;
    } else {
        BindingLabel label = FormatBindingLabel(alternative, app.texts());
        chip.text = std::move(label.text);
        chip.icon = label.icon;
    }
    return chip;
}

}  // namespace

// Headings are views and rows hold pointers into `table`, so the table and the texts must outlive
// the returned groups. Groups keep the table's order.
std::vector<BindingGroup> BindingGroups(const GuitarControlTable& table, const TextTable& texts) {
    std::vector<BindingGroup> groups;
    std::array<bool, kKeybindCount> held{};
    for (const GuitarControlSection& section : table) {
        BindingGroup& group = groups.emplace_back();
        group.heading = section.title;
        for (const GuitarControl& entry : section.controls) {
            group.rows.push_back({entry.control, &entry});
            // Marks the control as placed so that the loop below leaves it out of the last group.
            // The table's control numbers must lie in 0 to kKeybindCount - 1, as they index this
            // array.
            held[entry.control] = true;
        }
    }
    BindingGroup other{texts[314], {}};
    for (int control = 0; control < kKeybindCount; ++control) {
        if (!held[control]) other.rows.push_back({control, nullptr});
    }
    if (!other.rows.empty()) groups.push_back(std::move(other));
    return groups;
}

// The guitar table's label for the language wins; other controls take consecutive texts from 131
// on, so control 4 without an entry reads text 135.
std::string ControlsState::ControlLabel(const App& app, int index) const {
    if (const GuitarControl* entry = FindGuitarControl(GuitarControlLabels(app.language()), index)) {
        return std::string(entry->label);
    }
    return app.Text(131 + index);
}

// The order is fixed whatever order the keys went down in: Ctrl, then Shift, then K still gives
// "Shift+Ctrl+K".
std::string ControlsState::HeldModifierPrefix() const {
    const int held = capture.held_modifier_kinds;
    std::string prefix;
    if (held & kModifierShift) prefix += "Shift+";
    if (held & kModifierCtrl) prefix += "Ctrl+";
    if (held & kModifierAlt) prefix += "Alt+";
    return prefix;
}

// Returns true when the capture has consumed the event and false when others may handle it.
// `keys_taken` marks the keys whose press the capture took, so that during a capture only their
// releases are swallowed; a key that was already down when the capture began has no mark and its
// release passes on.
bool ControlsState::HandleKeyCaptureEvent(App& app, const sdl3::Event& event) {
    const bool key_event = event.type == sdl3::kEventKeyDown || event.type == sdl3::kEventKeyUp;
    // The remainder keeps any scancode, even a negative one, inside the bitset.
    const std::size_t key = static_cast<std::size_t>(event.scancode) % keys_taken.size();
    if (capture.control < 0) {
        // Without a capture the key's next event drops a mark left over from the last one, and the
        // event itself passes on.
        if (key_event) keys_taken.reset(key);
        return false;
    }
    switch (event.type) {
        case sdl3::kEventKeyDown: {
            // Repeats are swallowed before anything else, or a key still held from before the
            // capture would bind itself.
            if (event.repeat) return true;
            keys_taken.set(key);
            if (const ModifierScancode* modifier = FindModifierScancode(event.scancode)) {
                // Remembered only for the first modifier down, since its side and name are what a
                // capture of modifiers alone will bind.
                if (capture.held_modifier_kinds == 0) capture.first_modifier_scancode = event.scancode;
                capture.held_modifier_kinds |= modifier->kind;
                capture.lone_modifier = true;
                return true;
            }
            // Tested before the name lookup, so Escape cancels even with modifiers held and can't
            // be bound here.
            if (event.scancode == kEscapeScancode) {
                app.CancelAssignment();
                return true;
            }
            // A key without a name is swallowed and the capture goes on waiting.
            if (const std::optional<std::string_view> name = KeyNames::NameOf(event.scancode)) {
                ApplyCapturedBinding(app, HeldModifierPrefix() + std::string(*name));
            }
            return true;
        }
        case sdl3::kEventKeyUp: {
            const bool taken = keys_taken.test(key);
            keys_taken.reset(key);
            if (const ModifierScancode* modifier = FindModifierScancode(event.scancode)) {
                capture.held_modifier_kinds &= ~modifier->kind;
                // A modifier may be the start of a combination, so it is bound only once no
                // modifier is held any more. LCtrl down, LShift down, then both released binds
                // "LCtrl", the first one pressed; had K been pressed in between, its key-down
                // would have bound "Shift+Ctrl+K" and ended the wait.
                if (capture.held_modifier_kinds == 0 && capture.lone_modifier) {
                    capture.lone_modifier = false;
                    const ModifierScancode* first = FindModifierScancode(capture.first_modifier_scancode);
                    if (first) ApplyCapturedBinding(app, std::string(first->name));
                }
            }
            return taken;
        }
        // Swallowed so that typed text and button releases don't act on the page while a slot
        // waits.
        case sdl3::kEventTextInput:
        case sdl3::kEventMouseButtonUp:
        case sdl3::kEventGamepadButtonUp: return true;
        case sdl3::kEventMouseButtonDown: {
            static constexpr std::array<std::string_view, 3> kButtons{"LMB", "MMB", "RMB"};
            // SDL counts the buttons from 1 as left, middle, right, hence the index minus one.
            // Further buttons are swallowed without binding.
            if (event.button >= 1 && event.button <= 3) {
                // DrawBindingRow ignores clear requests while this is set, so the click being
                // bound can't also empty a slot.
                mouse_taken = true;
                ApplyCapturedBinding(app, HeldModifierPrefix() + std::string(kButtons[event.button - 1]));
            }
            return true;
        }
        case sdl3::kEventGamepadButtonDown:
            if (event.button == kGamepadButtonEast) app.CancelAssignment();
            return true;
        default: return false;
    }
}

// Writes the binding into the captured slot, ends the capture and saves, then works out whether
// the key deserves a notice. Does nothing when no valid control is being captured.
void ControlsState::ApplyCapturedBinding(App& app, const std::string& binding) {
    const int control = capture.control;
    const int slot = capture.slot;
    if (control < 0 || control >= kKeybindCount) return;
    std::array<std::string, kKeybindCount>& keybinds = app.options().values.keybinds;
    std::vector<std::string> alternatives = SplitKeybind(keybinds[control]);
    while (static_cast<int>(alternatives.size()) <= slot) alternatives.emplace_back();
    // The list was padded up to this slot, so the index exists: binding K in slot 1 of a control
    // with an empty list gives "" and "K". The other alternatives, including those beyond the two
    // shown, are passed on to JoinKeybind unchanged.
    alternatives[slot] = binding;
    keybinds[control] = JoinKeybind(alternatives);
    app.CancelAssignment();
    app.SaveOptions();

    // The notice concerns the key without its prefix, so "Shift+F7" is judged as F7.
    const std::string_view key = ParseKeyModifiers(binding).key_name;
    const std::string label = FormatBindingLabel(key, app.texts()).text;
    std::string notice;
    // A modifier bound as a key of its own is worth a notice only if some binding also uses that
    // modifier as a prefix. The search covers every control and already sees the new binding. At
    // most one of the three notices is chosen.
    if (const std::optional<ModifierKey> modifier = FindModifierKey(key)) {
        bool used_as_prefix = false;
        for (const std::string& value : keybinds) {
            for (const std::string& alternative : SplitKeybind(value)) {
                if (ParseKeyModifiers(alternative).modifiers & modifier->modifier) used_as_prefix = true;
            }
        }
        if (used_as_prefix) notice = FillText(app.Text(157), {label, ModifierWord(modifier->modifier, app.texts())});
    } else if (key == "F7") {
        notice = FillText(app.Text(159), {label});
    } else if (app.options().values.debug_hotkeys && IsDebugKey(key)) {
        notice = FillText(app.Text(158), {label});
    }
    if (notice.empty()) return;
    // At most 319 bytes, cut at a character boundary so that a translated text never ends in half
    // a character.
    this->notice = CutUtf8(std::move(notice), 319);
    notice_until_ns = app.steady_clock_ns() + kNoticeNs;
}

// Builds a list such as "F3 (label), F4 (label)", one entry per alternative, so a control with two
// such keys appears twice. Empty when keyboard mode is off or nothing matches. It doesn't consult
// `debug_hotkeys`, unlike the notice in ApplyCapturedBinding.
std::string ControlsState::ReservedKeyWarning(const App& app) const {
    if (!app.options().values.mnk_mode) return "";
    std::string warning;
    for (int control = 0; control < kKeybindCount; ++control) {
        for (const std::string& alternative : SplitKeybind(app.options().values.keybinds[control])) {
            const std::string_view key = ParseKeyModifiers(alternative).key_name;
            if (!IsDebugKey(key)) continue;
            if (!warning.empty()) warning += ", ";
            warning.append(FormatBindingLabel(key, app.texts()).text).append(" (");
            warning.append(ControlLabel(app, control)).append(")");
        }
    }
    return warning;
}

// Lays the rows out downwards with `y` as the running position and returns the height used. The
// widgets change the option values in place and report it through `changed`, so one save at the
// end covers the whole section.
float ControlsState::KeyboardSection(App& app, ImVec2 origin, float width) {
    const float s = ui::Scale();
    OptionValues& values = app.options().values;
    bool changed = false;
    float y = origin.y;
    const float right = origin.x + width;
    const auto switch_row = [&](std::string_view id, const char* label, bool& value, bool enabled = true) {
        const ImRect row(origin.x, y, right, y + 44 * s);
        const ImVec2 toggle(right - 58 * s, row.GetCenter().y - 15 * s);
        DrawControlRow(row, 0, label, toggle.x - 14 * s, false);
        if (ui::Toggle(id, toggle, value, enabled)) changed = true;
        const ImGuiID toggle_id = IdOf(id);
        // A switch has one widget, so its ID stands for both columns of the panel row; a disabled
        // switch gets no panel row.
        if (enabled) AddPanelRow(*this, toggle_id, toggle_id);
        // 44 units of row and a gap of 6.
        y += 50 * s;
    };
    const auto heading = [&](std::string_view text) {
        y += 10 * s;
        ui::DrawText(kHeading, ImVec2(origin.x + 14 * s, y), ui::colour::kAccent, ui::ToUpper(text));
        y += ui::LineHeight(kHeading) + 8 * s;
    };

    switch_row("mnk", app.Text(124), values.mnk_mode);
    const ExtraTextTable& extra = ExtraTexts(app.language());
    // The extra text may be null for a language; the row then gets an empty label.
    switch_row("tap", extra[kExtraTapStrum] ? extra[kExtraTapStrum] : "", values.mnk_tap_strum);
    y += InstrumentRow(app, origin.x, y, width, kKeyboardDeviceKey) + 6 * s;

    for (const BindingGroup& group : BindingGroups(GuitarControlLabels(app.language()), app.texts())) {
        heading(group.heading);
        for (const BindingGroup::Row& binding : group.rows) {
            if (DrawBindingRow(app, ImRect(origin.x, y, right, y + 44 * s), binding.control, binding.guitar)) changed = true;
            y += 50 * s;
        }
    }

    heading(app.Text(130));
    // Where the game does not read the mouse camera both rows show the stored values, unchangeable,
    // under the word the Settings page uses for what this PC does not have.
    const bool mouse_camera = game_reads_mouse_camera;
    switch_row("mouse", app.Text(160), values.mnk_mouse, mouse_camera);
    if (DrawSensitivityRow(app, ImRect(origin.x, y, right, y + 44 * s), mouse_camera)) changed = true;
    // No gap is added after the last row; the note below brings its own.
    y += 44 * s;
    if (!mouse_camera) y += DrawUnavailableNote(ImVec2(origin.x + 14 * s, y + 6 * s), width - 28 * s, app.Text(119)) + 6 * s;

    // Captured bindings don't pass through here, as ApplyCapturedBinding saves them itself.
    if (changed) app.SaveOptions();
    return y - origin.y;
}

// Draws one control with its two slots, starts or cancels a capture on a press and clears a slot
// on request. Returns true only for a clear, which the caller must save.
bool ControlsState::DrawBindingRow(App& app, const ImRect& row, int control, const GuitarControl* guitar) {
    const float s = ui::Scale();
    OptionValues& values = app.options().values;
    const float right = row.Max.x, y = row.Min.y;
    // The slots are placed from the right edge inwards, each 150 wide. At scale 1 with the edge at
    // 600, the right one spans 444 to 594 and the left one 288 to 438.
    const ImRect right_slot(right - 156 * s, y + 4 * s, right - 6 * s, y + 40 * s);
    const ImRect left_slot(right_slot.Min.x - 156 * s, y + 4 * s, right_slot.Min.x - 6 * s, y + 40 * s);
    const bool capturing_row = capture.control == control;
    // Only a guitar control without a glyph gets a dot colour; otherwise the value is 0.
    const ui::Colour dot = guitar && guitar->glyph.empty() ? DrawingColour(guitar->fill) : 0;
    DrawControlRow(row, dot, ControlLabel(app, control), left_slot.Min.x - 14 * s, capturing_row);

    bool changed = false;
    std::vector<std::string> alternatives = SplitKeybind(values.keybinds[control]);
    std::array<ImGuiID, 2> ids{};
    for (int slot = 0; slot < 2; ++slot) {
        const std::string alternative = slot < static_cast<int>(alternatives.size()) ? alternatives[slot] : "";
        const bool capturing = capturing_row && capture.slot == slot;
        const ControlChip chip = KeyChip(app, alternative, capturing ? &capture : nullptr);
        // Both slots of every row use the name "##slot", so the pushed number keeps their IDs
        // apart: control 3 pushes 6 and 7. The ID for the panel row must be read before PopID.
        ImGui::PushID(2 * control + slot);
        ids[slot] = ImGui::GetID("##slot");
        const ui::ItemFlags flags = DrawControlChip("##slot", slot == 0 ? left_slot : right_slot, chip);
        ImGui::PopID();
        if (ChipPressCounts(*this, flags)) {
            app.CancelAssignment();
            // `capturing` was read before the cancel, so pressing the waiting slot again just ends
            // its capture, while pressing another slot moves the capture there.
            if (!capturing) {
                capture.control = control;
                capture.slot = slot;
            }
        } else if (!capturing && !mouse_taken && !alternative.empty() && ChipClearRequested(*this, flags)) {
            while (alternatives.size() < 2) alternatives.emplace_back();
            // The entry is emptied, not erased, so the other slot keeps its position: "A" and "B"
            // with the left one cleared become "" and "B".
            alternatives[slot].clear();
            values.keybinds[control] = JoinKeybind(alternatives);
            changed = true;
        }
    }
    panel_rows.emplace_back(ids[0], ids[1]);
    return changed;
}

// The value steps by 0.1 through left and right moves while the box has focus, or through presses.
// Returns true when a step was made, even one that the limits cancelled out.
bool ControlsState::DrawSensitivityRow(App& app, const ImRect& row, bool mouse_camera) {
    const float s = ui::Scale();
    OptionValues& values = app.options().values;
    const float right = row.Max.x, y = row.Min.y;
    const ImRect box(right - 196 * s, y + 4 * s, right - 6 * s, y + 40 * s);
    DrawControlRow(row, 0, app.Text(161), box.Min.x - 14 * s, false);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f\u00d7", static_cast<double>(values.mnk_sensitivity));
    ControlChip chip;
    chip.text = text;
    // Usable only when the game reads the mouse camera and its switch is on.
    chip.enabled = mouse_camera && values.mnk_mouse;
    const ImGuiID box_id = IdOf("##sensitivity");
    const ui::ItemFlags flags = DrawControlChip("##sensitivity", box, chip);
    const ui::Colour chevron = chip.enabled ? ui::colour::kTextSecondary : ui::colour::kTextFaint;
    const float chevron_top = box.GetCenter().y - 8 * s;
    ui::DrawIcon(ui::Icon::kChevronLeft, ImVec2(box.Min.x + 8 * s, chevron_top), 16, chevron, 2.2f);
    ui::DrawIcon(ui::Icon::kChevronRight, ImVec2(box.Max.x - 24 * s, chevron_top), 16, chevron, 2.2f);
    double step = 0;
    if (chip.enabled && (flags & ui::kItemFocused)) {
        const ui::MoveDirection move = ui::NavigationMove();
        if (move == ui::MoveDirection::kLeft || move == ui::MoveDirection::kRight) {
            step = move == ui::MoveDirection::kLeft ? -0.1 : 0.1;
            // The move is used up here, so it doesn't also carry the focus away from the box.
            ui::CancelNavigationMove();
        }
    }
    if (ChipPressCounts(*this, flags)) {
        // The conditional applies to the whole "or": activation by navigation always steps up,
        // while a mouse press steps up on the right half and down on the left.
        step = ui::ActivatedByNavigation() || ImGui::GetIO().MousePos.x >= box.GetCenter().x ? 0.1 : -0.1;
    }
    bool changed = false;
    if (step != 0) {
        // Rounding to tenths keeps float errors from piling up over many steps: a stored 1.2 plus
        // 0.1 gives about 1.30000005, which becomes 1.3. At 5.0 a step up gives 5.1 and is clamped
        // back.
        const double stepped = std::round((values.mnk_sensitivity + step) * 10) / 10;
        values.mnk_sensitivity = static_cast<float>(std::clamp(stepped, 0.1, 5.0));
        changed = true;
    }
    if (chip.enabled) panel_rows.emplace_back(box_id, box_id);
    return changed;
}

}  // namespace launcher
