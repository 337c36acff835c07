#pragma once
// The trace behind the real call entry, reached through the stand-in module's hook wrappers in the
// function table, on a synthetic device; the tracker, observer and renderer stay off. The guest
// thread's stack has a caller frame whose saved return address the trace reports.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/profile.h"
#include "runtime/memory.h"
#include "runtime/ppc_context.h"
#include "tests/xenos/support/log_capture.h"

namespace trace_test {

inline constexpr std::uint32_t kDevice = 0x40001000;
inline constexpr std::uint32_t kRing = 0xE0100000;
inline constexpr std::uint32_t kStackPointer = 0x40F00000;
inline constexpr std::uint32_t kCallerReturn = 0x82400100;  // saved by the caller's caller

// Guest addresses of the wrapped functions.
namespace guest {
inline constexpr std::uint32_t kDrawIndexedVertices = 0x8230CF10, kSetRenderTarget = 0x823103E8,
                               kSetDepthStencilSurface = 0x82310738, kClearF = 0x82315B68, kResolve = 0x8231F238,
                               kBeginTiling = 0x82321218, kEndTiling = 0x82321588, kSetVertexShader = 0x8230B768,
                               kSetIndices = 0x8230FC30, kSetTexture = 0x82314838, kVertexBufferLock = 0x823123F0,
                               kVertexBufferUnlock = 0x823115A0, kIndexBufferUnlock = 0x823115B0,
                               kTextureUnlock = 0x82312840, kKickSegment = 0x82317340, kPresent = 0x82320958;
}

struct TraceKeys {
    int interval = 0;
    int dump_frames = 1;
    int dump_at = 0;
};

class TraceFixture : public testing::Test {
protected:
    void SetUp() override;

    // Sets the keys (the mode on unless `on` is false) and starts the entry with `profile`.
    void Start(const TraceKeys& keys, bool on = true);
    void Start(const TraceKeys& keys, const devuvo_z_avezirod::Profile& profile);
    // A guest call through the function table: r3 on from `arguments` (the rest 0), f1, and the
    // return address it is called from.
    void Call(std::uint32_t function, std::initializer_list<std::uint32_t> arguments, double f1 = 0,
              std::uint32_t return_address = 0x82400004);
    // Present on the device, ending a frame; answers the frame number it ended (counted here).
    int Present(std::uint32_t device = kDevice);
    void Frames(int count) {
        for (int i = 0; i < count; ++i) Present();
    }
    // The trace's lines in the log since the last call, without the component tag.
    std::vector<std::string> TakeTraceLines();

    std::unique_ptr<rex::memory::Memory> memory_;
    std::uint8_t* base_ = nullptr;
    std::unique_ptr<PPCContext> context_;
    devuvo_z_avezirod::Profile profile_;
    int frames_ = 0;  // frames the entry counted since its gate opened

private:
    std::unique_ptr<xenos_test::LogCapture> log_;
};

}  // namespace trace_test
