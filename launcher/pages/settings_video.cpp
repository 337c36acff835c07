// The Video page's rows: monitor, display mode, window size, image format, upscaling, its quality,
// the internal resolution and the sharpening.
#include <algorithm>
#include <string>
#include <vector>

#include "launcher/pages/settings_rows.h"

namespace launcher {
namespace {

// Builds the Video page's rows from the current options. Each row function lists its choices,
// finds the one matching the stored value and leaves an on_change closure that turns a picked
// index back into an option value. The closures hold references into the options, which must
// therefore outlive the rows, and copies of the lists they index. Building can also write to the
// options: the quality and the internal lines are corrected on the way, so the order of the rows
// matters.
constexpr double k16x9 = 16.0 / 9.0;
constexpr int kSharpnessMedium = 2;

// A whole-number draw scale as the row names it: "2560 × 1440 (2×)", or "1280 × 720 (original)".
std::string ScaleText(PixelSize scale, const TextTable& texts) {
    const PixelSize size{1280 * scale.width, 720 * scale.height};
    if (scale.width == 1 && scale.height == 1) return SizeText(size) + " " + texts[45];
    return SizeText(size) + " (" + std::to_string(scale.width) + "\xC3\x97)";
}

SettingsRow MonitorRow(Options& options, const TextTable& texts) {
    SettingsRow row = MakeRow("monitor", texts[23], texts[24], texts[24]);
    for (std::size_t i = 0; i < options.displays.size(); ++i) {
        const DisplayInfo& display = options.displays[i];
        // Gives entries such as "1: Name — 2560 × 1440"; a display without a name takes the row's
        // own label.
        row.values.push_back(std::to_string(i + 1) + ": " + (display.name.empty() ? texts[23] : display.name) +
                             " \xE2\x80\x94 " + SizeText({display.width, display.height}));
    }
    // The count is at least 1 so the clamp stays valid when no display is listed. The stored
    // monitor counts from 1: a stored 3 with two displays shows index 1.
    const int count = std::max(1, static_cast<int>(options.displays.size()));
    row.index = std::clamp(options.values.monitor, 1, count) - 1;
    row.on_change = [&options](std::int32_t index) {
        options.values.monitor = index + 1;
        // Must follow the assignment, so that the refresh sees the new monitor.
        options.RefreshDisplayChoices();
    };
    return row;
}

SettingsRow DisplayModeRow(Options& options, const TextTable& texts) {
    SettingsRow row = MakeRow("display", texts[25], texts[26], texts[26]);
    // The order must match DisplayMode, since the index is cast to and from it.
    row.values = {texts[27], texts[28], texts[29]};
    row.index = static_cast<int>(options.values.display_mode);
    row.on_change = [&options](std::int32_t index) { options.values.display_mode = static_cast<DisplayMode>(index); };
    return row;
}

SettingsRow ResolutionRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    SettingsRow row = MakeRow("resolution", texts[30], texts[32], texts[32]);
    // The closure keeps this copy, so a picked index still means the size shown even if the
    // options' list changes in between.
    const std::vector<PixelSize> sizes = options.window_sizes;
    for (const PixelSize& size : sizes) row.values.push_back(SizeText(size));
    const auto at = std::find(sizes.begin(), sizes.end(), PixelSize{v.window_width, v.window_height});
    // A stored size that is not in the list shows the first entry, but stays stored until the user
    // picks another.
    row.index = at == sizes.end() ? 0 : static_cast<int>(at - sizes.begin());
    // Outside window mode the row is locked and shows the current display's size; the stored
    // window size is left alone for a return to window mode.
    if (v.display_mode != DisplayMode::kWindow) {
        const DisplayInfo& display = options.CurrentDisplay();
        row.disabled = true;
        row.disabled_text = CapText(FillText(texts[392], {SizeText({display.width, display.height})}), 95);
        row.summary = texts[393];
        row.description = texts[31];
    }
    row.on_change = [&v, sizes](std::int32_t index) {
        v.window_width = sizes[index].width;
        v.window_height = sizes[index].height;
    };
    return row;
}

SettingsRow ImageFormatRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    const PixelSize output = options.OutputSize();
    // An aspect of 0 is how the screen's own shape is stored, so this asks for the shape the
    // output has by itself.
    const double screen = EffectiveAspect(output, 0);
    SettingsRow row = MakeRow("format", texts[33], "", texts[34]);
    std::vector<double> candidates;
    auto add = [&candidates](double aspect) {
        // Dropping values of 0 or less keeps a stored "follow the screen" from becoming an entry
        // of its own. The check for equal shapes merges 16:9 with the screen's shape on a 16:9
        // output.
        if (aspect <= 0) return;
        for (double known : candidates) {
            if (SameAspect(known, aspect)) return;
        }
        candidates.push_back(aspect);
    };
    add(screen);
    add(k16x9);
    if (v.devuvo_z_avezirod) {
        add(2.3889);
        add(3.5556);
        // Adds the stored shape too, so that a value outside the fixed ones can still be shown as
        // selected.
        add(v.aspect);
    }
    // Sorting comes before the lists below are filled, because values, summaries, badges and
    // stored aspects are matched by position.
    std::sort(candidates.begin(), candidates.end());
    if (candidates.size() < 2) {
        row.disabled = true;
        row.disabled_text = "16:9";
        row.summary = texts[35];
        return row;
    }
    double current = screen;
    // With the flag set, a positive stored aspect counts as current. Without it just 16:9 does,
    // and another stored shape, say 2.3889, shows as the screen's.
    if (v.devuvo_z_avezirod ? v.aspect > 0 : SameAspect(v.aspect, k16x9)) current = v.devuvo_z_avezirod ? v.aspect : k16x9;
    std::vector<double> stored;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double candidate = candidates[i];
        const bool is_screen = SameAspect(candidate, screen);
        row.values.push_back(AspectName(candidate));
        // On a 16:9 screen 2.3889 is greater than 1.7778 and takes texts[39]; a narrower shape
        // takes texts[38].
        row.value_summaries.push_back(is_screen ? texts[37] : candidate > screen ? texts[39] : texts[38]);
        row.badges.push_back(is_screen ? texts[40] : "");
        row.badge_accent.push_back(is_screen);
        // The screen's shape is stored as 0 rather than as its number, so the choice follows the
        // output if that changes. On a 16:9 screen with the flag set and no other stored shape,
        // the list is 0, 2.3889, 3.5556.
        stored.push_back(is_screen ? 0.0 : candidate);
        if (SameAspect(candidate, current)) row.index = static_cast<int>(i);
    }
    row.on_change = [&v, stored](std::int32_t index) { v.aspect = stored[index]; };
    return row;
}

