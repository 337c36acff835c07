// Bindings made from the register file, textures shared between bindings, loads through one request,
// guest stores that mark only their texture outdated, and stores racing with the render thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "texture_cache/fake_texture_cache.h"

namespace {

using rex::graphics::SharedMemory;
using rex::graphics::TextureCache;
using stagefire::test::FetchSpec;
using stagefire::test::MakeFetch;
using stagefire::test::WriteFetch;

constexpr std::uint32_t kPage = 0x1000;

// Refuses, when asked to, every upload list of more than one run: a combined request fails where the
// requests of single textures succeed.
class SplittingMirror : public stagefire::test::RecordingSharedMemory {
public:
    using RecordingSharedMemory::RecordingSharedMemory;
    bool refuse_combined = false;
    int refused = 0;

protected:
    bool UploadRanges(const std::vector<PageRange>& ranges) override {
        if (refuse_combined && ranges.size() > 1) {
            ++refused;
            return false;
        }
        return RecordingSharedMemory::UploadRanges(ranges);
    }
};

struct Bindings : ::testing::Test {
    std::unique_ptr<rex::memory::Memory> memory = stagefire::test::CreateGuestMemory();
    SplittingMirror mirror{*memory};
    rex::graphics::GpuRegisterFile registers;
    stagefire::test::FakeTextureCache cache{registers, mirror};

