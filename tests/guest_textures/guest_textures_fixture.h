#pragma once
// GuestTextures on lavapipe with the validation layer, over a real guest memory and its device mirror:
// the test writes guest bytes and fetch constants as the game would, binds them, and reads the host
// textures back. A device with the BC texture formats hidden stands for hosts without them, one with
// 64-bit integers hidden for hosts whose load shaders access 32-bit words.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gfx_test_device.h"
#include "guest_memory.h"
#include "guest_textures.h"
#include "renderer_device_fixture.h"
#include "runtime_memory/invalidation_recorder.h"
#include "texture_cache/fake_texture_cache.h"

namespace devuvo_z_avezirod::test {

using rex::graphics::TextureDimension;
using stagefire::test::FetchSpec;

// A texture of `format` at `base_page`, its pitch the width rounded up to 32 texels.
inline FetchSpec Spec(std::uint32_t format, TextureDimension dimension, std::uint32_t width, std::uint32_t height,
                      std::uint32_t depth, std::uint32_t base_page, bool tiled = false) {
    FetchSpec spec;
    spec.format = format;
    spec.dimension = dimension;
    spec.width = width;
    spec.height = height;
    spec.depth = depth;
    spec.tiled = tiled;
    spec.pitch = (width + 31) / 32;
    spec.base_page = base_page;
    return spec;
}
inline FetchSpec Spec(std::uint32_t format, std::uint32_t width, std::uint32_t height, std::uint32_t base_page,
                      bool tiled = false) {
    return Spec(format, TextureDimension::k2D, width, height, 1, base_page, tiled);
}

struct GuestTexturesTest : ::testing::Test {
    ScopedKey map_ahead{"devuvo_z_avezirod_map_guest_memory", "false"};
    bool with_bc = true;
    bool with_int64 = true;
    std::unique_ptr<gfx::test::TestDevice> d;
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    std::unique_ptr<GuestMemory> guest;
    ResolvedTextures resolved;
    rex::graphics::GpuRegisterFile registers;
    std::unique_ptr<GuestTextures> textures;

    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }

    void Start() {
        gfx::EngineVkCreateInfo info = gfx::test::DefaultCreateInfo();
        if (!with_bc) info.Features.TextureCompressionBC = gfx::DEVICE_FEATURE_STATE_DISABLED;
        if (!with_int64) info.Features.ShaderInt64 = gfx::DEVICE_FEATURE_STATE_DISABLED;
        d = gfx::test::MakeDevice(info);
        ASSERT_TRUE(d && memory);
        RendererLog::Get().Clear();
        gfx::test::MessageLog::Get().Clear();
        guest = std::make_unique<GuestMemory>(*memory, *d->device, d->context.get());
        ASSERT_TRUE(guest->Initialize());
        textures = std::make_unique<GuestTextures>(registers, *guest, resolved, *d->device, d->context.get());
        ASSERT_TRUE(textures->Initialize());
        // lavapipe has 64-bit integers: both forms of the load shaders are reached.
        ASSERT_EQ(textures->int64_loads(), with_int64);
        textures->StartFrame(1, 0);
    }
    void Stop() {
        textures.reset();
        resolved.AttachGuestMemory(nullptr);  // before the guest memory it listens to goes
        guest.reset();
        if (d) EXPECT_CLEAN(*d);
        d.reset();
    }
    // Hides the BC formats from the device of this test.
    void RestartWithoutBc() {
        Stop();
        with_bc = false;
        Start();
    }

    std::uint8_t* Guest(std::uint32_t address) const { return memory->physical_membase() + address; }
    std::span<const std::uint8_t> Physical() const { return {memory->physical_membase(), GuestMemory::kBufferSize}; }
    // Random bytes where no page is watched yet (a texture's first load).
    void Fill(std::uint32_t address, std::uint32_t length, std::uint32_t seed) {
        std::mt19937 random(seed);
        for (std::uint32_t i = 0; i < length; ++i) Guest(address)[i] = static_cast<std::uint8_t>(random());
    }
    // A guest store: it faults on an armed page, which the mirror then hears of.
    void Store(std::uint32_t address, std::uint8_t value) { stagefire::test::StoreBytes(Guest(address), 1, value); }

    void Bind(std::uint32_t index, const FetchSpec& spec, std::uint32_t endianness = 0) {
        rex::graphics::TextureFetchConstant fetch = stagefire::test::MakeFetch(spec);
        fetch.Set(rex::graphics::texture_fetch_field::kEndianness, endianness);
        stagefire::test::WriteFetch(registers, index, fetch);
        textures->UpdateTextures(1u << index);
    }
    GuestTextures::HostTexture* Bound(std::uint32_t index) const {
        return static_cast<GuestTextures::HostTexture*>(textures->binding(index).texture);
    }
    std::vector<std::uint8_t> Read(std::uint32_t index, std::uint32_t level = 0, std::uint32_t slice = 0) {
        GuestTextures::HostTexture* texture = Bound(index);
        if (texture == nullptr) return {};
        return gfx::test::ReadTexture(*d, texture->texture(), level, slice);
    }
};

// GuestTexturesTest started once with 64-bit integers and once without, so that a test reaches both
// forms of the load shaders (instantiate with ::testing::Bool() and ElementAccess for the names).
struct ElementAccessTest : GuestTexturesTest, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        with_int64 = GetParam();
        Start();
    }
    static std::string ElementAccess(const ::testing::TestParamInfo<bool>& info) {
        return info.param ? "Int64" : "Words32";
    }
};

}  // namespace devuvo_z_avezirod::test
