// The Graphics page's rows: renderer, frame rate, V-Sync, antialiasing, anisotropic filtering,
// shadows, the graphics API of the GPU emulation and the game's five screen effects.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "launcher/pages/settings_rows.h"
#include "launcher/shell/text_ids.h"

namespace launcher {
namespace {

// Both numbers index `v.fx`, kRequiredEffect and the effects' text tables, so they must follow the
// order of those.
constexpr int kColorCorrection = 2;
constexpr int kFilmGrain = 3;
// Per effect, the effect it only shows with (-1: none).
constexpr std::array<int, kEffectCount> kRequiredEffect = {-1, -1, -1, kColorCorrection, -1};
// The stored number for each position of the anisotropic row, in the order of its labels. The
// numbers skip 1, so position and value differ: position 1 (2×) stores 2 and position 4 (16×)
// stores 5.
constexpr std::array<int, 5> kAnisotropicValues = {0, 2, 3, 4, 5};

// A row of two values, On first.
SettingsRow OnOffRow(std::string key, const char* label, const TextTable& texts, bool on, const char* on_text) {
    // The caller still has to set on_change, and must read index 0 as on, as the order of the
    // values here has it.
    SettingsRow row = MakeRow(std::move(key), label);
    row.values = {on_text, texts[60]};
    row.index = on ? 0 : 1;
    return row;
}

SettingsRow RendererRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    SettingsRow row = MakeRow("renderer", texts[396]);
    row.values = {"DevuvoZAvezirod", "Xenos"};
    row.value_summaries = {texts[397], texts[398]};
    row.badges = {texts[47], ""};
    row.badge_accent = {true, false};
    row.index = v.devuvo_z_avezirod ? 0 : 1;
    // The help describes the renderer chosen; without Vulkan, why the other one is all there is.
    row.description = !options.vulkan_available ? std::string(texts[49]) + "\n\n" + texts[50]
                      : row.index == 0         ? std::string(texts[48])
                                               : std::string(texts[50]);
    // The lock leaves the stored choice alone: disabled_text names Xenos even when the option
    // still asks for the other renderer.
    if (!options.vulkan_available) {
        row.disabled = true;
        row.disabled_text = "Xenos";
    }
    // The choice also decides which rows GraphicsRows builds, so the list itself changes with the
    // next build.
    row.on_change = [&v](std::int32_t index) { v.devuvo_z_avezirod = index == 0; };
    return row;
}

// The row's positions index the local list `rates`, not the offered choices directly, because a
// stored rate that is not on offer may be added to it.
SettingsRow FrameRateRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    SettingsRow row = MakeRow("fps", texts[51], texts[52], texts[52]);
    std::vector<int> rates;
    for (const FrameRateChoice& choice : OfferedFrameRates(options.CurrentDisplay(), v.launcher_any_frame_rate)) {
        rates.push_back(choice.game);
    }
    // A rate kept from a read-only file is shown as it is, in its place among the offered ones.
    if (std::find(rates.begin(), rates.end(), v.frame_rate) == rates.end()) {
        // upper_bound needs the list in ascending order and keeps it so: a stored 45 with 30 and
        // 60 offered gives 30, 45, 60.
        rates.insert(std::upper_bound(rates.begin(), rates.end(), v.frame_rate), v.frame_rate);
    }
    for (const int rate : rates) {
        row.values.push_back(std::to_string(rate) + " FPS");
        // Values, badges and accents are matched by position, so each rate adds one to all three.
        // The badge starts above 60; a rate of exactly 60 gets an empty one.
        row.badges.push_back(rate > 60 ? texts[57] : "");
        row.badge_accent.push_back(false);
        if (rate == v.frame_rate) row.index = static_cast<int>(row.values.size()) - 1;
    }
    // `rates` is captured by copy because the callback runs after this function has returned.
    row.on_change = [&v, rates](std::int32_t index) { v.frame_rate = rates[index]; };
    return row;
}

SettingsRow AnisotropicRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    SettingsRow row = MakeRow("anisotropic", texts[58], texts[59], texts[59]);
    row.values = {texts[60], "2\xC3\x97", "4\xC3\x97", "8\xC3\x97", "16\xC3\x97"};
    const auto at = std::find(kAnisotropicValues.begin(), kAnisotropicValues.end(), v.anisotropic_override);
    // A stored number missing from the table, such as 1, is shown as the last position (16×) and
    // stays stored until the player changes the row.
    row.index = at == kAnisotropicValues.end() ? static_cast<int>(kAnisotropicValues.size()) - 1
                                               : static_cast<int>(at - kAnisotropicValues.begin());
    row.on_change = [&v](std::int32_t index) { v.anisotropic_override = kAnisotropicValues[index]; };
    return row;
}

SettingsRow ShadowRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    SettingsRow row = MakeRow("shadows", texts[62]);
    row.values = {"Original", texts[65], texts[66]};
    // The quality can be chosen with this renderer only. With the other one the row is locked on
    // "Original", while the stored quality is kept for a switch back.
    if (v.devuvo_z_avezirod) {
        row.summary = row.description = texts[63];
        row.index = std::clamp(v.shadow_quality, 0, 2);
    } else {
        row.summary = row.description = texts[64];
        row.disabled = true;
        row.disabled_text = "Original";
    }
    row.on_change = [&v](std::int32_t index) { v.shadow_quality = index; };
    return row;
}

