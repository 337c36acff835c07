/*
 * Checks the text of kConfigFileTemplate from three sides: its raw shape line by line, the exact
 * wording of chosen comment blocks, and what a TOML parser reads from it. kKeys is the shared
 * table of expected names and defaults: the shape test compares its names in order, the parser
 * test looks each one up and compares type and value. Lines cuts the text into views, and
 * BlockBefore searches such views for the comments above a key. A key added to the template
 * therefore needs an entry at the same place in kKeys and new line counts in the shape test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "src/startup.h"

namespace {

using stagefire::kConfigFileTemplate;
using Value = std::variant<bool, std::int64_t, std::string>;

// The alternative that value holds is the expected TOML type as well as the default, and the
// parser test branches on it. Entries spell out std::int64_t{5} or std::string("info") so that the
// entry itself fixes the alternative.
struct Key {
    const char* name;
    Value value;
};

// Every key the game's configuration file carries, in the file's order, with its default.
const std::vector<Key> kKeys = {
    {"log_level", std::string("info")},
    {"gpu_async_pipelines_no_frame_wait", true},
    {"dxbc_switch", false},
    {"execute_unclipped_draw_vs_on_cpu", true},
    {"render_target_skip_transfers_on_overwrite", true},
    {"render_target_draw_clears", false},
    {"clear_memory_page_state", false},
    {"anisotropic_override", std::int64_t{5}},
    {"audio_callback_min_interval_us", std::int64_t{3000}},
    {"audio_maxqframes", std::int64_t{4}},
    {"audio_thread_priority", true},
    {"audio_keep_time", true},
    {"audio_wasapi_exclusive_buffer_ms", std::int64_t{10}},
    {"audio_wasapi_exclusive_queue", std::int64_t{2}},
    {"devuvo_z_avezirod_present_mode", std::string("vsync")},
    {"vblank_follows_display", true},
    {"vblank_timer_spin_us", std::int64_t{700}},
    {"critical_section_spin_us", std::int64_t{20}},
    {"gamepad_subtype", std::int64_t{6}},
    {"guitar_ps3_protocol", true},
    {"guitar_whammy_rest", true},
    {"gamepad_whammy_rest", true},
    {"usb_microphone_1_gain", std::int64_t{-12}},
    {"usb_microphone_2_gain", std::int64_t{-12}},
    {"signin_ui_cancel", true},
    {"signin_guests", true},
    {"keybind_a", std::string("D")},
    {"keybind_b", std::string("F")},
    {"keybind_y", std::string("J")},
    {"keybind_x", std::string("K")},
    {"keybind_left_shoulder", std::string("L")},
    {"keybind_dpad_up", std::string("Up")},
    {"keybind_dpad_down", std::string("Down")},
    {"keybind_back", std::string("Space,Backspace")},
    {"keybind_start", std::string("Return,X")},
    {"keybind_rstick_right", std::string("Right")},
    {"keybind_rstick_up", std::string()},
    {"keybind_rstick_down", std::string()},
    {"keybind_rstick_left", std::string()},
    {"keybind_rstick_press", std::string()},
    {"keybind_lstick_up", std::string()},
    {"keybind_lstick_down", std::string()},
    {"keybind_lstick_left", std::string()},
    {"keybind_lstick_right", std::string()},
    {"keybind_lstick_press", std::string()},
    {"mnk_tap_sources", std::string("a,b,y,x,lb")},
    {"mnk_tap_target", std::string()},
    {"debug_hotkeys", false},
    {"gamepad_tap_sources", std::string("a,b,y,x,lb")},
    {"gamepad_tap_target", std::string()},
    {"stagefire_fx_bloom", true},
    {"stagefire_fx_depth_of_field", true},
    {"stagefire_fx_grain", true},
    {"stagefire_fx_color", true},
    {"stagefire_fx_vignette", true},
};

// Takes one line off the front per pass and drops its '\n'. The text "a\nb\n" gives "a" and "b"
// with no empty line at the end, while "a\n\nb" gives an empty view in the middle. The views point
// into the caller's text, which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // Without a last '\n', find gives npos: substr has then taken the whole rest, and removing
        // text.size() ends the loop. npos + 1 would wrap to 0 and the loop would never finish.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// The comment lines right before `key`'s line.
std::vector<std::string_view> BlockBefore(const std::vector<std::string_view>& lines, std::string_view key) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The " = " keeps a key from matching a longer one that starts alike: "keybind_b" must not
        // stop at the line of "keybind_back".
        if (!lines[i].starts_with(std::string(key) + " = ")) continue;
        // Climbs while the line above is a comment, so the block ends below the previous key or at
        // the top of the text. A key right under another key gets an empty block.
        std::size_t start = i;
        while (start > 0 && lines[start - 1].starts_with("#")) --start;
        return {lines.begin() + static_cast<std::ptrdiff_t>(start), lines.begin() + static_cast<std::ptrdiff_t>(i)};
    }
    // A key that is not found gives the same empty result as a key without comments. The
    // exact-block test still fails on it, as its expected blocks all hold lines.
    return {};
}

TEST(ConfigTemplate, ShapeOfTheText) {
    // Stops here on an empty text, since back() on an empty view is undefined.
    ASSERT_FALSE(kConfigFileTemplate.empty());
    EXPECT_EQ(kConfigFileTemplate.back(), '\n');
    for (const char c : kConfigFileTemplate) {
        // Only printable ASCII and '\n' pass, so a tab, a '\r' or a UTF-8 byte fails. The cast
        // prints such a byte as 195 and not as -61 where char is signed.
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << int(static_cast<unsigned char>(c));
    }
    const std::vector<std::string_view> lines = Lines(kConfigFileTemplate);
    // The 91 comment lines counted below plus the 55 entries of kKeys make 146; no blank line is
    // allowed to fill the difference.
    EXPECT_EQ(lines.size(), 146u);
    std::size_t comments = 0;
    std::vector<std::string> keys;
    for (const std::string_view line : lines) {
        SCOPED_TRACE(std::string(line));
        ASSERT_FALSE(line.empty());
        if (line.starts_with("#")) {
            // A lone "#" fails too, because the space after it is required.
            EXPECT_TRUE(line.starts_with("# "));
            EXPECT_LT(line.size(), 120u);
            ++comments;
        } else {
            // The first " = " ends the name, so a later one inside a value would do no harm.
            const std::size_t equals = line.find(" = ");
            ASSERT_NE(equals, std::string_view::npos);
            keys.emplace_back(line.substr(0, equals));
        }
    }
    EXPECT_EQ(comments, 91u);
    std::vector<std::string> expected;
    for (const Key& key : kKeys) expected.emplace_back(key.name);
    // Comparing whole vectors catches a missing, extra, repeated or misplaced key at once.
    EXPECT_EQ(keys, expected);
}

TEST(ConfigTemplate, HeaderAndQuotedBlocksAreExact) {
    const std::vector<std::string_view> lines = Lines(kConfigFileTemplate);
    struct Case {
        const char* key;
        std::vector<std::string_view> block;
    };
    // One element of block is one line of the file. Neighboring literals without a comma between
    // them are joined, so the five pieces under log_level make three lines. That case must stay
    // first, as the check after the loop reads cases[0].
    const Case cases[] = {
        {"log_level",
         {"# StagefireRecomp.exe runtime configuration, loaded at startup. The game recreates this file with these",
          "# defaults if it is missing, and adds the settings an existing file lacks. Stagefire Launcher saves its "
          "choices to",
          "# stagefire_options.toml, which is loaded after this file; command line options (--name=value) win over "
          "both."}},
        {"gpu_async_pipelines_no_frame_wait",
         {"# Do not wait at the end of the frame for new D3D12 pipelines (a stutter the first time an effect",
          "# appears): the object appears a few frames later. false = wait."}},
        {"dxbc_switch",
         {"# Translate the shaders' control flow with if blocks instead of a switch. In TidecrownRecomp the",
          "# switch (the SDK's default) made the pixel shader body re-execute under GPU load and lit objects",
          "# turned into flat saturated colors. true = the SDK default."}},
        {"render_target_draw_clears",
         {"# Write constant full-coverage draws (clears) straight into the render targets that hold that",
          "# memory. Off: in MorrowispRecomp it removed all the geometry from a cinematic (a bug not found yet)."}},
        {"audio_callback_min_interval_us",
         {"# Call the game's audio callback at least 3 ms apart (the console calls it every 5.3 ms), not in the",
          "# bursts of two the host device frees frames in. FMOD's mixer polls how far its two-block ring has",
          "# been read and missed most blocks: from the title screen on, the music played as noise. 0 = the SDK",
          "# default (no spacing)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(BlockBefore(lines, c.key), c.block);
    }
    // BlockBefore only shows that the header touches log_level; this ties its first line to the
    // top of the file.
    EXPECT_EQ(lines.front(), cases[0].block.front());
}

TEST(ConfigTemplate, TomlReadsEveryKeyWithItsTypeAndValue) {
    toml::table table;
    ASSERT_NO_THROW(table = toml::parse(kConfigFileTemplate));
    // With the lookups below, equal counts rule out a top-level key that kKeys does not know.
    EXPECT_EQ(table.size(), kKeys.size());
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        const toml::node* node = table.get(key.name);
        ASSERT_NE(node, nullptr);
        // The ASSERT on the type must come before as_boolean() and its like, which return null for
        // a node of another type.
        if (const bool* flag = std::get_if<bool>(&key.value)) {
            ASSERT_TRUE(node->is_boolean());
            EXPECT_EQ(node->as_boolean()->get(), *flag);
        } else if (const std::int64_t* number = std::get_if<std::int64_t>(&key.value)) {
            ASSERT_TRUE(node->is_integer());
            EXPECT_EQ(node->as_integer()->get(), *number);
        } else {
            ASSERT_TRUE(node->is_string());
            EXPECT_EQ(node->as_string()->get(), std::get<std::string>(key.value));
        }
    }
}

}  // namespace
