// Textures destroyed above the memory limits, oldest first, never while a submission may still use them;
// and the resolution-scaled resolve pages that CPU writes clear.
#include <gtest/gtest.h>

#include <atomic>

#include "runtime/guest_clock.h"
#include "texture_cache/fake_texture_cache.h"

namespace {

using rex::graphics::TextureCache;
using stagefire::test::FetchSpec;
using stagefire::test::MakeFetch;
using stagefire::test::ScopedFlag;
using stagefire::test::WriteFetch;

// The clock source set in SetUp is a lambda without captures, so the time it returns has to live
// outside the fixture.
std::atomic<std::uint64_t> uptime_ms{1000};

// The limits are in MiB and the lifetime in seconds. With textures of 1 MiB, more than two exceed
// the hard limit and more than one exceeds the soft limit. The flags are declared after the cache,
// so their old values return before it is destroyed.
struct Eviction : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    stagefire::test::RecordingSharedMemory mirror{*memory};
    rex::graphics::GpuRegisterFile registers;
    stagefire::test::FakeTextureCache cache{registers, mirror};
    ScopedFlag soft{"texture_cache_memory_limit_soft", "1"};
    ScopedFlag hard{"texture_cache_memory_limit_hard", "2"};
    ScopedFlag lifetime{"texture_cache_memory_limit_soft_lifetime", "10"};

    void SetUp() override {
        // The variable outlives each test, so a time moved forward by an earlier one must be
        // reset.
        uptime_ms = 1000;
        rex::chrono::Clock::SetHostUptimeSourceForTesting([] { return uptime_ms.load(); });
        cache.bytes_per_texture = 1u << 20;
    }
    void TearDown() override { rex::chrono::Clock::SetHostUptimeSourceForTesting(nullptr); }

    // `count` textures of 1 MiB each, bound at 0..count-1 and created in submission 1, oldest first.
    std::vector<TextureCache::Texture*> Make(std::uint32_t count) {
        // The submission starts before any texture is made, so all of them count as used by
        // submission 1 and may go once it completes.
        cache.OnSubmissionStarted(1);
        std::vector<TextureCache::Texture*> textures;
        for (std::uint32_t i = 0; i < count; ++i) {
            FetchSpec spec;
            // Each texture covers 4 pages and the bases are 0x10 pages apart, so a store to one
            // never touches another.
            spec.base_page = 0x100 + 0x10 * i;
            WriteFetch(registers, i, MakeFetch(spec));
            // One binding per call makes the order of creation, and so of age, the order of the
            // indices.
            cache.UpdateTextures(1u << i);
            textures.push_back(cache.binding(i).texture);
        }
        // From here on the list holds only the changes caused by eviction.
        cache.binding_changes.clear();
        return textures;
    }
    bool Alive(const TextureCache::Texture* texture) {
        for (std::uint32_t i = 0; i < 32; ++i) {
            if (cache.binding(i).texture == texture) return true;
        }
        return false;
    }
};

TEST_F(Eviction, AboveTheHardLimitTheOldestGoRegardlessOfAge) {
    std::vector<TextureCache::Texture*> textures = Make(4);
    // The key is copied, since a reference into the texture would dangle if the texture were
    // destroyed.
    const TextureCache::TextureKey newest = textures[3]->key();
    cache.OnSubmissionStarted(2);
    // Touching ties this texture to submission 2, which is still running when 1 completes.
    // Textures 0 and 1 then go, which brings 4 MiB down to 2 MiB.
    textures[3]->Touch();
    cache.OnSubmissionCompleted(1);
    EXPECT_EQ(cache.texture_count(), 2u) << "down to the hard limit; the rest were used within the lifetime";
    EXPECT_EQ(cache.total_host_memory(), 2u << 20);
    EXPECT_EQ(cache.binding_changes, (std::vector<std::uint32_t>{0b1111})) << "all unbound, reported once";
    EXPECT_EQ(cache.TextureForKey(newest), textures[3]) << "the touched texture stays";
}

// The hard limit yields to the GPU: at 4 MiB nothing is destroyed while submission 2, the last
// user of all four, is unfinished. Its completion lets the two oldest go.
TEST_F(Eviction, TexturesOfAnUnfinishedSubmissionStay) {
    std::vector<TextureCache::Texture*> textures = Make(4);
    cache.OnSubmissionStarted(2);
    for (TextureCache::Texture* texture : textures) texture->Touch();
    cache.OnSubmissionCompleted(1);
    EXPECT_EQ(cache.texture_count(), 4u);
    EXPECT_TRUE(cache.binding_changes.empty());
    cache.OnSubmissionCompleted(2);
    EXPECT_EQ(cache.texture_count(), 2u);
}

TEST_F(Eviction, BetweenSoftAndHardOnlyTexturesUnusedForTheLifetimeGo) {
    Make(2);
    struct Step {
        std::uint64_t now_ms;
        std::size_t left;
    };
    // The textures date from 1000 ms, so 9999 ms of age keeps both and exactly 10000 ms is enough
    // to go. Only one goes, although both are equally old, because the remaining 1 MiB is no
    // longer above the soft limit.
    for (const Step step : {Step{1000 + 5000, 2}, Step{1000 + 9999, 2}, Step{1000 + 10000, 1}}) {
        uptime_ms = step.now_ms;
        cache.OnSubmissionCompleted(1);
        EXPECT_EQ(cache.texture_count(), step.left) << "at " << step.now_ms << " ms";
    }
    EXPECT_EQ(cache.binding_changes.size(), 1u);
}

