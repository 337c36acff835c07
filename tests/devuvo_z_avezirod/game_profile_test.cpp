// The title's renderer profile against the values the renderer was written for, its one-time
// construction, and the device-layout check that switches the renderer or the verify mode off.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "devuvo_z_avezirod/src/profile.h"
#include "src/renderer_profile.h"
#include "tests/xenos/support/log_capture.h"

namespace {

using devuvo_z_avezirod::DeviceLayout;
using devuvo_z_avezirod::DeviceLayoutComplete;
using devuvo_z_avezirod::Profile;

// One row of the comparison table. Both sides are widened to 64 bits so that offsets, shifts,
// flags and ids of different types share one array and one loop; strings and the shader file list
// don't fit this form and are checked after the loop.
struct Field {
    const char* name;
    std::uint64_t actual;
    std::uint64_t expected;
};

TEST(GameProfile, EveryFieldHoldsTheTitlesValue) {
    const Profile p = stagefire::MakeRendererProfile();
    const auto& d = p.device_layout;
    const auto& o = p.object_layout;
    // Folds a group's three numbers into one so that a group takes a single row: the device offset
    // goes above bit 32, the first register into bits 16 to 31, the count into the low 16. Group 0
    // with 0x2880, 0x2000 and 16 gives 0x288020000010.
    const auto group = [&p](int i) {
        const auto& g = p.register_groups[i];
        return (std::uint64_t{g.device_offset} << 32) | (std::uint64_t{g.first_register} << 16) | g.count;
    };
    // Builds the expected side with the same shifts as `group`. The offsets of groups 1 to 6 can
    // be checked by hand at four bytes a register: 0x28CC + 21 * 4 = 0x2920, where group 2 starts.
    // Group 7 is all zero.
    const auto packed = [](std::uint64_t offset, std::uint64_t first, std::uint64_t count) {
        return (offset << 32) | (first << 16) | count;
    };
    // The table's braces reject an implicit signed to unsigned conversion, so signed fields go
    // through this cast. A missing offset of -1 turns into the largest 64-bit value and cannot
    // pass for one of the offsets listed.
    const auto u = [](std::int64_t value) { return static_cast<std::uint64_t>(value); };
    // Pointer fields are reduced to whether they are set, as their addresses have no fixed value
    // to expect. The two float constant blocks lie back to back: 0x780 + 0x1000 = 0x1780, and
    // another 0x1000 leads to bool_loop_constants at 0x2780.
    const Field kFields[] = {
        {"vs_constants_dirty", u(d.vs_constants_dirty), 0x0},
        {"ps_constants_dirty", u(d.ps_constants_dirty), 0x8},
        {"fetch_constants_dirty", u(d.fetch_constants_dirty), 0x18},
        {"fetch_dirty_slot0_bit", u(d.fetch_dirty_slot0_bit), 31},
        {"command_buffer_write", u(d.command_buffer_write), 0x30},
        {"fetch_constants", u(d.fetch_constants), 0x480},
        {"vs_float_constants", u(d.vs_float_constants), 0x780},
        {"ps_float_constants", u(d.ps_float_constants), 0x1780},
        {"bool_loop_constants", u(d.bool_loop_constants), 0x2780},
        {"register_groups[0]", group(0), packed(0x2880, 0x2000, 16)},
        {"register_groups[1]", group(1), packed(0x28CC, 0x2100, 21)},
        {"register_groups[2]", group(2), packed(0x2920, 0x2180, 5)},
        {"register_groups[3]", group(3), packed(0x2934, 0x2200, 12)},
        {"register_groups[4]", group(4), packed(0x2964, 0x2280, 21)},
        {"register_groups[5]", group(5), packed(0x29B8, 0x2300, 38)},
        {"register_groups[6]", group(6), packed(0x2A50, 0x2380, 8)},
        {"register_groups[7]", group(7), packed(0, 0, 0)},
        {"device_fields[0]", u(p.device_fields[0]), 0x2A9C},
        {"device_fields[1]", u(p.device_fields[1]), 0x2A90},
        {"device_fields[2]", u(p.device_fields[2]), 0x2ABC},
        {"device_fields[3]", u(p.device_fields[3]), 0x2E30},
        {"device_fields[4]", u(p.device_fields[4]), 0x309C},
        {"device_fields[5]", u(p.device_fields[5]), 0x30A0},
        {"device_fields[6]", u(p.device_fields[6]), 0x30B0},
        {"device_fields[7]", u(p.device_fields[7]), 0x30B4},
        {"device_fields[8]", u(p.device_fields[8]), 0x3108},
        {"device_fields[9]", u(p.device_fields[9]), 0x3170},
        {"device_fields[10]", u(p.device_fields[10]), 0x319C},
        {"device_fields[11]", u(p.device_fields[11]), 0x31A0},
        {"device_fields[12]", u(p.device_fields[12]), 0x31AC},
        {"device_fields[13]", u(p.device_fields[13]), 0x31D4},
        {"device_fields[14]", u(p.device_fields[14]), 0x31D8},
        {"device_fields[15]", u(p.device_fields[15]), 0x3484},
        {"texture_fetch", u(o.texture_fetch), 0x1C},
        {"surface_info", u(o.surface_info), 0x18},
        {"surface_color_depth_info", u(o.surface_color_depth_info), 0x1C},
        {"surface_size", u(o.surface_size), 0x24},
        {"width_shift", o.width_shift, 18},
        {"width_bits", o.width_bits, 14},
        {"height_shift", o.height_shift, 3},
        {"height_bits", o.height_bits, 15},
        {"buffer_base", u(o.buffer_base), 0x18},
        {"buffer_size", u(o.buffer_size), 0x1C},
        {"output_width", p.output_width, 1280},
        {"output_height", p.output_height, 720},
        {"scene_resolve_caller", p.scene_resolve_caller, 0x8256620C},
        {"scene_resolve_outer_caller", p.scene_resolve_outer_caller, 0x8256694C},
        {"scene_resolve_once", p.scene_resolve_once, true},
        {"views_by_hooks", p.views_by_hooks, false},
        {"upscale_resolve_caller", p.upscale_resolve_caller, 0},
        {"overlay_motion", p.overlay_motion, false},
        {"overlay_motion_callback", p.overlay_motion_callback != nullptr, false},
        {"widens_cameras", p.widens_cameras, true},
        {"unscaled_screen_fractions", p.unscaled_screen_fractions, true},
        {"texture_size_constants", p.texture_size_constants != nullptr, false},
        {"texture_size_constant_count", p.texture_size_constant_count, 0},
        {"title_id", p.title_id, 0x51A70C3E},
        {"shader_file_count", p.shader_file_count, 1},
    };
    for (const Field& field : kFields) {
        // Without the name a failure would show just two numbers. EXPECT_EQ carries on after a
        // mismatch, so one run reports every field that differs.
        SCOPED_TRACE(field.name);
        EXPECT_EQ(field.actual, field.expected);
    }
    EXPECT_STREQ(p.title, "Stagefire (51A70C3E)");
    EXPECT_STREQ(p.xdk_version, "2.0.8276");
    // Stops the test here on a null list, since the next line reads its first element.
    ASSERT_NE(p.shader_files, nullptr);
    EXPECT_STREQ(p.shader_files[0], "data/fxfiles/MaterialLibrary.bin.xen");
}

TEST(GameProfile, TitlesLayoutIsCompleteForTheRenderer) {
    // Has to exist before the check runs, or a warning would go by uncaptured.
    xenos_test::LogCapture log;
    EXPECT_TRUE(DeviceLayoutComplete(stagefire::RendererProfile().device_layout, "renderer"));
    EXPECT_TRUE(log.Lines("core").empty());
}

TEST(GameProfileAccessor, RacingFirstCallersShareOneRecord) {
    constexpr int kThreads = 8;
    // Sized before the threads start, so the vector never reallocates under them. Each thread
    // writes only its own element, which needs no lock.
    std::vector<const Profile*> seen(kThreads, nullptr);
    {
        // The jthreads join when this inner block ends, so every element is written before the
        // comparisons below read it.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&seen, i] { seen[i] = &stagefire::RendererProfile(); });
        }
    }
    // Compares addresses, because two separately built records would hold equal values and still
    // be two records.
    for (const Profile* profile : seen) EXPECT_EQ(profile, seen[0]);
    EXPECT_EQ(&stagefire::RendererProfile(), seen[0]);
    EXPECT_EQ(seen[0]->title_id, 0x51A70C3Eu);
}