// Direct3D 12 is listed while the file asks for it, so that the row shows what is stored, and when
// the Vulkan loader is missing, as the one value left; this platform's GPU back end drives Vulkan
// alone, so nothing offers Direct3D 12 once Vulkan is chosen. Vulkan is offered only where its
// loader is found.
SettingsRow GraphicsApiRow(Options& options, const TextTable& texts) {
    OptionValues& v = options.values;
    const bool vulkan = options.vulkan_available;
    SettingsRow row = MakeRow("api", texts[46], texts[67], texts[67]);
    // Three lists can result: Vulkan alone when it is stored and available, both when Direct3D 12
    // is stored and Vulkan is available, and DirectX 12 alone without the loader. The stored API
    // is the last entry in the first case and entry 0 in the others.
    if (!v.use_vulkan || !vulkan) row.values.push_back("DirectX 12");
    if (vulkan) row.values.push_back("Vulkan");
    row.index = v.use_vulkan && vulkan ? static_cast<int>(row.values.size()) - 1 : 0;
    const std::vector<std::string> values = row.values;
    // The choice is matched by name because Vulkan is at position 0 or 1 depending on the list.
    // The names are copied, as the row is moved away before the callback runs.
    row.on_change = [&v, values, vulkan](std::int32_t index) { v.use_vulkan = vulkan && values[index] == "Vulkan"; };
    return row;
}

SettingsRow EffectRow(Options& options, const TextTable& texts, const ExtraTextTable& extra, int group) {
    OptionValues& v = options.values;
    SettingsRow row = OnOffRow(std::string(EffectKey(group)), extra[kExtraEffectNames[group]], texts, v.fx[group], texts[391]);
    row.summary = extra[kExtraEffectSummaries[group]];
    const char* description = extra[kExtraEffectDescriptions[group]];
    // The fallback is taken before the summary may be replaced below, so a locked effect's
    // description still describes the effect and not what it requires.
    row.description = description && *description ? description : row.summary;
    // Only the first effect carries the heading, so the section's name is drawn once above the
    // whole group.
    if (group == 0) row.heading = texts[394];
    const int required = kRequiredEffect[group];
    // An effect whose required effect is off is locked as Off, and its summary names the effect to
    // switch on first.
    if (required >= 0 && !v.fx[required]) {
        row.disabled = true;
        row.disabled_text = texts[60];
        row.summary = CapText(FillText(texts[395], {extra[kExtraEffectNames[required]]}), 159);
    }
    row.on_change = [&v, group](std::int32_t index) {
        v.fx[group] = index == 0;
        // Film grain goes off with colour correction, so its stored value agrees with the Off its
        // locked row shows. Switching colour correction on again does not bring it back.
        if (group == kColorCorrection && !v.fx[group]) v.fx[kFilmGrain] = false;
    };
    return row;
}

}  // namespace

// The renderer picks one of two rows: antialiasing, fourth in the list, or the graphics API, after
// the shadows. Either way there are six rows before the effects, and the renderer's own row stays
// first, so stepping it does not move the selection.
std::vector<SettingsRow> GraphicsRows(Options& options, const TextTable& texts, const ExtraTextTable& extra) {
    OptionValues& v = options.values;
    std::vector<SettingsRow> rows;
    rows.push_back(RendererRow(options, texts));
    rows.push_back(FrameRateRow(options, texts));
    SettingsRow vsync = OnOffRow("vsync", texts[68], texts, v.vsync, texts[61]);
    vsync.summary = texts[69];
    vsync.description = texts[70];
    vsync.on_change = [&v](std::int32_t index) { v.vsync = index == 0; };
    rows.push_back(std::move(vsync));
    if (v.devuvo_z_avezirod) {
        SettingsRow aa = MakeRow("aa", texts[53], texts[74], texts[74]);
        aa.values = {"SMAA", "FXAA", texts[56]};
        // The labels above must keep the order of the Antialiasing enumerators, since the position
        // is cast to the enum and back.
        aa.index = std::clamp(static_cast<int>(v.antialiasing), 0, 2);
        aa.on_change = [&v](std::int32_t index) { v.antialiasing = static_cast<Antialiasing>(index); };
        rows.push_back(std::move(aa));
    }
    rows.push_back(AnisotropicRow(options, texts));
    rows.push_back(ShadowRow(options, texts));
    if (!v.devuvo_z_avezirod) rows.push_back(GraphicsApiRow(options, texts));
    for (int group = 0; group < kEffectCount; ++group) rows.push_back(EffectRow(options, texts, extra, group));
    return rows;
}

void ResetGraphicsPage(Options& options) {
    options.values.ResetGraphics();
    // The overrides come after the reset, which could otherwise put back a choice that needs the
    // missing Vulkan loader.
    if (!options.vulkan_available) {
        options.values.devuvo_z_avezirod = false;
        options.values.use_vulkan = false;
    }
}

}  // namespace launcher
