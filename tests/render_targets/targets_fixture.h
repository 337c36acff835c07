#pragma once
// Render targets and resolved textures on lavapipe with the validation layer; the renderer's log lines
// are recorded for the messages they owe.
#include <gtest/gtest.h>

#include <memory>

#include "gfx_test_device.h"
#include "guest_memory.h"
#include "runtime_memory/invalidation_recorder.h"
#include "renderer_device_fixture.h"
#include "targets.h"

namespace devuvo_z_avezirod::test {

inline GuestSurface Surface(bool depth, std::uint32_t base, std::uint32_t pitch, std::uint32_t msaa,
                            std::uint32_t format, std::uint32_t width, std::uint32_t height) {
    GuestSurface surface;
    surface.address = 0x1000;
    surface.surface_info = pitch | (msaa << 16);
    surface.color_depth_info = base | (format << 16);
    surface.width = width;
    surface.height = height;
    surface.is_depth = depth;
    return surface;
}

struct DeviceTest : ::testing::Test {
    std::unique_ptr<gfx::test::TestDevice> d;

    void SetUp() override { MakeDevice(gfx::test::DefaultCreateInfo()); }
    void TearDown() override { Drop(); }
    void MakeDevice(gfx::EngineVkCreateInfo info) {
        d = gfx::test::MakeDevice(std::move(info));
        ASSERT_TRUE(d);
        RendererLog::Get().Clear();
        gfx::test::MessageLog::Get().Clear();
    }
    void Drop() {
        if (d) EXPECT_CLEAN(*d);
        d.reset();
    }
};

// Resolved textures over a real guest memory and its device mirror, listening to its write trap.
struct ResolvedTest : DeviceTest {
    ScopedKey map_ahead{"devuvo_z_avezirod_map_guest_memory", "false"};
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    std::unique_ptr<GuestMemory> guest;
    ResolvedTextures resolved;

    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(memory);
        guest = std::make_unique<GuestMemory>(*memory, *d->device, d->context.get());
        ASSERT_TRUE(guest->Initialize());
        resolved.device = d->device.get();
        resolved.AttachGuestMemory(guest.get());
    }
    void TearDown() override {
        resolved.AttachGuestMemory(nullptr);
        guest.reset();
        DeviceTest::TearDown();
    }
    std::uint8_t* Guest(std::uint32_t address) const { return memory->physical_membase() + address; }
    // A guest store: it faults on a watched page, which the runtime reports as a CPU write.
    void Store(std::uint32_t address, std::uint8_t value) { stagefire::test::StoreBytes(Guest(address), 1, value); }
    // A k_8_8_8_8 resolve of `width`x`height` at `address`, noted written over its whole size.
    ResolvedTexture* Resolve(std::uint32_t address, std::uint32_t width = 32, std::uint32_t height = 32,
                             std::uint32_t format = 6) {
        ResolvedTexture* texture = resolved.GetOrCreate(address, format, width, height, 1, false, false, false);
        if (texture) resolved.NoteWritten(*texture, width * height * 4);
        return texture;
    }
};

}  // namespace devuvo_z_avezirod::test
