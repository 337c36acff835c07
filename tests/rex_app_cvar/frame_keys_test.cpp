/*
 * Checks the flags that exist before main: their types and default texts, for some also category
 * and lifecycle, and then how they react to being set. Registered turns the registry's list into a
 * map by name, in which the two tests of defaults look their keys up. Flag values belong to the
 * whole process and no test here restores them, so order matters: the first test must see
 * gpu_backend at its default, which GpuBackendTakesOnlyItsAllowedValues later leaves at "vulkan".
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rex/ui/rex_app/rex_app.h"
#include "runtime/cvar.h"
#include "tests/runtime_cvar/command_line.h"
#include "runtime/runtime_flags.h"

namespace {

using rex::cvar::FlagType;
using rex::cvar::Lifecycle;

std::map<std::string, rex::cvar::FlagSummary> Registered() {
    std::map<std::string, rex::cvar::FlagSummary> flags;
    // emplace keeps the first entry if a name came twice, so a duplicate would not show up here.
    for (auto& flag : rex::cvar::ListFlags()) flags.emplace(flag.name, flag);
    return flags;
}

// Runs first: nothing has been applied yet.
using stagefire::test::RunInit;

TEST(CvarFrameKeys, AreRegisteredBeforeMainWithLifecycleZero) {
    const auto flags = Registered();
    struct Case {
        const char* name;
        FlagType type;
        const char* category;
        const char* default_text;
    };
    constexpr Case kCases[] = {
        {"achievements_cache_only", FlagType::kBool, "UI", "false"},
        {"install_content", FlagType::kString, "UI", ""},
        {"gpu_plugin", FlagType::kString, "GPU", ""},
        {"gpu_backend", FlagType::kString, "GPU", "any"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto found = flags.find(c.name);
        // ASSERT rather than EXPECT: the lines below dereference the iterator, which must not be
        // done with end().
        ASSERT_NE(found, flags.end());
        EXPECT_EQ(found->second.type, c.type);
        EXPECT_EQ(found->second.category, c.category);
        EXPECT_EQ(found->second.default_text, c.default_text);
        EXPECT_EQ(found->second.lifecycle, Lifecycle::kStartup);
    }
    // at() would throw for a missing key, but the loop above has already ended the test in that
    // case.
    EXPECT_EQ(flags.at("gpu_backend").allowed_values, (std::vector<std::string>{"any", "d3d12", "vulkan"}));
    EXPECT_EQ(rex::cvar::GetFlagByName("gpu_backend"), "any");
    // Read by name and then from the storage itself, so both routes must give the same default.
    EXPECT_EQ(FLAGS_gpu_backend_storage_().get(), "any");
}

TEST(CvarRuntimeKeys, AreRegisteredBeforeMainWithTheirDefaults) {
    const auto flags = Registered();
    // Defaults are compared as printed text, so the double 60 is expected as "60.000000". Only the
    // listed keys are looked up; a further registered flag does not fail the test.
    const std::map<std::string, std::pair<FlagType, std::string>> expected = {
        {"game_data_root", {FlagType::kString, ""}},   {"user_data_root", {FlagType::kString, ""}},
        {"update_data_root", {FlagType::kString, ""}}, {"cache_root", {FlagType::kString, ""}},
        {"metadata_root", {FlagType::kString, ""}},    {"profile_root", {FlagType::kString, ""}},
        {"profile_name", {FlagType::kString, ""}},     {"resolution", {FlagType::kString, ""}},
        {"log_level", {FlagType::kString, "info"}},    {"log_verbose", {FlagType::kBool, "false"}},
        {"fullscreen", {FlagType::kBool, "false"}},    {"fullscreen_exclusive", {FlagType::kBool, "false"}},
        {"vsync", {FlagType::kBool, "true"}},          {"vblank_follows_display", {FlagType::kBool, "true"}},
        {"present_letterbox", {FlagType::kBool, "true"}}, {"monitor", {FlagType::kInt32, "1"}},
        {"window_width", {FlagType::kInt32, "1280"}},  {"window_height", {FlagType::kInt32, "720"}},
        {"video_mode_width", {FlagType::kInt32, "1280"}}, {"video_mode_height", {FlagType::kInt32, "720"}},
        {"draw_resolution_scale_x", {FlagType::kInt32, "1"}}, {"draw_resolution_scale_y", {FlagType::kInt32, "1"}},
        {"anisotropic_override", {FlagType::kInt32, "3"}}, {"user_language", {FlagType::kUint32, "1"}},
        {"rexcrt_heap_size_mb", {FlagType::kUint32, "256"}},
        {"video_mode_refresh_rate", {FlagType::kDouble, "60.000000"}},
    };
    for (const auto& [name, type_and_default] : expected) {
        SCOPED_TRACE(name);
        const auto found = flags.find(name);
        ASSERT_NE(found, flags.end());
        EXPECT_EQ(found->second.type, type_and_default.first);
        EXPECT_EQ(found->second.default_text, type_and_default.second);
    }
}

TEST(CvarFrameKeys, GpuBackendTakesOnlyItsAllowedValues) {
    // A refused value must leave the current one alone, which is why "any" is expected again
    // before a permitted value is set.
    EXPECT_FALSE(rex::cvar::SetFlagByName("gpu_backend", "opengl"));
    EXPECT_EQ(rex::cvar::GetFlagByName("gpu_backend"), "any");
    EXPECT_TRUE(rex::cvar::SetFlagByName("gpu_backend", "vulkan"));
    EXPECT_EQ(FLAGS_gpu_backend_storage_().get(), "vulkan");
}

// The launcher starts the game with "--install_content=<package path>" and passes its own options on.
TEST(CvarCommandLine, RunModeTextArrivesWholeAndForeignOptionsOnlyWarn) {
    // Drops warnings left from earlier, so that the count at the end covers this run alone.
    rex::cvar::TakeEarlyWarnings();
    // The spaces, the second "=" and the non-ASCII letter are deliberate: the option must be split
    // at its first "=" and the rest kept unchanged.
    const std::string package = "/home/ann/Spiele/Zusatz Paket=ü 1";
    const auto positional = RunInit({"--install_content=" + package, "--launcher_x=1", "--monitor=abc",
                                     "--fullscreen", "extra"});
    EXPECT_EQ(FLAGS_install_content_storage_().get(), package);
    EXPECT_EQ(rex::cvar::Query<std::string>("install_content"), package);
    EXPECT_TRUE(FLAGS_fullscreen.get());
    // "abc" is no number, so monitor keeps its default of 1.
    EXPECT_EQ(FLAGS_monitor.get(), 1);
    EXPECT_EQ(positional, std::vector<std::string>{"extra"});
    // One warning for the unknown launcher_x and one for the rejected monitor value.
    EXPECT_EQ(rex::cvar::TakeEarlyWarnings().size(), 2u);
}

}  // namespace
