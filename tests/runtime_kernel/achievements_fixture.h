/*
 * Lays out a small game on disk and starts a runtime on it, so that tests can work with a real
 * achievement manager. SetUp writes the files and clears the profile flag; the test then calls
 * Load itself, with or without definitions, because manager_ stays null until then. A second Load
 * in one test acts as a new run over the same user folder.
 */
#pragma once
// The achievement tests' fixture: an executable and a definitions file with two achievements (one
// with its icon inside the definitions' folder, one pointing outside it), loaded by a bare runtime.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "runtime/achievements/achievement_manager.h"
#include "runtime/cvar.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/runtime.h"
#include "support/scoped_environment.h"
#include "support/stfs_package_writer.h"
#include "support/xex2_header_writer.h"

namespace kernel_test {

// The entry with id 0 is there to be dropped: tests expect a list of two.
inline constexpr const char* kDefinitions = R"(default_language = "en"

[[achievements]]
id = 1
gamerscore = 10
flags = 8
icon = "icons/first.png"
label = { en = "First Note", de = "Erste Note" }
description = { en = "Hit a note" }
unachieved_description = { en = "Hit one note", fr = "Touchez une note" }

[[achievements]]
id = 2
gamerscore = 25
flags = 0
icon = "../outside.png"
label = { en = "Encore" }

[[achievements]]
id = 0
gamerscore = 99
label = { en = "never listed" }
)";

class Achievements : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = kernel_test::FreshFolder();
        stagefire::test::Xex2Header header;
        header.entry_point = 0x82160010;
        kernel_test::WriteBytes(folder_ / "game" / "default.xex", stagefire::test::WriteXex2Header(header));
        icon_ = stagefire::test::FakePng(40, 0x11);
        kernel_test::WriteBytes(folder_ / "defs" / "icons" / "first.png", icon_);
        // This file really exists, so a missing copy of the second icon comes from its place
        // outside defs, not from a failed lookup.
        kernel_test::WriteBytes(folder_ / "outside.png", stagefire::test::FakePng(40, 0x22));
        kernel_test::WriteText(folder_ / "defs" / "achievements.toml", kDefinitions);
        // Flags outlive a single test, so a profile folder set by an earlier one is cleared here.
        rex::cvar::SetFlagByName("profile_root", "");
    }
    void Load(bool with_definitions) {
        // The variable is set only until Load returns, so the runtime has to take the definitions'
        // path during this call.
        stagefire::test::ScopedEnvironment environment(
            {"REXTEST_ACHIEVEMENTS"},
            {{"REXTEST_ACHIEVEMENTS", with_definitions ? std::optional<std::string>((folder_ / "defs" / "achievements.toml").string())
                                                       : std::nullopt}});
        runtime_ = std::make_unique<rex::Runtime>(folder_ / "game", folder_ / "user", "", "", "");
        // A failed ASSERT leaves only Load, not the test that called it, and manager_ then keeps
        // its former value.
        ASSERT_EQ(runtime_->Setup({}), rex::X_STATUS_SUCCESS);
        ASSERT_EQ(runtime_->LoadXexImage("game:\\default.xex"), rex::X_STATUS_SUCCESS);
        manager_ = runtime_->kernel_state()->achievement_manager();
    }
    std::filesystem::path AchievementsFolder() const { return folder_ / "user" / "achievements"; }

    std::filesystem::path folder_;
    std::vector<std::uint8_t> icon_;
    std::unique_ptr<rex::Runtime> runtime_;
    // Borrowed from runtime_: it is valid only until runtime_ is reset or replaced by another
    // Load.
    rex::system::AchievementManager* manager_ = nullptr;
};

}  // namespace kernel_test
