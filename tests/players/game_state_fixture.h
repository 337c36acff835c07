#pragma once
// For the drop-in play and quit prompt tests: a runtime standing on fixture translations, with a
// scripted input system in place of the controllers, the game's script-global tables written into its
// guest memory, the journal of the runtime's calls and the "core" log lines.
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "generated/default/stagefire_pch.h"
#include "runtime/input/input_system.h"
#include "runtime/runtime.h"
#include "startup_fixture.h"
#include "support/scoped_environment.h"

namespace players_test {

// Controllers as the test says: user u is connected with the buttons set for it, any thread.
class ScriptedInput final : public rex::system::IInputSystem {
public:
    void Connect(std::uint32_t user, bool connected) { connected_[user] = connected; }
    void Hold(std::uint32_t user, std::uint16_t buttons) { buttons_[user] = buttons; }

    void AttachWindow(rex::ui::Window*) override {}
    void SetActiveCallback(ActiveCallback) override {}
    void SetHostInputFilter(HostInputFilter) override {}
    void AddUIInputBlocker() override {}
    void RemoveUIInputBlocker() override {}
    void RefreshActive() override {}
    std::uint32_t GetStateForUI(std::uint32_t user, rex::input::X_INPUT_STATE& state) override;
    std::uint32_t GetState(std::uint32_t user, rex::input::X_INPUT_STATE& state) override {
        return GetStateForUI(user, state);
    }

private:
    std::array<std::atomic<bool>, 4> connected_{};
    std::array<std::atomic<std::uint16_t>, 4> buttons_{};
};

// The game's three script globals the quit prompt reads.
inline constexpr std::uint32_t kMainMenu = 0xA7988D2C;
inline constexpr std::uint32_t kDialog = 0xCC5FECBC;
inline constexpr std::uint32_t kJamhopper = 0x22F50BBE;

class GameState : public ::testing::Test {
protected:
    // `mappings`: the test's fixture translations, sorted and ended by a zero entry.
    explicit GameState(const PPCFuncMapping* mappings = nullptr) : mappings_(mappings) {}
    void SetUp() override;
    void TearDown() override;

    std::uint8_t* base() const { return runtime_->memory()->virtual_membase(); }
    rex::memory::Memory& memory() const { return *runtime_->memory(); }
    std::uint32_t Allocate(std::uint32_t size) { return memory().AllocateVirtual(size); }
    void Store(std::uint32_t address, std::uint32_t value) { ppc::StoreU32(base(), address, value); }
    std::uint32_t Load(std::uint32_t address) const { return ppc::LoadU32(base(), address); }

    // A script context with two empty tables of 2^bits buckets each (written at 0x82DABF94); answers it.
    std::uint32_t MakeScriptContext(std::uint32_t bits = 4);
    // The table at +12 (0) or +16 (1) of the context.
    std::uint32_t Table(int which) const;
    // Adds `key` = `value` to a table's chain of its bucket, at the chain's end; answers the entry.
    std::uint32_t Put(std::uint32_t table, std::uint32_t key, std::uint32_t value);
    // Sets the three globals of the game's state in the first table (made when there is none).
    void SetGameState(bool main_menu, bool dialog, bool jamhopper);

    // The journal's lines that begin with `prefix`, and the info and debug lines logged since SetUp.
    std::vector<std::string> Journal(const std::string& prefix) const;
    std::vector<std::string> Info() const { return log_->Texts(spdlog::level::info); }
    std::vector<std::string> Debug() const { return log_->Texts(spdlog::level::debug); }

    ScriptedInput* input_ = nullptr;  // owned by the runtime
    std::unique_ptr<rex::Runtime> runtime_;

private:
    const PPCFuncMapping* mappings_;
    std::filesystem::path folder_;
    std::unique_ptr<stagefire::test::ScopedEnvironment> environment_;
    std::unique_ptr<stagefire::test::CoreLog> log_;
    std::uint32_t context_ = 0;
    std::uint32_t state_entries_[3] = {};  // the entries of the three globals, once put
};

}  // namespace players_test
