#pragma once
// A stand-in for the FidelityFX API runtime, for the binding's tests only (never installed). It
// records each description it is given (upscaling and frame generation), answers scripted error codes, sends scripted messages through
// the runtime's message callback, and writes a colour derived from each dispatch into the output
// image with Vulkan functions resolved through the lookup it was handed. The test reaches its state
// through `fake_ffx_state`, from the same loaded library.
#include <cstdint>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/fidelityfx_api.h"

struct FakeFfxState {
    // Scripted.
    ffxReturnCode_t create_error = 0;
    ffxReturnCode_t dispatch_error = 0;  // answered by the next dispatch only
    std::uint32_t messages_per_create = 0;
    std::uint32_t message_type = 1;
    const char* version_name = "3.1.9 test";

    // Recorded.
    std::vector<ffxCreateBackendVKDesc> backends;
    std::vector<ffxCreateContextDescUpscale> creations;
    std::vector<ffxDispatchDescUpscale> dispatches;
    std::vector<ffxCreateContextDescFrameGeneration> generation_creations;
    std::vector<ffxConfigureDescGlobalDebug1> debug_configurations;
    std::vector<ffxConfigureDescFrameGeneration> generation_configurations;
    std::vector<ffxDispatchDescFrameGenerationPrepare> prepares;
    std::vector<ffxDispatchDescFrameGeneration> generations;
    std::uint32_t destroyed = 0;
    std::int32_t live_contexts = 0;
    // Whether "vkCmdClearColorImageKHR", which no device has, was resolved through the lookup.
    bool clear_resolved = false;

    void Reset() { *this = FakeFfxState{}; }
};

// The colour the fake writes for a dispatch.
inline void FakeFfxColor(const ffxDispatchDescUpscale& d, float rgba[4]) {
    rgba[0] = d.jitterOffset.x + 0.5f;
    rgba[1] = d.jitterOffset.y + 0.5f;
    rgba[2] = d.reset ? 1.0f : 0.25f;
    rgba[3] = 1.0f;
}

// The colour the fake writes into output 0 of a frame generation.
inline void FakeFfxGeneratedColor(const ffxDispatchDescFrameGeneration& d, float rgba[4]) {
    rgba[0] = static_cast<float>(d.frameID % 8) / 8.0f;
    rgba[1] = d.reset ? 1.0f : 0.5f;
    rgba[2] = 0.25f;
    rgba[3] = 1.0f;
}

extern "C" FakeFfxState* fake_ffx_state();
using FakeFfxStateFunction = FakeFfxState* (*)();
