// The stand-in title module, built when no translated sources are present: guest functions written by
// hand in the generated code's form, so the program runs end to end without the game's code.
#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "generated/default/stagefire_pch.h"
#include "generated/standin/standin_audio.h"
#include "generated/standin/standin_scene.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/test_seams.h"
#include "src/d3d_hooks.h"

namespace {

constexpr std::uint32_t kStackWord = 0x5F1A70C3;
constexpr std::chrono::milliseconds kDefaultRunTime{100};
constexpr std::chrono::milliseconds kRunStep{10};
// The frames after which a test may look at the picture: the first, and then every 600th.
constexpr std::uint32_t kFrameJournalInterval = 600;

// STAGEFIRE_STAND_IN_RUN_MS, in milliseconds; the default when unset or not a whole number.
std::chrono::milliseconds RunTime() {
    const char* text = std::getenv("STAGEFIRE_STAND_IN_RUN_MS");
    if (!text) return kDefaultRunTime;
    const std::string_view view(text);
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc() || end != view.data() + view.size() || view.empty()) return kDefaultRunTime;
    return std::chrono::milliseconds(value);
}

bool TitleTerminated() {
    const rex::system::KernelState* kernel = rex::system::kernel_state();
    return kernel && kernel->IsTitleTerminated();
}

rex::memory::Memory* GuestMemory() {
    const rex::system::KernelState* kernel = rex::system::kernel_state();
    return kernel ? kernel->memory() : nullptr;
}

// The scene in the runtime's guest memory; none outside a runtime, and then the entry only waits.
std::unique_ptr<standin::Scene> MakeScene() {
    rex::memory::Memory* memory = GuestMemory();
    return memory ? standin::Scene::Create(*memory) : nullptr;
}

// 0x82160010, the title's entry: proves the guest stack is reachable through the memory base, starts
// its sound, runs a frame of the scene and FMOD's update every step for a while as a title would
// (leaving early once the title is terminated), journals the frames it reached, stops the sound and
// returns 0.
PPC_FUNC(standin_entry_82160010) {
    // Below the stack pointer, where a translated function keeps its saved registers. A context with
    // no stack pointer (a call outside any guest thread) has no stack to use.
    std::string_view stack_word = "none";
    if (ctx.r1.u32 != 0) {
        const std::uint32_t slot = ctx.r1.u32 - 8;
        ppc::StoreU32(base, slot, kStackWord);
        const std::uint32_t read_back = ppc::LoadU32(base, slot);
        stack_word = read_back == kStackWord ? "ok" : "wrong";
        if (read_back != kStackWord) {
            REX_LOG_ERROR("[standin] the guest stack word at {:08X} read back as {:08X}, not {:08X}", slot, read_back,
                          kStackWord);
        }
    }
    const std::chrono::milliseconds run_time = RunTime();
    rex::seams::JournalFormat("standin.entry", "stack_word {} run_ms {}", stack_word, run_time.count());

    const auto end = std::chrono::steady_clock::now() + run_time;
    const std::unique_ptr<standin::Scene> scene = MakeScene();
    rex::memory::Memory* memory = GuestMemory();
    const std::unique_ptr<standin::Sound> sound = memory ? standin::Sound::Start(*memory, ctx) : nullptr;
    const std::uint64_t entry_lr = ctx.lr.u64;  // the calls below take the link register
    std::uint32_t frame = 0;
    bool terminated = TitleTerminated();
    while (!terminated && std::chrono::steady_clock::now() < end) {
        if (scene) {
            ctx.lr.u64 = standin::kSceneFrameReturn;
            scene->RunFrame(ctx);
            if (++frame == 1 || frame % kFrameJournalInterval == 0)
                rex::seams::JournalFormat("standin.frame", "{}", frame);
        }
        if (sound) sound->Update(ctx);
        std::this_thread::sleep_for(kRunStep);
        terminated = TitleTerminated();
    }
    if (sound) sound->Stop(ctx);
    ctx.lr.u64 = entry_lr;
    ctx.r3.u64 = 0;
    rex::seams::Journal("standin.exit", terminated ? "terminated" : "elapsed");
}

// The module's own functions and the replacements (its Direct3D functions, the fixes'), sorted by guest address.
constexpr auto kMappings = [] {
    std::array<PPCFuncMapping, 1 + stagefire::kReplacementCount + 1> table{};
    table[0] = {0x82160010, standin_entry_82160010};
    std::copy(std::begin(stagefire::kReplacements), std::end(stagefire::kReplacements), table.begin() + 1);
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
