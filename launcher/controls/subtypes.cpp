// The singer's controllers: the Instrument row that marks one, and the line that names them.
#include "launcher/controls/control_rows.h"
#include "launcher/controls/list_text.h"
#include "launcher/controls/subtype_list.h"
#include "launcher/shell/app.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "platform/sdl3/gamepads.h"

namespace launcher {

bool App::IsSinger(std::string_view key) const { return ListMarksSinger(options_.values.gamepad_device_subtypes, key); }

float App::InstrumentRow(float x, float y, float width, std::string_view key) {
    const float s = ui::Scale();
    const ImRect row(x, y, x + width, y + 44 * s);
    const ImRect chip_rect(row.Max.x - 196 * s, row.Min.y + 4 * s, row.Max.x - 6 * s, row.Max.y - 4 * s);
    DrawControlRow(row, 0, Text(523), chip_rect.Min.x - 14 * s, false);

    const bool singer = IsSinger(key);
    const ExtraTextTable& extra = ExtraTexts(language_);
    ControlChip chip;
    if (singer) {
        chip.text = extra[25] ? extra[25] : Text(525);
        chip.icon = static_cast<int>(ui::Icon::kMicrophone);
        chip.icon_colour = ui::colour::kAccent;
    } else {
        chip.text = extra[24] ? extra[24] : Text(524);
    }
    ImGui::PushID("part");
    const ImGuiID id = ImGui::GetID("##chip");
    const ui::ItemFlags flags = DrawControlChip("##chip", chip_rect, chip);
    ImGui::PopID();
    AddPanelRow(controls, id, id);

    if (ChipPressCounts(controls, flags)) {
        CancelAssignment();
        options_.values.gamepad_device_subtypes = ToggleSinger(options_.values.gamepad_device_subtypes, key);
        SaveOptions();
    }
    return 44 * s;
}

std::string App::SingersText() {
    std::string names;
    const auto add = [&](std::string_view name) {
        if (!names.empty()) names += ", ";
        names += name;
    };
    for (const sdl3::JoystickID id : sdl3::GetGamepads()) {
        const int type = sdl3::JoystickTypeForID(id);
        if (type == sdl3::kJoystickTypeGuitar || type == sdl3::kJoystickTypeDrumKit) continue;
        if (!IsSinger(DeviceKey(id))) continue;
        const std::optional<std::string> name = sdl3::GamepadNameForID(id);
        add(name && !name->empty() ? *name : std::string(Text(200)));
    }
    if (options_.values.mnk_mode && IsSinger(kKeyboardDeviceKey)) add(Text(376));
    if (names.empty()) return Text(522);
    return CutUtf8(FillText(Text(521), {names}), 511);
}

}  // namespace launcher
