// The stand-in title module, built when no translated sources are present: guest functions written by
// hand in the generated code's form, so the program runs end to end without the game's code.
#include "generated/default/stagefire_pch.h"

namespace {

// 0x82160010, the title's entry: returns at once.
PPC_FUNC(standin_entry_82160010) {
    (void)ctx;
    (void)base;
}

constexpr PPCFuncMapping kMappings[] = {
    {0x82160010, standin_entry_82160010},
    {0, nullptr},
};

constexpr PPCImageInfo kImageInfo = {
    .code_base = PPC_CODE_BASE,
    .code_size = PPC_CODE_SIZE,
    .image_base = PPC_IMAGE_BASE,
    .image_size = PPC_IMAGE_SIZE,
    .mappings = kMappings,
    .sets_up_heap = 0,
    .zero_25 = {},
    .kernel_callback = nullptr,
    .options = {0, 1, 1, 1, 0, 1, 0, 1},
    .zero_48 = 0,
};

}  // namespace

const PPCImageInfo& TitleImageInfo() { return kImageInfo; }

void RegisterGuestFunctions(ppc::FunctionRegistrar& registrar) { ppc::RegisterMappings(kMappings, registrar); }
