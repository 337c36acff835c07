// The gamepad section of the Controls page: a controller's instrument, its strum switch, the
// whammy bar and tilt calibrations, and a chip per function showing the button that drives it,
// pressed to reassign it and cleared with X.
#include "launcher/controls/gamepad_section.h"

#include "launcher/controls/control_rows.h"
#include "launcher/controls/remap.h"
#include "launcher/shell/app.h"
#include "launcher/shell/text_ids.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/widgets.h"

namespace launcher {

// Draws downwards from `origin`, handles the presses in the same pass and returns the height used.
// The SDL id identifies the pad for a running assignment, while the device key identifies it in
// the stored options. The remap masks are computed once per call, so a chip cleared here shows its
// new state at the next call.
float ControlsState::GamepadSection(App& app, ImVec2 origin, float width, sdl3::JoystickID id, int gamepad_type, int joystick_type,
                          bool instrument_flag) {
    const float s = ui::Scale();
    OptionValues& values = app.options().values;
    const std::string key = DeviceKey(id);
    const ExtraTextTable& extra = ExtraTexts(app.language());
    // A language without the tap-strum text has a null entry, and the switch is then left out.
    const GamepadSectionParts parts = PartsOf(joystick_type, instrument_flag, IsSinger(app, key), extra[kExtraTapStrum] != nullptr);
    const float right = origin.x + width;
    float y = origin.y;

    if (parts.instrument_row) {
        y += InstrumentRow(app, origin.x, y, width, key);
        if (!parts.function_rows) return y - origin.y;
        y += 6 * s;
    }
    if (parts.strum_switch) {
        const ImRect row(origin.x, y, right, y + 44 * s);
        const ImVec2 toggle(right - 58 * s, row.GetCenter().y - 15 * s);
        DrawControlRow(row, 0, extra[kExtraTapStrum], toggle.x - 14 * s, false);
        ImGui::PushID("gamepad_tap");
        // Dear ImGui hashes a label with the current ID stack, so the id has to be taken inside
        // the same PushID scope as the toggle. The row has a single item, passed as both first and
        // second.
        const ImGuiID toggle_id = ImGui::GetID("##toggle");
        AddPanelRow(*this, toggle_id, toggle_id);
        bool strum = values.gamepad_tap_strum;
        if (ui::Toggle("##toggle", toggle, strum, true)) {
            values.gamepad_tap_strum = strum;
            app.SaveOptions();
        }
        ImGui::PopID();
        y += 50 * s;
    }
    if (parts.calibration) {
        y += CalibrationRow(app, ImVec2(origin.x, y), width, id, joystick_type, CalibrationKind::kWhammyBar);
        y += CalibrationRow(app, ImVec2(origin.x, y), width, id, joystick_type, CalibrationKind::kTilt);
    }

    const std::string type = GamepadTypeName(gamepad_type);
    RemapMasks masks;
    EffectiveRemap(masks, values.gamepad_remap, values.gamepad_device_remap, type, key);
    const std::vector<GamepadRow> rows = GamepadRows(joystick_type, GuitarControlLabels(app.language()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const GamepadRow& entry = rows[i];
        // Both the slot and the id must match, so another controller's section does not show the
        // waiting chip. The slot check comes first because -1 also means that no control is being
        // assigned: without it, rows that only inform would match.
        const bool waiting =
            entry.slot >= 0 && entry.slot == assigned_control && assigned_controller == id;
        const ImRect row(origin.x, y, right, y + 44 * s);
        const ImRect chip_rect(right - 196 * s, y + 4 * s, right - 6 * s, y + 40 * s);
        // A mask has one bit per source input. Rows without a slot get 0, which avoids a negative
        // index and also rules out the clearing below.
        const std::uint64_t mask = entry.slot >= 0 ? masks[static_cast<std::size_t>(entry.slot)] : 0;

        std::string label;
        ui::Colour dot = 0;
        if (entry.guitar) {
            label = entry.guitar->label;
            // A control that has a glyph gets no dot.
            if (entry.guitar->glyph.empty()) dot = DrawingColour(entry.guitar->fill);
        } else {
            label = app.Text(DefaultRowText(entry.default_row));
            dot = DefaultRowDot(entry.default_row);
        }
        DrawControlRow(row, dot, label, chip_rect.Min.x - 14 * s, waiting);

        ControlChip chip;
        if (waiting) {
            chip.text = app.Text(199);
            chip.waiting = true;
        } else if (entry.slot < 0) {
            chip.enabled = false;
            chip.text = entry.guitar == nullptr ? std::string(app.Text(197))
                                                : std::string(entry.guitar->alternative.value_or(entry.guitar->label));
        } else if (mask == 0) {
            chip.text = app.Text(155);
            chip.unassigned = true;
        } else {
            // A chip has room for one mark, so a slot driven by several inputs shows the lowest:
            // with inputs 0 and 9 set, an Xbox pad shows "A". The empty mask was handled above, as
            // it has no input to look up.
            const InputGlyph glyph = GlyphOf(LowestInput(mask), gamepad_type);
            chip.text = glyph.text;
            chip.icon = glyph.icon;
            chip.icon_colour = glyph.icon_colour;
        }
        // All chips share the label "##chip"; the row index keeps their ids apart.
        ImGui::PushID(static_cast<int>(i));
        const ImGuiID chip_id = ImGui::GetID("##chip");
        const ui::ItemFlags flags = DrawControlChip("##chip", chip_rect, chip);
        ImGui::PopID();
        // A row that only informs is not registered, so it is no focusable row of the panel.
        if (chip.enabled) AddPanelRow(*this, chip_id, chip_id);

        // A press wins over a clear in the same frame. Clearing needs an assigned input, a chip
        // that is not listening and no button release still awaited.
        if (ChipPressCounts(*this, flags)) {
            StartAssignment(app, entry.slot, id);
        } else if (mask != 0 && !waiting && !app.WaitingForButtonRelease() && ChipClearRequested(*this, flags)) {
            // Only this controller's text is replaced; the general remap is read but stays as it
            // is for the other controllers.
            values.gamepad_device_remap =
                ClearRemapControl(values.gamepad_remap, values.gamepad_device_remap, type, key, entry.slot);
            app.SaveOptions();
        }
        y += 50 * s;
    }
    // Each row advances 44 units plus a gap of 6, and the gap after the last row is taken off: 14
    // rows give 14 * 50 - 6 = 694 units before scaling.
    return y - origin.y - (rows.empty() ? 0 : 6 * s);
}

}  // namespace launcher