// Gives a fresh copy on each call, so a case can damage its layout without touching another
// case's.
DeviceLayout Complete() { return stagefire::MakeRendererProfile().device_layout; }

// One layout to check, with the name the caller passes in, which reappears in the warning, and the
// whole line expected in the log.
struct LayoutCase {
    const char* what;
    DeviceLayout layout;
    const char* user;
    const char* warning;  // null: complete, nothing logged
};

// Starts from the complete layout, so only what `change` breaks can be reported. It takes a plain
// function pointer, which a lambda converts to only if it captures nothing.
DeviceLayout With(void (*change)(DeviceLayout&)) {
    DeviceLayout layout = Complete();
    change(layout);
    return layout;
}

TEST(GameProfileCompleteness, NamesWhatIsMissingInCheckOrder) {
    // Bits 31 and 63 count as present, while their neighbours 30 and 64 are reported like a
    // missing field. The last row shows that a default-constructed layout counts as lacking all
    // nine checked fields.
    const LayoutCase kCases[] = {
        {"slot 0 at bit 31", With([](DeviceLayout& l) { l.fetch_dirty_slot0_bit = 31; }), "renderer", nullptr},
        {"slot 0 at bit 63", With([](DeviceLayout& l) { l.fetch_dirty_slot0_bit = 63; }), "renderer", nullptr},
        {"slot 0 at bit 30", With([](DeviceLayout& l) { l.fetch_dirty_slot0_bit = 30; }), "renderer",
         "[devuvo_z_avezirod] renderer: the profile's device layout lacks fetch_dirty_slot0_bit; off"},
        {"slot 0 at bit 64", With([](DeviceLayout& l) { l.fetch_dirty_slot0_bit = 64; }), "renderer",
         "[devuvo_z_avezirod] renderer: the profile's device layout lacks fetch_dirty_slot0_bit; off"},
        {"two missing, named in check order",
         With([](DeviceLayout& l) {
             // Cleared in the opposite order to the one the warning uses, which shows that the
             // names follow the check and not the changes. Absence is marked by -1, as 0 is a real
             // offset: vs_constants_dirty sits there.
             l.fetch_constants = -1;
             l.command_buffer_write = -1;
         }),
         "renderer",
         "[devuvo_z_avezirod] renderer: the profile's device layout lacks command_buffer_write, fetch_constants; off"},
        {"the asking part as given", With([](DeviceLayout& l) { l.ps_float_constants = -1; }), "verify",
         "[devuvo_z_avezirod] verify: the profile's device layout lacks ps_float_constants; off"},
        {"an empty layout lacks all", DeviceLayout{}, "verify",
         "[devuvo_z_avezirod] verify: the profile's device layout lacks command_buffer_write, vs_constants_dirty, "
         "ps_constants_dirty, fetch_constants_dirty, fetch_dirty_slot0_bit, fetch_constants, vs_float_constants, "
         "ps_float_constants, bool_loop_constants; off"},
    };
    for (const LayoutCase& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new capture for each case, so the line count below covers this call alone.
        xenos_test::LogCapture log;
        // A null `warning` also stands for an expected result of true, so the return value and the
        // log cannot disagree within a row.
        EXPECT_EQ(DeviceLayoutComplete(c.layout, c.user), c.warning == nullptr);
        const std::vector<std::string> lines = log.Lines("core");
        if (c.warning == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            // However many fields are missing, they share one line. The assertion also guards
            // lines[0], and its failure ends the test with the remaining cases unrun.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.warning);
        }
    }
}

}  // namespace
