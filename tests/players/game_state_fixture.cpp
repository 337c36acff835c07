/*
 * Gives each test a fresh runtime with a scripted input device, its own folder and a captured log,
 * and builds in guest memory the hash tables that hold the game's state. SetUp has to come first;
 * after it MakeScriptContext lays out the tables, Put adds entries, and SetGameState uses both to
 * switch the menu, dialog and Jamhopper values.
 */
#include "game_state_fixture.h"

#include <gtest/gtest.h>

#include "runtime/logging.h"
#include "support/file_lines.h"
#include "support/temp_folder.h"

namespace players_test {
namespace {
constexpr std::uint32_t kScriptContext = 0x82DABF94;
constexpr PPCFuncMapping kNoMappings[] = {{0, nullptr}};
}  // namespace

std::uint32_t ScriptedInput::GetStateForUI(std::uint32_t user, rex::input::X_INPUT_STATE& state) {
    // Cleared before the check, so a missing controller leaves no old input in the caller's state.
    state = rex::input::X_INPUT_STATE{};
    if (user >= 4 || !connected_[user]) return rex::input::kErrorDeviceNotConnected;
    state.gamepad.buttons.set(buttons_[user]);
    return rex::input::kErrorSuccess;
}

void GameState::SetUp() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = stagefire::test::ProcessTempFolder() / (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(folder_);
    environment_ = std::make_unique<stagefire::test::ScopedEnvironment>(
        std::initializer_list<const char*>{}, std::map<std::string, std::optional<std::string>>{
                                                  {"REXTEST_JOURNAL", (folder_ / "journal.txt").string()}});
    log_ = std::make_unique<stagefire::test::CoreLog>();
    rex::GetLoggerRaw(rex::detail::CoreCategoryForMacros())->set_level(spdlog::level::debug);

    runtime_ = std::make_unique<rex::Runtime>(folder_ / "game", folder_ / "user", "", "", "");
    rex::RuntimeConfig config;
    config.input_system_factory = [this](bool) {
        auto input = std::make_unique<ScriptedInput>();
        // Only borrowed: ownership leaves with the returned pointer, so input_ is not to be used
        // once TearDown has dropped the runtime.
        input_ = input.get();
        return input;
    };
    PPCImageInfo image = TitleImageInfo();
    image.mappings = mappings_ ? mappings_ : kNoMappings;
    ASSERT_EQ(runtime_->Setup(image, std::move(config)), rex::X_STATUS_SUCCESS);
    ASSERT_NE(input_, nullptr);
}

void GameState::TearDown() {
    // The runtime goes first, so it shuts down with the test's variables still set.
    runtime_.reset();
    environment_.reset();
}

// Stores two table addresses in the context, at offsets 12 and 16. A table is its bit count and
// the address of 2^bits entries of 12 bytes: 3 bits make 8 entries in 96 bytes. Call it before
// SetGameState, which remembers entries in these tables.
std::uint32_t GameState::MakeScriptContext(std::uint32_t bits) {
    context_ = Allocate(32);
    for (const std::uint32_t offset : {12u, 16u}) {
        const std::uint32_t table = Allocate(8);
        Store(table, bits);
        Store(table + 4, Allocate(12u << bits));
        Store(context_ + offset, table);
    }
    Store(kScriptContext, context_);
    return context_;
}

std::uint32_t GameState::Table(int which) const { return Load(context_ + (which == 0 ? 12 : 16)); }

// An entry holds key, value and next at offsets 0, 4 and 8, and the key's low bits choose the
// bucket: with 3 bits, key 0x1D goes to bucket 5, 60 bytes in. A key already present is not looked
// for, so putting it twice adds a second entry.
std::uint32_t GameState::Put(std::uint32_t table, std::uint32_t key, std::uint32_t value) {
    const std::uint32_t bits = Load(table);
    std::uint32_t entry = Load(table + 4) + (key & ((1u << bits) - 1)) * 12;
    // A bucket's own entry is free while its key and next are 0 and it holds no value.
    if (Load(entry) != 0 || Load(entry + 4) != 0) {
        while (Load(entry + 8) != 0) entry = Load(entry + 8);
        const std::uint32_t added = Allocate(12);
        Store(entry + 8, added);
        entry = added;
    }
    Store(entry, key);
    Store(entry + 4, value);
    return entry;
}

void GameState::SetGameState(bool main_menu, bool dialog, bool jamhopper) {
    if (context_ == 0) MakeScriptContext();
    const std::uint32_t keys[] = {kMainMenu, kDialog, kJamhopper};
    const bool values[] = {main_menu, dialog, jamhopper};
    for (int i = 0; i < 3; ++i) {
        // Put once and then rewritten in place through the kept address, since another Put would
        // chain a duplicate behind the first.
        if (state_entries_[i] == 0) state_entries_[i] = Put(Table(0), keys[i], 0);
        Store(state_entries_[i] + 4, values[i] ? 1 : 0);
    }
}

std::vector<std::string> GameState::Journal(const std::string& prefix) const {
    return stagefire::test::FileLines(folder_ / "journal.txt", prefix);
}

}  // namespace players_test
