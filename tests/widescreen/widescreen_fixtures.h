#pragma once
// Translations in the generated form of the game's functions that hold the widescreen hooks, cut down
// to the hook's call with the registers the site passes, and a device drawing into a surface.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generated/default/stagefire_pch.h"
#include "startup_fixture.h"
#include "support/guest_fixture.h"

namespace widescreen_test {

// Guest functions (the hooks' sites).
constexpr std::uint32_t kBatch20 = 0x822FE4F0;    // r3 object: vertex run at +0x3488, its words at +0x3490
constexpr std::uint32_t kBatch8 = 0x822FFC18;     // r3 object, the same layout
constexpr std::uint32_t kWidths = 0x82300C80;     // r5 count, r6 first value, r7 stride
constexpr std::uint32_t kVerticesA = 0x82303388;  // r5 count, r6 first vertex, r7 stride
constexpr std::uint32_t kProjection = 0x823D9E90; // f1 f2 horizontal bounds, f3 f4 vertical
constexpr std::uint32_t kRect = 0x82553A58;       // r4 rectangle: left, top, right, bottom (s32)
constexpr std::uint32_t kSprite = 0x82554B10;     // r6 first of four vertices, r7 stride
constexpr std::uint32_t kVerticesB = 0x825D0020;  // as kVerticesA
constexpr std::uint32_t kQuad = 0x8261FE10;       // r6 first of four vertices, r7 stride

constexpr std::uint32_t kDeviceAddress = 0x82D9D7F0;
constexpr std::uint32_t kScreenSize = 0x13FC1678;  // 1280 x 720
constexpr std::uint32_t kTargetSize = 0x09FC0B38;  // 640 x 360: an off-screen target

// 1280 x 720 stretched over 2560 x 1080.
constexpr double kFactor = (2560.0 / 1080.0) / (16.0 / 9.0);

// Public throughout: the tests' tables of set-ups call into it.
class Widescreen : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;

    // A device whose render target 0 has the size word `size`; `target` false leaves no surface bound.
    void BindTarget(std::uint32_t size, bool target = true);
    void SetKey(const std::string& name, bool on);
    // The factor through the output size: 2560 x 1080 with stagefire_ultrawide, or 1.0.
    void UseFactor(bool wide);

    std::uint32_t Allocate(std::uint32_t size) { return game_->memory().AllocateVirtual(size); }
    // `count` vertices of `stride` bytes, with the x values given and y = 100 + index.
    std::uint32_t Vertices(const std::vector<float>& xs, std::uint32_t stride);
    std::vector<float> Xs(std::uint32_t first, std::uint32_t count, std::uint32_t stride) const;
    float LoadFloat(std::uint32_t address) const { return static_cast<float>(ppc::LoadF32(game_->base(), address)); }
    void StoreFloat(std::uint32_t address, float value) { ppc::StoreF32(game_->base(), address, value); }
    std::uint32_t Load(std::uint32_t address) const { return ppc::LoadU32(game_->base(), address); }
    void Store(std::uint32_t address, std::uint32_t value) { ppc::StoreU32(game_->base(), address, value); }
    PPCContext& ctx() { return game_->ctx(); }
    void Call(std::uint32_t function) { game_->Call(function); }
    // The info lines logged so far that equal `text`.
    int Logged(const std::string& text) const;

    const stagefire::test::CoreLog log_;
    stagefire::test::FakeClock clock_;
    std::unique_ptr<stagefire::test::GuestFixture> game_;
    std::uint32_t device_ = 0;
};

}  // namespace widescreen_test
