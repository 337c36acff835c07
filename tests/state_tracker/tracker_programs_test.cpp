// The shader programs the packets bind: one program per microcode, found again through the cache or
// the map, replaced ones kept alive.
#include <xxhash.h>

#include <vector>

#include "devuvo_z_avezirod/src/state_programs.h"
#include "tests/state_tracker/tracker_fixture.h"

namespace tracker_test {
namespace {

using Microcode = std::vector<std::uint32_t>;

class Programs : public TrackerTest {
protected:
    void SetUp() override {
        TrackerTest::SetUp();
        LoadShadows();
    }
    // SetVertexShader loading `microcode` from memory (IM_LOAD), as it lies.
    void LoadVertex(const Microcode& microcode, std::uint32_t type = 0) {
        for (std::size_t i = 0; i < microcode.size(); ++i) {
            ppc::StoreRaw(base_, kData + 4 * static_cast<std::uint32_t>(i), microcode[i]);
        }
        Call(kSetVertexShader, [&] {
            Emit([&](Pm4Writer& w) { w.ImLoad(type, kDataPhysical, static_cast<std::uint32_t>(microcode.size())); });
        });
    }
    // SetPixelShader loading `microcode` inside the packet (IM_LOAD_IMMEDIATE).
    void LoadImmediate(const Microcode& microcode, std::uint32_t type = 1) {
        Call(kSetPixelShader, [&] {
            Emit([&](Pm4Writer& w) { w.ImLoadImmediate(type, static_cast<std::uint32_t>(microcode.size()), microcode); });
        });
    }
};

TEST_F(Programs, SameMicrocodeIsOneProgram) {
    const Microcode code = {0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10};
    LoadVertex(code);
    const dza::StateTracker::Program* first = tracker_->vertex_program();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->microcode, code);
    EXPECT_EQ(first->hash, XXH3_64bits(code.data(), code.size() * 4));
    EXPECT_EQ(first->address, kData);
    EXPECT_EQ(first->kind, kSetVertexShader);
    EXPECT_FALSE(first->immediate);
    EXPECT_EQ(tracker_->pixel_program(), nullptr);

    LoadVertex({0xAAAAAAAA});
    LoadVertex(code);
    EXPECT_EQ(tracker_->vertex_program(), first);

    // A pixel shader with the same microcode, loaded inline, is a program of its own.
    LoadImmediate(code);
    const dza::StateTracker::Program* inline_program = tracker_->pixel_program();
    ASSERT_NE(inline_program, nullptr);
    EXPECT_NE(inline_program, first);
    EXPECT_TRUE(inline_program->immediate);
    EXPECT_EQ(tracker_->vertex_program(), first);
}

TEST_F(Programs, SameHashWithAnotherFormRetiresTheOldProgramWhichStaysReadable) {
    // The same microcode by memory and inline: one hash, two programs, each replacing the other.
    const Microcode code = {0x11223344, 0x55667788};
    LoadVertex(code);
    const dza::StateTracker::Program* by_memory = tracker_->vertex_program();
    LoadImmediate(code, 0);
    const dza::StateTracker::Program* inline_program = tracker_->vertex_program();
    ASSERT_NE(by_memory, nullptr);
    ASSERT_NE(inline_program, nullptr);
    EXPECT_NE(inline_program, by_memory);
    EXPECT_EQ(inline_program->hash, by_memory->hash);
    EXPECT_EQ(by_memory->microcode, code) << "a retired program is still readable";
    LoadVertex(code);
    EXPECT_NE(tracker_->vertex_program(), by_memory) << "the retired one is not found again";
    EXPECT_EQ(inline_program->microcode, code);
}

TEST(ProgramStore, SizeAndFlagDecideUnderOneHash) {
    // The store compares hash, size and flag; XXH3 gives no two sizes one hash, so the flag stands in
    // for a program of another form under the same hash.
    dza::ProgramStore store;
    const Microcode code = {1, 2, 3};
    const dza::ShaderProgram* a = store.Find(code.data(), 3, false, {0x100, 18, 0x200});
    EXPECT_EQ(store.Find(code.data(), 3, false, {0x999, 19, 0x999}), a) << "found, its origin kept";
    EXPECT_EQ(a->address, 0x100u);
    EXPECT_EQ(a->load_packet, 0x200u);
    const dza::ShaderProgram* b = store.Find(code.data(), 3, true, {0x300, 19, 0x400});
    EXPECT_NE(b, a);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.retired(), 1u);
    EXPECT_EQ(a->microcode, code);
    const dza::ShaderProgram* empty = store.Find(code.data(), 0, false, {});
    EXPECT_TRUE(empty->microcode.empty());
    EXPECT_EQ(empty->hash, XXH3_64bits(nullptr, 0));
}

TEST(ProgramStore, ProgramsSharingACacheSlotAreFoundInTheMap) {
    // Two microcodes whose hashes share the low 8 bits evict each other from the cache.
    const Microcode a = {0xA};
    Microcode b = {0};
    const std::uint64_t slot = XXH3_64bits(a.data(), 4) & 0xFF;
    for (std::uint32_t v = 1; (XXH3_64bits(b.data(), 4) & 0xFF) != slot || b == a; ++v) b[0] = v;
    dza::ProgramStore store;
    const dza::ShaderProgram* first_a = store.Find(a.data(), 1, false, {});
    const dza::ShaderProgram* first_b = store.Find(b.data(), 1, false, {});
    EXPECT_NE(first_a, first_b);
    EXPECT_EQ(store.Find(a.data(), 1, false, {}), first_a);
    EXPECT_EQ(store.Find(b.data(), 1, false, {}), first_b);
    EXPECT_EQ(store.size(), 2u);
    EXPECT_EQ(store.retired(), 0u);
}

TEST_F(Programs, LoadTypesTwoAndThreeAreIgnored) {
    LoadVertex({0x1}, 0);
    LoadImmediate({0x2}, 1);
    const dza::StateTracker::Program* vertex = tracker_->vertex_program();
    const dza::StateTracker::Program* pixel = tracker_->pixel_program();
    LoadVertex({0x3}, 2);
    LoadImmediate({0x4}, 3);
    EXPECT_EQ(tracker_->vertex_program(), vertex);
    EXPECT_EQ(tracker_->pixel_program(), pixel);
}

TEST_F(Programs, MicrocodeAcrossTheTopViewIsReadDwordByDword) {
    // An inline load whose microcode would run from below 0xE0000000 into the top view, which lies a
    // page apart on the host.
    const Microcode code = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    SetNextPacket(0xE0000000 - 16);  // header, type, size, then the first microcode dword at -4
    LoadImmediate(code);
    ASSERT_NE(tracker_->pixel_program(), nullptr);
    EXPECT_EQ(tracker_->pixel_program()->microcode, code);
    EXPECT_EQ(tracker_->pixel_program()->address, 0xE0000000u - 4);
}

}  // namespace
}  // namespace tracker_test
