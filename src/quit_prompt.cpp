// The quit prompt's offers and the drop-in play's view of the game: once a frame the game's state is
// read from its script globals. The prompt is allowed while the main menu is up without a dialog.
#include "src/quit_prompt.h"

#include "generated/default/stagefire_pch.h"
#include "runtime/input/quit_prompt.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/logging.h"
#include "runtime/memory.h"
#include "src/fix_support.h"
#include "src/hook_sites.h"
#include "src/players.h"

namespace stagefire {
namespace {

constexpr std::uint32_t kScriptContext = 0x82DABF94;
constexpr std::uint32_t kTableOffsets[] = {12, 16};
constexpr std::uint32_t kMaxTableBits = 25;
constexpr std::uint32_t kEntrySize = 12;
constexpr int kMaxChainEntries = 4096;

constexpr std::uint32_t kMainMenuKey = 0xA7988D2C;
constexpr std::uint32_t kDialogKey = 0xCC5FECBC;
constexpr std::uint32_t kJamhopperKey = 0x22F50BBE;

// The combination seen last (bit 0 main menu, bit 1 dialog, bit 2 Jamhopper), -1 before the first call.
// Only the hook's thread touches it.
std::int32_t last_state = -1;

// The game may run the hook while it builds or tears down its tables: each word is read only where
// guest memory stands, so a stale pointer reads as not set instead of faulting.
class GuestWords {
public:
    GuestWords(const rex::memory::Memory& memory, std::uint8_t* base) : memory_(memory), base_(base) {}
    bool Read(std::uint32_t address, std::uint32_t& value) const {
        if (!memory_.IsCommitted(address, 4)) return false;
        value = ppc::LoadU32(base_, address);
        return true;
    }

private:
    const rex::memory::Memory& memory_;
    std::uint8_t* base_;
};

// The value of `key` in one table; 0 when the table does not hold it set.
std::uint32_t FindInTable(const GuestWords& words, std::uint32_t table, std::uint32_t key) {
    std::uint32_t bits = 0, buckets = 0;
    if (table == 0 || !words.Read(table, bits) || bits >= kMaxTableBits || !words.Read(table + 4, buckets) ||
        buckets == 0) {
        return 0;
    }
    std::uint32_t entry = buckets + (key & ((1u << bits) - 1)) * kEntrySize;
    for (int visited = 0; entry != 0 && visited < kMaxChainEntries; ++visited) {
        std::uint32_t entry_key = 0, value = 0, next = 0;
        if (!words.Read(entry, entry_key) || !words.Read(entry + 4, value) || !words.Read(entry + 8, next)) return 0;
        if (entry_key == key) return value;
        entry = next;
    }
    return 0;
}

}  // namespace

std::uint32_t FindScriptGlobal(std::uint8_t* base, std::uint32_t key) {
    rex::system::KernelState* const kernel = rex::system::kernel_state();
    if (base == nullptr || kernel == nullptr || kernel->memory() == nullptr) return 0;
    const GuestWords words(*kernel->memory(), base);
    std::uint32_t context = 0;
    if (!words.Read(kScriptContext, context) || context == 0) return 0;
    for (const std::uint32_t offset : kTableOffsets) {
        std::uint32_t table = 0;
        if (!words.Read(context + offset, table)) continue;
        if (const std::uint32_t value = FindInTable(words, table, key); value != 0) return value;
    }
    return 0;
}

}  // namespace stagefire

void StagefireQuitPromptHook() {
    std::uint8_t* const base = stagefire::GuestBase();
    if (base == nullptr) return;
    const bool main_menu = stagefire::FindScriptGlobal(base, stagefire::kMainMenuKey) != 0;
    const bool jamhopper = stagefire::FindScriptGlobal(base, stagefire::kJamhopperKey) != 0;
    const bool dialog = stagefire::FindScriptGlobal(base, stagefire::kDialogKey) != 0;
    const std::int32_t mask = (main_menu ? 1 : 0) | (dialog ? 2 : 0) | (jamhopper ? 4 : 0);
    if (mask != stagefire::last_state) {
        REX_LOG_DEBUG("[quit_prompt] main menu {} dialog {} jamhopper {}", main_menu, dialog, jamhopper);
        stagefire::last_state = mask;
    }
    stagefire::UpdatePressWindow(jamhopper, dialog);
    if (main_menu && !dialog) rex::ui::OfferQuitPrompt();
}
