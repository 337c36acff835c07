// The stand-in title module, built when no translated sources are present: guest functions written by
// hand in the generated code's form, so the program runs end to end without the game's code.
#include <algorithm>
#include <array>

#include "generated/default/stagefire_pch.h"
#include "src/d3d_hooks.h"

namespace {

// 0x82160010, the title's entry: returns at once.
PPC_FUNC(standin_entry_82160010) {
    (void)ctx;
    (void)base;
}

// The module's own functions and the replacements of its Direct3D functions, sorted by guest address.
constexpr auto kMappings = [] {
    std::array<PPCFuncMapping, 1 + stagefire::kD3DReplacementCount + 1> table{};
    table[0] = {0x82160010, standin_entry_82160010};
    std::copy(std::begin(stagefire::kD3DReplacements), std::end(stagefire::kD3DReplacements), table.begin() + 1);
    std::sort(table.begin(), table.end() - 1, [](const PPCFuncMapping& a, const PPCFuncMapping& b) {
        return a.guest < b.guest;
    });
    table.back() = {0, nullptr};
    return table;
}();

constexpr PPCImageInfo kImageInfo = {
    .code_base = PPC_CODE_BASE,
    .code_size = PPC_CODE_SIZE,
    .image_base = PPC_IMAGE_BASE,
    .image_size = PPC_IMAGE_SIZE,
    .mappings = kMappings.data(),
    .sets_up_heap = 0,
    .zero_25 = {},
    .kernel_callback = nullptr,
    .options = {0, 1, 1, 1, 0, 1, 0, 1},
    .zero_48 = 0,
};

}  // namespace

const PPCImageInfo& TitleImageInfo() { return kImageInfo; }

void RegisterGuestFunctions(ppc::FunctionRegistrar& registrar) { ppc::RegisterMappings(kMappings.data(), registrar); }
