// The draw path's keys as the registry holds them, and what the alpha-to-coverage text selects.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "draw.h"
#include "runtime/cvar.h"

namespace devuvo_z_avezirod {
namespace {

using rex::cvar::FlagType;

// Compares three settings with a table of what their registry entries must hold, then checks which
// mode each text of the alpha-to-coverage setting selects. The first test reads the flags through
// the registry's own listing and lookup. The second hands its texts straight to
// ReadAlphaToCoverage, so it neither reads nor changes the registered value, and the two tests do
// not depend on each other.
TEST(DrawPathKeys, AreRegisteredWithTheirTypesDefaultsAndHelp) {
    struct Key {
        const char* name;
        FlagType type;
        const char* default_text;
        const char* help;
    };
    const Key keys[] = {
        {"devuvo_z_avezirod_draw_log", FlagType::kInt32, "0",
         "Bring-up: log the first N draws DevuvoZAvezirod processes (primitive, indices, shaders)"},
        {"devuvo_z_avezirod_alpha_to_coverage", FlagType::kString, "auto",
         "Alpha to coverage on targets without MSAA (D69, D114): auto (blend on surfaces the game draws with MSAA, "
         "dither on those it draws at 1x), blend (the color blended by its alpha, depth written where the alpha is "
         "at least 0.5: close to the game's MSAA) or dither (the shader's 2x2 pattern, as on the console without "
         "MSAA)"},
        {"devuvo_z_avezirod_scale_in_constants", FlagType::kBool, "true",
         "The translated shaders read the render scale they revert from each draw's constants (read at startup, "
         "D128): one translation, and so one driver pipeline cache, for every window size and internal "
         "resolution, and a draw at another scale (reduced, a shadow map, a native copy of the screen) reads its "
         "pixel position right; false: the scale is written into each translation"},
    };
    const auto flags = rex::cvar::ListFlags();
    for (const Key& key : keys) {
        SCOPED_TRACE(key.name);
        const auto found = std::find_if(flags.begin(), flags.end(), [&](const auto& f) { return f.name == key.name; });
        // Stops the test here if the key is missing, because the checks below dereference the
        // iterator; the keys after it are then not checked.
        ASSERT_NE(found, flags.end());
        EXPECT_EQ(found->category, "DevuvoZAvezirod");
        EXPECT_EQ(found->type, key.type);
        EXPECT_EQ(found->default_text, key.default_text);
        EXPECT_EQ(found->description, key.help);
        // This is the current value, not the default, so it matches only while nothing in the
        // process has set the key.
        EXPECT_EQ(rex::cvar::GetFlagByName(key.name), key.default_text);
    }
}

TEST(DrawPathKeys, AlphaToCoverageTextsAreExact) {
    constexpr const char* kAuto =
        "blended by alpha on surfaces with MSAA in the game (D69), the shader's 2x2 dither at 1x as on the console "
        "(D114)";
    // The two flags together tell three modes apart: allowed but not always is auto, both is
    // blend, neither is dither.
    struct Case {
        const char* value;
        bool allowed, always;
        const char* text;
    };
    // Matching is case-sensitive and has no error result: "Blend" and "DITHER" both give auto's
    // flags and description.
    const Case cases[] = {
        {"auto", true, false, kAuto},
        {"blend", true, true, "blended by alpha, depth where alpha >= 0.5 (D69)"},
        {"dither", false, false, "the shader's 2x2 dither, as at 1x on the console"},
        {"Blend", true, false, kAuto},
        {"DITHER", true, false, kAuto},
        {"", true, false, kAuto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const AlphaToCoverage mode = ReadAlphaToCoverage(c.value);
        EXPECT_EQ(mode.blend_allowed, c.allowed);
        EXPECT_EQ(mode.blend_always, c.always);
        // With a std::string on one side the characters are compared, not two pointers.
        EXPECT_EQ(std::string(mode.description), c.text);
    }
}

}  // namespace
}  // namespace devuvo_z_avezirod