SettingsRow UpscalingRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    SettingsRow row = MakeRow("scaling", texts[83], texts[84], texts[85]);
    row.values = {texts[86], "AMD FSR 1", "NVIDIA NIS"};
    row.value_summaries = {texts[87], texts[88], texts[89]};
    row.index = static_cast<int>(v.scaler);
    row.on_change = [&options](std::int32_t index) {
        OptionValues& values = options.values;
        const Scaler before = values.scaler;
        values.scaler = static_cast<Scaler>(index);
        const bool was_upscaling = before != Scaler::kBilinear;
        const bool upscaling = values.scaler != Scaler::kBilinear;
        // Turning upscaling on raises a sharpness of 0 to medium, and turning it off takes medium
        // back to 0. Levels 1 and 3 are kept, and a switch between the two upscalers changes
        // nothing here.
        if (!was_upscaling && upscaling && values.sharpness_level == 0) values.sharpness_level = kSharpnessMedium;
        if (was_upscaling && !upscaling && values.sharpness_level == kSharpnessMedium) values.sharpness_level = 0;
        const PixelSize output = options.OutputSize();
        // Runs after the scaler is stored, because the valid qualities depend on it.
        values.quality = ValidQuality(values.scaler, values.quality, output, EffectiveAspect(output, values.aspect));
    };
    return row;
}

SettingsRow QualityRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    const PixelSize output = options.OutputSize();
    const double aspect = EffectiveAspect(output, v.aspect);
    // The correction comes before the list is built, so that the loop below looks for a quality
    // that is valid for this scaler and output.
    v.quality = ValidQuality(v.scaler, v.quality, output, aspect);
    const std::vector<UpscalingQuality> qualities = QualityChoices(v.scaler, output, aspect);
    SettingsRow row = MakeRow("quality", texts[92], "", texts[93]);
    for (std::size_t i = 0; i < qualities.size(); ++i) {
        const UpscalingQuality q = qualities[i];
        // The clamp keeps the lookup within the six names at texts[94] to texts[99]; texts[100] is
        // already the summary pattern.
        row.values.push_back(texts[94 + std::clamp(q, 0, 5)]);
        const PixelSize drawn = InternalResolution(output, aspect, QualityLines(output, aspect, q));
        row.value_summaries.push_back(CapText(FillText(texts[100], {SizeText(drawn)}), 127));
        if (q == v.quality) row.index = static_cast<int>(i);
    }
    row.on_change = [&v, qualities](std::int32_t index) { v.quality = qualities[index]; };
    return row;
}

