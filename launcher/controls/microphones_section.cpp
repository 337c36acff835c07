// The Microphone section of the Controls page: microphone 1's device, channel and gain as chips,
// and its live level; and the short state line of the device list's Microphone row.
#include <algorithm>

#include "launcher/controls/control_rows.h"
#include "launcher/controls/microphone_level.h"
#include "launcher/controls/microphones.h"
#include "launcher/shell/app.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/shapes.h"

namespace launcher {
namespace {

constexpr ui::Colour kOffDot = 0xff8a8080;
constexpr ui::Colour kLevelZones[3] = {0xff89c45b, 0xff47c5e8, 0xff6b7bf0};

}  // namespace

// The dot colour is an out parameter that each path sets together with the text it returns. The
// empty value is tested first, so a microphone that is turned off does not bring up SDL's audio
// just to draw this line.
std::string ControlsState::MicrophoneSummary(App& app, ui::Colour& dot) {
    const std::string& value = app.options().values.usb_microphone[0];
    if (value.empty() || !RecordingAudioReady()) {
        dot = kOffDot;
        return app.Text(511);
    }
    const std::string name = value == kDefaultMicrophone ? std::string(app.Text(516)) : value;
    // For the default device this fails while no recording device exists, so "default" can show
    // the red dot and the not-connected text too.
    if (FindRecordingDevice(value)) {
        dot = ui::colour::kGreen;
        return name;
    }
    dot = ui::colour::kRed;
    return FillText(app.Text(517), {name});
}

float ControlsState::MicrophonesSection(App& app, ImVec2 origin, float width) {
    // The height 0 tells the caller that nothing was drawn.
    if (!RecordingAudioReady()) return 0;
    const float s = ui::Scale();
    // Where the game hears no microphone the stored choices show, unchangeable, without a meter,
    // under the word the Settings page uses for what this PC does not have.
    const bool hears = game_hears_microphone;
    // The meter is updated before the chips run, so a device, channel or gain picked in this frame
    // reaches it in the next frame at the earliest.
    if (hears) UpdateMicrophoneMeter(app);
    OptionValues& values = app.options().values;
    // These are references into the live options: a chip press below changes the options at once,
    // and SaveOptions at the end stores them.
    std::string& device = values.usb_microphone[0];
    int& channel = values.usb_microphone_channel[0];
    int& gain = values.usb_microphone_gain[0];

    const std::vector<RecordingDevice> devices = ListRecordingDevices();
    // Index 0 is no microphone, 1 the default device, and the listed devices start at 2, which is
    // why the lookups below subtract 2. The views point into the names in `devices`, so that
    // vector must stay unchanged while `choices` is in use.
    std::vector<std::string_view> choices = {"", kDefaultMicrophone};
    for (const RecordingDevice& listed : devices) choices.push_back(listed.name);
    const auto found = std::find(choices.begin(), choices.end(), device);
    // -1 marks a stored name that no connected device has. The name is kept and shown as not
    // connected, not dropped.
    const int choice = found == choices.end() ? -1 : static_cast<int>(found - choices.begin());

    int channels = 0;  // the device's channel count; 0 without a connected device
    if (device == kDefaultMicrophone) {
        // The default device is not an entry of `devices`, so its format is asked for directly.
        channels = RecordingChannels(sdl3::GetAudioDeviceFormat(sdl3::kDefaultRecordingDevice));
    } else if (choice >= 2) {
        channels = devices[static_cast<std::size_t>(choice - 2)].channels;
    }

    const float right = origin.x + width;
    const float chip_width = std::min(0.6f * width, 320 * s);
    float y = origin.y;
    bool changed = false;
    // One row with its chip; gives the chip's flags (0 for a disabled chip).
    const auto chip_row = [&](const char* scope, int label, const ControlChip& chip) {
        const ImRect row(origin.x, y, right, y + 44 * s);
        const ImRect chip_rect(right - 6 * s - chip_width, y + 4 * s, right - 6 * s, y + 40 * s);
        DrawControlRow(row, 0, app.Text(label), chip_rect.Min.x - 14 * s, false);
        ImGui::PushID(scope);
        const ImGuiID id = ImGui::GetID("##chip");
        const ui::ItemFlags flags = DrawControlChip("##chip", chip_rect, chip);
        ImGui::PopID();
        if (chip.enabled) AddPanelRow(*this, id, id);
        y += 50 * s;
        return flags;
    };

    ControlChip device_chip;
    device_chip.enabled = hears;
    if (device.empty()) {
        device_chip.text = app.Text(515);
        device_chip.unassigned = true;
    } else {
        device_chip.text = device == kDefaultMicrophone ? std::string(app.Text(516))
                           : choice >= 0                ? device
                                                        : FillText(app.Text(517), {device});
        device_chip.icon = static_cast<int>(ui::Icon::kMicrophone);
        device_chip.icon_colour = choice < 0 ? ui::colour::kRed : ui::colour::kAccent;
    }
    const ui::ItemFlags device_flags = chip_row("mic_device", 512, device_chip);
    if (ChipPressCounts(*this, device_flags)) {
        // A press steps through the choices and wraps round: with two devices there are four
        // choices, and from index 3 it goes to (3 + 1) % 4 = 0, no microphone. A device that is
        // not connected steps to index 1, the default device.
        device = std::string(choices[choice < 0 ? 1 : static_cast<std::size_t>(choice + 1) % choices.size()]);
        // The channel number belonged to the former device and may not exist on the new one, so it
        // goes back to 0.
        channel = 0;
        changed = true;
    } else if (!device.empty() && ChipClearRequested(*this, device_flags)) {
        device.clear();
        channel = 0;
        changed = true;
    }

    ControlChip channel_chip;
    channel_chip.text = MicrophoneChannelText(channel, channels, app.texts());
    // A device with one channel leaves nothing to choose, and a missing one has the count 0, so
    // both disable the chip.
    channel_chip.enabled = hears && channels > 1;
    const ui::ItemFlags channel_flags = chip_row("mic_channel", 513, channel_chip);
    if (ChipPressCounts(*this, channel_flags)) {
        channel = NextMicrophoneChannel(channel, channels);
        changed = true;
    } else if (channel != 0 && ChipClearRequested(*this, channel_flags)) {
        channel = 0;
        changed = true;
    }

    ControlChip gain_chip;
    gain_chip.text = MicrophoneGainText(gain);
    gain_chip.enabled = hears && !device.empty();
    const ui::ItemFlags gain_flags = chip_row("mic_gain", 533, gain_chip);
    if (ChipPressCounts(*this, gain_flags)) {
        gain = NextMicrophoneGain(gain);
        // Here and above, a clear counts only when the value differs from its cleared state, so
        // clearing twice does not save again.
        changed = true;
    } else if (gain != kDefaultMicrophoneGain && ChipClearRequested(*this, gain_flags)) {
        gain = kDefaultMicrophoneGain;
        changed = true;
    }

    // All three chips are disabled in this state. The note takes the place of the level row, and
    // the height is measured from `y` because the note's own height is added to it.
    if (!hears) {
        y += DrawUnavailableNote(ImVec2(origin.x + 14 * s, y), width - 28 * s, app.Text(119)) + 6 * s;
        return y - origin.y;
    }
    // The level: a bar over -60 to 0 dBFS in the chip's place, green, yellow from -18 dB, red from -6 dB.
    const ImRect row(origin.x, y, right, y + 44 * s);
    const float bar_left = right - 6 * s - chip_width;
    DrawControlRow(row, 0, app.Text(514), bar_left - 14 * s, false);
    const ImRect bar(bar_left, row.GetCenter().y - 5 * s, right - 6 * s, row.GetCenter().y + 5 * s);
    ui::FillRect(bar, 0x1fffffff, 5);
    const float filled = LevelBarFraction(meter.level);
    float zone_start = 0;
    // Each zone is drawn from its start to its end or to the level, whichever comes first. With
    // zone ends at 0.7 and 0.9 and a level of 0.8, the first zone is full, the second runs from
    // 0.7 to 0.8 and the third is skipped.
    for (int zone = 0; zone < 3; ++zone) {
        const float zone_end = std::min(kLevelZoneEnds[zone], filled);
        if (zone_end > zone_start) {
            ui::FillRect(ImRect(bar.Min.x + bar.GetWidth() * zone_start, bar.Min.y, bar.Min.x + bar.GetWidth() * zone_end,
                                bar.Max.y),
                         kLevelZones[zone], 5);
        }
        zone_start = kLevelZoneEnds[zone];
    }

    if (changed) app.SaveOptions();
    // Three chip rows of 50 units and the level row of 44, which has no gap after it.
    return 194 * s;
}

}  // namespace launcher
