// The singer's controllers: the Instrument row that marks one, and the line that names them.
#include "launcher/controls/control_rows.h"
#include "launcher/controls/list_text.h"
#include "launcher/controls/subtype_list.h"
#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {

bool ControlsState::IsSinger(const App& app, std::string_view key) const { return ListMarksSinger(app.options().values.gamepad_device_subtypes, key); }

// Draws the row at the given place and returns its height without any gap, so spacing is up to the
// caller.
float ControlsState::InstrumentRow(App& app, float x, float y, float width, std::string_view key) {
    const float s = ui::Scale();
    const ImRect row(x, y, x + width, y + 44 * s);
    const ImRect chip_rect(row.Max.x - 196 * s, row.Min.y + 4 * s, row.Max.x - 6 * s, row.Max.y - 4 * s);
    DrawControlRow(row, 0, app.Text(523), chip_rect.Min.x - 14 * s, false);

    const bool singer = IsSinger(app, key);
    const ExtraTextTable& extra = ExtraTexts(app.language());
    ControlChip chip;
    if (singer) {
        // The extra table may have no text for a language; the general text then stands in.
        chip.text = extra[kExtraVocals] ? extra[kExtraVocals] : app.Text(525);
        chip.icon = static_cast<int>(ui::Icon::kMicrophone);
        chip.icon_colour = ui::colour::kAccent;
    } else {
        chip.text = extra[kExtraGuitar] ? extra[kExtraGuitar] : app.Text(524);
    }
    ImGui::PushID("part");
    // The id is taken inside the same scope as the chip, so the panel row refers to the chip drawn
    // next.
    const ImGuiID id = ImGui::GetID("##chip");
    const ui::ItemFlags flags = DrawControlChip("##chip", chip_rect, chip);
    ImGui::PopID();
    AddPanelRow(*this, id, id);

    // The chip was drawn from the state before the press, so its new text and icon appear in the
    // next frame.
    if (ChipPressCounts(*this, flags)) {
        // A pending assignment is cancelled before the list changes and is saved.
        app.CancelAssignment();
        // ToggleSinger returns a separate string, so the old list can be read while the new one is
        // built and then be replaced.
        app.options().values.gamepad_device_subtypes = ToggleSinger(app.options().values.gamepad_device_subtypes, key);
        app.SaveOptions();
    }
    return 44 * s;
}

// Names the marked controllers that are connected now; a marked key without a connected controller
// adds nothing.
std::string ControlsState::SingersText(App& app) {
    std::string names;
    const auto add = [&](std::string_view name) {
        if (!names.empty()) names += ", ";
        names += name;
    };
    for (const sdl3::JoystickID id : sdl3::GetGamepads()) {
        const int type = sdl3::JoystickTypeForID(id);
        // Guitars and drum kits are left out even when the list marks their key.
        if (type == sdl3::kJoystickTypeGuitar || type == sdl3::kJoystickTypeDrumKit) continue;
        if (!IsSinger(app, DeviceKey(id))) continue;
        const std::optional<std::string> name = sdl3::GamepadNameForID(id);
        // A controller without a usable name still counts as a singer and appears under a general
        // text.
        add(name && !name->empty() ? *name : std::string(app.Text(200)));
    }
    // The keyboard is not among SDL's gamepads, so it is added separately, and just while its mode
    // is on.
    if (app.options().values.mnk_mode && IsSinger(app, kKeyboardDeviceKey)) add(app.Text(376));
    if (names.empty()) return app.Text(522);
    // Device names come from outside and their number is open, so the finished line is cut to a
    // bound.
    return CutUtf8(FillText(app.Text(521), {names}), 511);
}

}  // namespace launcher