SettingsRow InternalResolutionRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    const PixelSize output = options.OutputSize();
    const double aspect = EffectiveAspect(output, v.aspect);
    SettingsRow row = MakeRow("internal", texts[41], texts[42], texts[42]);
    // Without the flag the index is itself the stored scale: 0 is the automatic entry and 1 to 3
    // are whole factors, so index 2 reads "2560 × 1440 (2×)".
    if (!v.devuvo_z_avezirod) {
        row.summary = row.description = CapText(FillText(texts[43], {"1280", "720"}), 127);
        row.values.push_back(std::string(texts[44]) + " (" + ScaleText(AutoDrawScale(output), texts) + ")");
        for (int scale = 1; scale <= 3; ++scale) row.values.push_back(ScaleText({scale, scale}, texts));
        row.index = v.launcher_render_scale;
        row.on_change = [&v](std::int32_t index) { v.launcher_render_scale = std::clamp(index, 0, 3); };
        return row;
    }
    // With an upscaler on, the quality decides the resolution, so the row is locked and shows the
    // result. It relies on the quality row having corrected v.quality first.
    if (v.scaler != Scaler::kBilinear) {
        row.disabled = true;
        row.disabled_text = SizeText(InternalResolution(output, aspect, QualityLines(output, aspect, v.quality)));
        row.summary = texts[102];
        return row;
    }
    const std::vector<int> choices = ResolutionChoices(output, aspect, v.internal_lines);
    // A stored line count that is not offered falls back to 0, the automatic entry, before the
    // loop looks for the current choice.
    if (std::find(choices.begin(), choices.end(), v.internal_lines) == choices.end()) v.internal_lines = 0;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const PixelSize size = InternalResolution(output, aspect, choices[i]);
        if (choices[i] == 0) {
            row.values.push_back(std::string(texts[44]) + " (" + SizeText(size) + ")");
        } else {
            row.values.push_back(SizeText(size) + (size == PixelSize{1280, 720} ? std::string(" ") + texts[45] : ""));
        }
        if (choices[i] == v.internal_lines) row.index = static_cast<int>(i);
    }
    row.on_change = [&v, choices](std::int32_t index) { v.internal_lines = choices[index]; };
    return row;
}

SettingsRow SharpnessRow(Options& options, const TextTable& texts) {
    SettingsRow row = MakeRow("sharpness", texts[106], texts[107], texts[108]);
    row.values = {texts[109], texts[110], texts[111], texts[112]};
    // The four names stand for levels 0 to 3. A stored level beyond them shows the nearest one and
    // is not rewritten until the user changes it.
    row.index = std::clamp(options.values.sharpness_level, 0, 3);
    row.on_change = [&options](std::int32_t index) { options.values.sharpness_level = index; };
    return row;
}

}  // namespace

std::vector<SettingsRow> VideoRows(Options& options, const TextTable& texts) {
    const OptionValues& v = options.values;
    std::vector<SettingsRow> rows;
    rows.push_back(MonitorRow(options, texts));
    rows.push_back(DisplayModeRow(options, texts));
    rows.push_back(ResolutionRow(options, texts));
    rows.push_back(ImageFormatRow(options, texts));
    if (v.devuvo_z_avezirod) {
        rows.push_back(UpscalingRow(options, texts));
        // Has to come before the internal resolution row, which reads the quality this row
        // corrects. Without an upscaler the row is left out and the quality is not touched.
        if (v.scaler != Scaler::kBilinear) rows.push_back(QualityRow(options, texts));
    }
    rows.push_back(InternalResolutionRow(options, texts));
    if (v.devuvo_z_avezirod) rows.push_back(SharpnessRow(options, texts));
    return rows;
}

void ResetVideoPage(Options& options) {
    options.values.ResetVideo();
    // Refreshes after the reset, as the monitor row does after its change, so that it works from
    // the restored values.
    options.RefreshDisplayChoices();
}

}  // namespace launcher
