#pragma once
// A GuestMemory on lavapipe with the validation layer, over a real guest memory whose stores are caught
// by the write trap, with a steady clock the test moves; the device buffer is read back to compare with
// guest memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "gfx_test_device.h"
#include "guest_memory.h"
#include "renderer_device_fixture.h"
#include "runtime_memory/invalidation_recorder.h"

namespace devuvo_z_avezirod::test {

inline constexpr std::uint32_t kPage = 0x1000;

struct GuestMemoryTest : ::testing::Test {
    ScopedKey map_ahead{"devuvo_z_avezirod_map_guest_memory", "false"};
    std::unique_ptr<gfx::test::TestDevice> d = gfx::test::MakeDevice();
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    std::atomic<std::int64_t> now_ns{1'000'000'000};
    std::unique_ptr<GuestMemory> guest;

    void SetUp() override {
        ASSERT_TRUE(d && memory);
        RendererLog::Get().Clear();
        guest = Make();
        ASSERT_TRUE(guest->Initialize());
    }
    void TearDown() override {
        guest.reset();
        if (d) EXPECT_CLEAN(*d);
    }
    std::unique_ptr<GuestMemory> Make() {
        return std::make_unique<GuestMemory>(*memory, *d->device, d->context.get(), [this] { return now_ns.load(); });
    }

    std::uint8_t* Guest(std::uint32_t address) const { return memory->physical_membase() + address; }
    // A guest store: it faults on an armed page, which the mirror then hears of.
    void Store(std::uint32_t address, std::uint8_t value) { stagefire::test::StoreBytes(Guest(address), 1, value); }
    std::vector<std::uint8_t> Device(std::uint32_t address, std::uint32_t length) {
        return gfx::test::ReadBuffer(*d, *guest->buffer(), address, length);
    }
    std::vector<std::uint8_t> GuestCopy(std::uint32_t address, std::uint32_t length) const {
        return std::vector<std::uint8_t>(Guest(address), Guest(address) + length);
    }
    bool Request(std::uint32_t page) { return guest->EnsureRangeCurrent(page * kPage, kPage); }
    void EndFrame(double milliseconds) {
        now_ns += static_cast<std::int64_t>(milliseconds * 1'000'000.0);
        guest->EndFrame();
    }
    // Rewritten and requested once a frame at 60 Hz until it is left unwatched (the eighth upload).
    void Unwatch(std::uint32_t page) {
        for (int frame = 1; frame <= 8; ++frame) {
            Store(page * kPage + 8, static_cast<std::uint8_t>(frame));
            ASSERT_TRUE(Request(page));
            EndFrame(1000.0 / 60);
        }
        ASSERT_EQ(guest->page_record(page).state, GuestMemory::kUnwatched);
    }
};

}  // namespace devuvo_z_avezirod::test