TEST_F(Eviction, DestroyedTextureStopsWatchingItsPages) {
    std::vector<TextureCache::Texture*> textures = Make(3);
    cache.OnSubmissionCompleted(1);
    ASSERT_EQ(cache.texture_count(), 2u);
    // The destroyed texture's pages: a store fires nothing that still points at it.
    stagefire::test::StoreBytes(memory->physical_membase() + 0x100 * 0x1000, 1, 7);
    // Eviction has unbound everything, so all three bindings are looked up again: two are found
    // and the first is created. The cache then holds 3 MiB, above the hard limit, as this call
    // does not evict.
    cache.UpdateTextures(0b111);
    EXPECT_EQ(cache.texture_count(), 3u) << "made again at its next use";
}

struct ScaledPages : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    stagefire::test::RecordingSharedMemory mirror{*memory};
    rex::graphics::GpuRegisterFile registers;
    stagefire::test::FakeTextureCache cache{registers, mirror, 2};

    // With 32 pages of 4 KiB to a word, address 0x01000000 is page 0x1000 and so word 0x80. An 8
    // MiB block spans 64 words, here 0x80 to 0xBF, which puts kSecond in the same one.
    static constexpr std::uint32_t kFirst = 0x01000000;   // word 0x80 of the page bitmap
    static constexpr std::uint32_t kSecond = 0x01100000;  // word 0x88, the same 8 MiB block
    void CpuStore(std::uint32_t address) {
        stagefire::test::StoreBytes(memory->physical_membase() + address, 1, 0x3C);
    }
};

TEST_F(ScaledPages, MarkedPagesAreFoundAndOnlyCpuWritesClearThem) {
    cache.MarkPagesScaled(kFirst + 0x1000, 0x2000);
    struct Probe {
        std::uint32_t address, length;
        bool scaled;
    };
    // The marked range ends at offset 0x2FFF, so both its first and last byte are probed, then the
    // pages on either side. One marked page is enough for a larger range to count, and a length of
    // 0 finds nothing even on a marked page.
    for (const Probe probe : {Probe{kFirst + 0x1000, 1, true}, Probe{kFirst + 0x2FFF, 1, true},
                              Probe{kFirst, 0x1000, false}, Probe{kFirst + 0x3000, 0x1000, false},
                              Probe{kFirst, 0x4000, true}, Probe{kFirst + 0x1000, 0, false}}) {
        EXPECT_EQ(cache.AnyPageScaled(probe.address, probe.length), probe.scaled) << std::hex << probe.address;
    }
    mirror.MarkRangeGpuWritten(kFirst + 0x1000, 0x1000);
    EXPECT_TRUE(cache.AnyPageScaled(kFirst + 0x1000, 0x1000)) << "a GPU write keeps them";
    // A store of one byte in the middle of a page clears the mark of that whole page.
    CpuStore(kFirst + 0x1800);
    EXPECT_FALSE(cache.AnyPageScaled(kFirst + 0x1000, 0x1000));
    EXPECT_TRUE(cache.AnyPageScaled(kFirst + 0x2000, 0x1000)) << "its neighbour, produced on the device, stays";
}

TEST_F(ScaledPages, PreMaskingKeepsOtherWordsOfTheBlock) {
    for (const bool pre_mask : {false, true}) {
        SCOPED_TRACE(pre_mask);
        ScopedFlag flag("pre_mask_resolve_l2_block", pre_mask ? "true" : "false");
        // Both pages are marked again in each round, because the round without the flag leaves
        // both clear.
        cache.MarkPagesScaled(kFirst, 0x1000);
        cache.MarkPagesScaled(kSecond, 0x1000);
        CpuStore(kFirst + 4);
        EXPECT_FALSE(cache.AnyPageScaled(kFirst, 0x1000));
        // Without the flag, a store to one word's page also clears marks in other words of its
        // block; with it, only the page that was written loses its mark.
        EXPECT_EQ(cache.AnyPageScaled(kSecond, 0x1000), pre_mask);
    }
}

TEST_F(ScaledPages, RangesPastTheMirrorAreClamped) {
    // This is the last page of the 512 MiB mirror, so 15 of the 16 pages asked for lie past the
    // end and are cut off.
    cache.MarkPagesScaled(0x1FFFF000, 0x10000);
    // Start plus length overflows 32 bits here, to 0x1FFFEFFF, which is below the start; the range
    // must still reach the marked page.
    EXPECT_TRUE(cache.AnyPageScaled(0x1FFFF000, 0xFFFFFFFF));
    EXPECT_TRUE(cache.AnyPageScaled(0x3FFFF000, 0x1000)) << "addresses wrap into the mirror";
    EXPECT_FALSE(cache.AnyPageScaled(0x1FFFE000, 0x1000));
}

}  // namespace