    // A linear 64x64 k_8_8_8_8 texture (16 KiB, 4 pages) at `page`, bound at `index`.
    void Bind(std::uint32_t index, std::uint32_t page, std::uint32_t signs = 0) {
        FetchSpec spec;
        spec.base_page = page;
        spec.signs = signs;
        WriteFetch(registers, index, MakeFetch(spec));
    }
    void Store(std::uint32_t address, std::uint8_t value) {
        stagefire::test::StoreBytes(memory->physical_membase() + address, 1, value);
    }
};

TEST_F(Bindings, OneGuestTextureAtTwoFetchConstantsIsOneCachedTexture) {
    Bind(0, 0x100);
    Bind(5, 0x100);
    cache.UpdateTextures(0b100001);
    ASSERT_NE(cache.binding(0).texture, nullptr);
    EXPECT_EQ(cache.binding(0).texture, cache.binding(5).texture);
    EXPECT_EQ(cache.texture_count(), 1u);
    ASSERT_EQ(cache.loads.size(), 1u);
    EXPECT_TRUE(cache.loads[0].base);
    EXPECT_EQ(cache.binding_changes, (std::vector<std::uint32_t>{0b100001}));
    EXPECT_EQ(cache.binding(0).host_swizzle, 0x688u);
    EXPECT_EQ(cache.binding(1).host_swizzle, TextureCache::kUnboundSwizzle) << "an unused binding stays unbound";
    EXPECT_FALSE(cache.binding(1).key.valid());
    EXPECT_EQ(cache.bindings_in_sync(), 0b100001u);

    cache.UpdateTextures(0b100001);
    EXPECT_EQ(cache.loads.size(), 1u) << "bindings in sync are not decoded again";
    EXPECT_EQ(cache.binding_changes.size(), 1u);
}

TEST_F(Bindings, SignedCopyIsLookedUpWithItsOwnKey) {
    cache.needs_signed = true;
    struct Case {
        const char* name;
        std::uint32_t signs;  // sign mode 1 = signed, for x y z w
        bool unsigned_texture;
        bool signed_texture;
    };
    const Case cases[] = {
        {"unsigned", 0x00, true, false},
        {"all signed", 0x55, false, true},
        {"mixed", 0x01, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache.OnFrameStarted();
        Bind(0, 0x200, c.signs);
        cache.UpdateTextures(1);
        const TextureCache::TextureBinding& binding = cache.binding(0);
        EXPECT_EQ(binding.texture != nullptr, c.unsigned_texture);
        EXPECT_EQ(binding.signed_texture != nullptr, c.signed_texture);
        if (binding.signed_texture) {
            EXPECT_TRUE(binding.signed_texture->key().signed_copy());
            EXPECT_EQ(binding.signed_texture->key().words[2] & 0x7FFFFFFF, binding.key.words[2]);
        }
        if (binding.texture) {
            EXPECT_FALSE(binding.texture->key().signed_copy());
        }
    }
    EXPECT_EQ(cache.texture_count(), 2u) << "one unsigned and one signed texture in all";
}

TEST_F(Bindings, StoreMarksOnlyItsTextureOutdatedAndItIsReloadedAndWatchedAgain) {
    Bind(0, 0x100);
    Bind(1, 0x200);
    cache.UpdateTextures(0b11);
    ASSERT_EQ(cache.loads.size(), 2u);
    TextureCache::Texture* first = cache.binding(0).texture;
    TextureCache::Texture* second = cache.binding(1).texture;
    EXPECT_EQ(first->outdated_bits(), 0u);
    cache.loads.clear();
    cache.binding_changes.clear();

    Store(0x200 * kPage + 3 * kPage + 17, 0x5A);  // the second texture's last page
    EXPECT_EQ(first->outdated_bits(), 0u);
    EXPECT_EQ(second->outdated_bits(), 1u);
    mirror.TakeUploads();
    cache.UpdateTextures(0b11);
    EXPECT_EQ(cache.binding_changes.front(), 0b11u) << "the rebind request unbinds every binding";
    ASSERT_EQ(cache.loads.size(), 1u);
    EXPECT_EQ(cache.loads[0].key, second->key());
    EXPECT_EQ(mirror.TakeUploads(), (std::vector<std::vector<SharedMemory::PageRange>>{{{0x200, 4}}}));
    EXPECT_EQ(second->outdated_bits(), 0u);

    // The fake skips nothing itself, yet the texture is watched again: the next store is seen too.
    Store(0x200 * kPage + 5, 0x11);
    EXPECT_EQ(second->outdated_bits(), 1u);
}

TEST_F(Bindings, AllRangesOfADrawGoInOneRequestAndAFailedOneIsSplit) {
    for (std::uint32_t i = 0; i < 3; ++i) Bind(i, 0x100 + 0x10 * i);
    cache.UpdateTextures(0b111);
    EXPECT_EQ(mirror.TakeUploads(),
              (std::vector<std::vector<SharedMemory::PageRange>>{{{0x100, 4}, {0x110, 4}, {0x120, 4}}}));

    cache.OnFrameStarted();
    for (std::uint32_t i = 0; i < 3; ++i) Store((0x100 + 0x10 * i) * kPage, 1);
    mirror.refuse_combined = true;
    cache.loads.clear();
    cache.UpdateTextures(0b111);
    EXPECT_EQ(mirror.refused, 1);
    EXPECT_EQ(mirror.TakeUploads(),
              (std::vector<std::vector<SharedMemory::PageRange>>{{{0x100, 4}}, {{0x110, 4}}, {{0x120, 4}}}))
        << "one request per texture after the combined one failed";
    EXPECT_EQ(cache.loads.size(), 3u);
    EXPECT_EQ(cache.binding(0).texture->outdated_bits(), 0u);
}

TEST_F(Bindings, ResolveCopyStandsInForALoad) {
    cache.resolved_copy = true;
    stagefire::test::GpuLines::Get().Take();
    Bind(0, 0x300);
    cache.UpdateTextures(1);
    EXPECT_TRUE(cache.loads.empty());
    EXPECT_TRUE(mirror.TakeUploads().empty());
    TextureCache::Texture* texture = cache.binding(0).texture;
    EXPECT_EQ(texture->outdated_bits(), 0u);
    int traced = 0;
    for (const auto& line : stagefire::test::GpuLines::Get().Take()) {
        traced += line.text.rfind("Loaded from a host resolve copy linear 64x64x1 2D k_8_8_8_8", 0) == 0;
    }
    EXPECT_EQ(traced, 1);
    mirror.InvalidateRange(0x300 * kPage + 0x3000, 1, true);  // a resolve's pages are written without a fault
    EXPECT_EQ(texture->outdated_bits(), 1u) << "the copy's pages are watched";
}

// Writers store all over the textures' pages while the render thread binds, reloads and destroys them:
// a watch that fired is never removed again (the sanitizer build would see the corrupted lists).
TEST_F(Bindings, StoresRacingWithUpdatesAndDestructionRemoveNothingTwice) {
    constexpr std::uint32_t kTextures = 8;
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int writer = 0; writer < 4; ++writer) {
        writers.emplace_back([&, writer] {
            std::uint32_t i = 0;
            while (!stop.load()) {
                const std::uint32_t page = 0x400 + (i++ * 7 + writer) % (kTextures * 4);
                Store(page * kPage + writer * 8, static_cast<std::uint8_t>(i));
            }
        });
    }
    // Until stores have made textures reload often enough (loads beyond the first load of each texture).
    const auto reloads = [&] { return cache.loads.size() - cache.created.size(); };
    for (int round = 0; round < 20000 && reloads() < 50; ++round) {
        for (std::uint32_t t = 0; t < kTextures; ++t) Bind(t, 0x400 + 4 * t);
        cache.UpdateTextures((1u << kTextures) - 1);
        if (round % 10 == 9) cache.Clear();
    }
    stop = true;
    for (std::thread& writer : writers) writer.join();
    cache.Clear();
    EXPECT_EQ(cache.texture_count(), 0u);
    EXPECT_GT(reloads(), 0u) << "stores raced with the render thread";
}

}  // namespace
