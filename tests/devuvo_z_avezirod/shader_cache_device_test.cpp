// The shader cache's workers on lavapipe under the validation layer: translations become host shaders
// by the layer's shader creation, failures end for good, motion variants follow compiled translations,
// the device's version decides the SPIR-V version, and destruction leaves queued requests undone.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "gfx/shader.h"
#include "gfx_test_device.h"
#include "glsl.h"
#include "renderer_device_fixture.h"
#include "shader_cache_fixtures.h"
#include "shaders.h"
#include "spirv_fixtures.h"
#include "tests/xenos/support/spirv_translate.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace devuvo_z_avezirod {
namespace {

using namespace xenos_test;
using test::kError;
using test::RendererLog;
using test::ScopedKey;
using namespace test;
using Clock = std::chrono::steady_clock;

// Fixture for the tests that need a device. Each test builds its caches as locals, so their
// workers are gone and their shaders released before TearDown looks at the device's messages.
class ShaderCacheDevice : public ::testing::Test {
protected:
    void SetUp() override {
        RendererLog::Get().Clear();
        gfx::test::MessageLog::Get().Clear();
        d_ = gfx::test::MakeDevice();
        // A fatal failure here makes gtest skip the test body, so the tests use the device without
        // checking it again.
        ASSERT_TRUE(*d_);
    }
    void TearDown() override {
        // gtest calls TearDown even when SetUp failed fatally, so the device is tested for null
        // and for validity before it is dereferenced.
        if (expect_clean_ && d_ && *d_) EXPECT_CLEAN(*d_);
    }

    // The landed translator's words for a shader, as a worker of a 1.2-or-later device makes them.
    static std::vector<std::uint32_t> TranslatedWords(const std::vector<std::uint32_t>& guest) {
        auto shader = std::make_unique<rex::graphics::SpirvShader>(rex::graphics::ShaderType::kVertex, 1, guest.data(),
                                                                   guest.size(), true);
        rex::string::StringBuffer text;
        shader->AnalyzeUcode(text);
        // Analysis has to come first, because the translator works from the analysed shader.
        // 0x10500 asks for SPIR-V 1.5, the version the cache is expected to pick on this device.
        SpirvShaderTranslator translator(CacheFeatures(0x10500), CacheParameters());
        return Translate(translator, *shader, 0).words;
    }

    // Replaces the cache's translator with a scripted one; the tests call it before Initialize.
    // The lambda copies `words`, so each translator gets its own, but the gate is shared by
    // pointer and must outlive the cache. That is why tests declare the Gate before the
    // ShaderCache: locals are destroyed in reverse order.
    static void UseFixture(ShaderCache& cache, Behaviour behaviour, std::vector<std::uint32_t> words, Gate* gate = nullptr) {
        cache.set_translator_factory([=](const ShaderCache::HostFeatures&, const ShaderCache::Parameters&) {
            return std::make_unique<FixtureTranslator>(behaviour, words, gate);
        });
    }

    std::unique_ptr<gfx::test::TestDevice> d_;
    bool expect_clean_ = true;
};

TEST_F(ShaderCacheDevice, TranslationBecomesANamedHostShader) {
    ShaderCache cache;
    // The last argument is the number of workers. One is enough here, while the tests about
    // queueing and destruction use two.
    ASSERT_TRUE(cache.Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
    EXPECT_EQ(cache.host_features().version_word, 0x10500u);
    EXPECT_EQ(cache.host_features().storage_buffer_range_limit,
              static_cast<std::uint32_t>(d_->device->GetAdapterInfo().MaxStorageBufferRange));
    const std::vector<std::uint32_t> guest = PositionShader(2);
    rex::graphics::SpirvShader* shader = cache.Get(0, guest.data(), guest.size(), 0x0123456789ABCDEFull);
    ASSERT_NE(shader, nullptr);
    bool pending = false;
    // The first ask only queues the work, so it returns null with `pending` set, and the caller
    // has to ask again.
    EXPECT_EQ(cache.RequestTranslation(*shader, 0, pending), nullptr);
    EXPECT_TRUE(pending);
    // Settle polls every 2 ms for up to ten seconds. On a timeout `pending` stays true, so the
    // check of `pending` below tells a timeout from a finished request.
    gfx::Shader* host = Settle([&](bool& p) { return cache.RequestTranslation(*shader, 0, p); }, pending);
    ASSERT_NE(host, nullptr) << RendererLog::Get().All();
    EXPECT_FALSE(pending);
    // The name carries the hash in decimal: 0x0123456789ABCDEF is 81985529216486895.
    EXPECT_EQ(host->GetDesc().Name, "VS 81985529216486895 mod 0");
    EXPECT_EQ(host->GetDesc().ShaderType, gfx::SHADER_TYPE_VERTEX);
    // A finished translation is answered from the cache with the same pointer, and the step count
    // of one below shows that this ask queued nothing.
    EXPECT_EQ(cache.RequestTranslation(*shader, 0, pending), host);
    EXPECT_EQ(cache.TakeStats().steps, 1u);
}

TEST_F(ShaderCacheDevice, RepeatedRequestsQueueOnce) {
    Gate gate;
    ShaderCache cache;
    // With kWait the translation blocks in BeginShader until the gate opens, so it cannot finish
    // while the loop below is still asking.
    UseFixture(cache, Behaviour::kWait, TranslatedWords(PositionShader(1)), &gate);
    ASSERT_TRUE(cache.Initialize(*d_->device, {1.0f, 1.0f}, true, 2));
    const std::vector<std::uint32_t> guest = PositionShader(1);
    rex::graphics::SpirvShader* shader = cache.Get(0, guest.data(), guest.size(), 5);
    ASSERT_NE(shader, nullptr);
    bool pending = false;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cache.RequestTranslation(*shader, 0, pending), nullptr);
        EXPECT_TRUE(pending);
    }
    // Makes sure a worker is inside the step before the gate opens. With two workers, the second
    // one is free to pick up a duplicate request if one had been queued.
    gate.AwaitWaiting(1);
    gate.Open();
    gfx::Shader* host = Settle([&](bool& p) { return cache.RequestTranslation(*shader, 0, p); }, pending);
    EXPECT_NE(host, nullptr);
    EXPECT_FALSE(pending);
    EXPECT_EQ(cache.TakeStats().steps, 1u) << "one request for five asks";
    // Gate::Wait only ever increments `waiting`, so this is the number of translations that
    // entered the gate, not the number still blocked.
    EXPECT_EQ(gate.waiting, 1);
}

// Three ways to fail: the translator reports an error, the translator throws, and the graphics
// layer rejects the finished words. Each must end with a null shader that is no longer pending,
// its expected log lines, and no second attempt.
TEST_F(ShaderCacheDevice, FailuresAreFinal) {
    const std::vector<std::uint32_t> guest = PositionShader(1);
    // A five-word SPIR-V header followed by an instruction whose high half claims 65535 words,
    // though the module ends right there.
    const std::vector<std::uint32_t> refused = {0x07230203, 0x00010500, 0, 10, 0, 0xFFFF0000};
    struct Case {
        const char* what;
        Behaviour behaviour;
        std::vector<std::uint32_t> words;
        std::vector<std::string> lines;
    };
    // The translation messages print the hash as 16 hexadecimal digits, while the host shader name
    // in the last row prints the same 9 in decimal.
    const std::string hash = "0000000000000009";
    const Case cases[] = {
        {"fails", Behaviour::kFail, TranslatedWords(guest),
         {"[devuvo_z_avezirod] vertex shader " + hash + " (modification 0000000000000003): translation failed"}},
        {"throws", Behaviour::kThrow, TranslatedWords(guest),
         {"[devuvo_z_avezirod] translation threw: fixture refuses",
          "[devuvo_z_avezirod] vertex shader " + hash + " (modification 0000000000000003): translation failed"}},
        {"refused words", Behaviour::kWords, refused,
         {"[devuvo_z_avezirod] VS 9 mod 3: the graphics layer did not accept the SPIR-V (36 bytes)"}},
    };
    for (const Case& row : cases) {
        // The log is a shared singleton, so it is emptied for each row to keep the counts below to
        // this row's messages.
        RendererLog::Get().Clear();
        ShaderCache cache;
        UseFixture(cache, row.behaviour, row.words);
        ASSERT_TRUE(cache.Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
        rex::graphics::SpirvShader* shader = cache.Get(0, guest.data(), guest.size(), 9);
        ASSERT_NE(shader, nullptr);
        bool pending = false;
        EXPECT_EQ(Settle([&](bool& p) { return cache.RequestTranslation(*shader, 3, p); }, pending), nullptr) << row.what;
        EXPECT_FALSE(pending) << row.what;
        EXPECT_EQ(cache.RequestTranslation(*shader, 3, pending), nullptr);
        EXPECT_FALSE(pending) << row.what << ": never retried";
        // Counting by prefix catches extra errors, and the loop below checks that each expected
        // line appears exactly once.
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, "[devuvo_z_avezirod]"), static_cast<int>(row.lines.size()))
            << row.what << "\n" << RendererLog::Get().All();
        for (const std::string& line : row.lines) EXPECT_EQ(RendererLog::Get().Count(kError, line), 1) << line;
        // Starts as true so that the check below proves the call itself wrote false.
        bool motion_pending = true;
        EXPECT_EQ(cache.RequestMotionShader(*shader, 3, motion_pending), nullptr);
        EXPECT_FALSE(motion_pending) << row.what << ": no motion variant of a failed translation";
        // A failed translation still counts as one step. Neither the repeated ask nor the motion
        // request added another.
        EXPECT_EQ(cache.TakeStats().steps, 1u) << row.what;
    }
    // The layer reports the words it refused.
    gfx::test::MessageLog::Get().Clear();
}

// Covers a motion variant that compiles, a request made too early while the plain translation is
// pending, and a shader that can have no variant because it reads no float constants.
TEST_F(ShaderCacheDevice, MotionVariantFollowsTheCompiledTranslation) {
    const std::vector<std::uint32_t> guest = PositionShader(4);
    {
        // The fixture module reads its float constants as the translator lays them out.
        ShaderCache cache;
        UseFixture(cache, Behaviour::kWords, shader_pass_test::LoadFixture("motion.vert", "1.5"));
        ASSERT_TRUE(cache.Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
        rex::graphics::SpirvShader* shader = cache.Get(0, guest.data(), guest.size(), 0x20);
        ASSERT_NE(shader, nullptr);
        bool pending = true;
        // Asking for the motion variant does not start the plain translation. It returns null
        // without `pending`, so a caller has to request the plain translation itself.
        EXPECT_EQ(cache.RequestMotionShader(*shader, 0, pending), nullptr);
        EXPECT_FALSE(pending) << "nothing requested before the plain translation";
        ASSERT_NE(Settle([&](bool& p) { return cache.RequestTranslation(*shader, 0, p); }, pending), nullptr)
            << RendererLog::Get().All();
        gfx::Shader* motion = Settle([&](bool& p) { return cache.RequestMotionShader(*shader, 0, p); }, pending);
        ASSERT_NE(motion, nullptr) << RendererLog::Get().All();
        EXPECT_FALSE(pending);
        // Hash 0x20 is printed in decimal as 32.
        EXPECT_EQ(motion->GetDesc().Name, "Motion VS 32 mod 0");
        // The extra constant buffer for the previous values is what shows that this is the motion
        // module and not the plain one under another name.
        bool named_previous = false;
        for (std::uint32_t i = 0; i < motion->GetResourceCount(); ++i) {
            named_previous |= motion->GetResourceDesc(i).Name == "XeFloatConstantsPrevious";
        }
        EXPECT_TRUE(named_previous);
        EXPECT_EQ(cache.RequestMotionShader(*shader, 0, pending), motion);
    }
    {
        Gate gate;
        ShaderCache cache;
        UseFixture(cache, Behaviour::kWait, TranslatedWords(guest), &gate);
        ASSERT_TRUE(cache.Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
        rex::graphics::SpirvShader* shader = cache.Get(0, guest.data(), guest.size(), 0x22);
        bool pending = false;
        cache.RequestTranslation(*shader, 0, pending);
        EXPECT_EQ(cache.RequestMotionShader(*shader, 0, pending), nullptr);
        EXPECT_FALSE(pending) << "the plain translation is still pending";
        // Gate::Wait has no timeout, so the gate must open before the cache leaves this scope, or
        // a worker blocked in it could never finish.
        gate.Open();
    }
    // The landed translator's module of a shader that reads no float constant.
    ShaderCache cache;
    ASSERT_TRUE(cache.Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
    // A negative constant makes PositionShader read registers 0 and 1 instead of float constants.
    const std::vector<std::uint32_t> reads_none = PositionShader(-1);
    rex::graphics::SpirvShader* plain = cache.Get(0, reads_none.data(), reads_none.size(), 0x21);
    ASSERT_NE(plain, nullptr);
    bool pending = false;
    ASSERT_NE(Settle([&](bool& p) { return cache.RequestTranslation(*plain, 0, p); }, pending), nullptr);
    // Unlike the early request above, this one does run a step. It settles to null because there
    // are no float constants to take previous values for.
    EXPECT_EQ(Settle([&](bool& p) { return cache.RequestMotionShader(*plain, 0, p); }, pending), nullptr);
    EXPECT_FALSE(pending);
    EXPECT_EQ(cache.RequestMotionShader(*plain, 0, pending), nullptr);
    EXPECT_FALSE(pending) << "no motion variant, for good";
    // One step for the translation and one for the motion attempt; the repeated motion request
    // added none. The check below shows that a missing variant is not logged as an error.
    EXPECT_EQ(cache.TakeStats().steps, 2u);
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "[devuvo_z_avezirod]"), 0) << RendererLog::Get().All();
}

TEST_F(ShaderCacheDevice, ReportedVersionChoosesTheSpirvVersion) {
    struct Case {
        std::uint32_t api;
        std::uint32_t version;
    };
    const std::vector<std::uint32_t> guest = PositionShader(4);
    // Vulkan packs the major version from bit 22 and the minor from bit 12, so the rows are 1.1,
    // which gives SPIR-V 1.3, and 1.0, which gives SPIR-V 1.0.
    for (const Case row : {Case{1u << 22 | 1u << 12, 0x10300}, {1u << 22, 0x10000}}) {
        ShaderCache cache;
        // Has to come before Initialize, which settles the host features. The device underneath is
        // still the same one.
        cache.override_api_version(row.api);
        ASSERT_TRUE(cache.Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
        EXPECT_EQ(cache.host_features().version_word, row.version);
        rex::graphics::SpirvShader* shader = cache.Get(0, guest.data(), guest.size(), 0x30);
        ASSERT_NE(shader, nullptr);
        bool pending = false;
        ASSERT_NE(Settle([&](bool& p) { return cache.RequestTranslation(*shader, 0, p); }, pending), nullptr)
            << RendererLog::Get().All();
        const std::vector<std::uint8_t>& binary = shader->FindOrAddTranslation(0).translated_binary();
        std::uint32_t version = 0;
        ASSERT_GE(binary.size(), 8u);
        // The version is the second word of a SPIR-V header, hence offset 4 and the size check
        // above. The binary is a byte vector, so the word is copied out rather than read through a
        // cast.
        std::memcpy(&version, binary.data() + 4, 4);
        EXPECT_EQ(version, row.version);
        // This shader does read float constants 4 and 0, so the refusal comes from the version and
        // not from a lack of constants.
        EXPECT_EQ(Settle([&](bool& p) { return cache.RequestMotionShader(*shader, 0, p); }, pending), nullptr);
        EXPECT_FALSE(pending) << "no motion variant below SPIR-V 1.4";
    }
}

TEST_F(ShaderCacheDevice, WithoutTheSignatureResourcesKeepTheirNames) {
    // A pixel fixture with one texture and one sampler in set 3, as the renaming by place expects.
    const std::vector<std::uint32_t> guest = PositionShader(1);
    struct Case {
        const char* key;
        std::vector<std::string> names;
    };
    const std::vector<std::uint32_t> words = TexturePixelWords();
    // With the key on, resources are named by stage and slot; with it off, they keep the names
    // from the fixture's GLSL.
    for (const Case& row : {Case{"true", {"xe_ps_t0", "xe_ps_s0"}}, Case{"false", {"xe_texture0_2d_u", "xe_sampler0_lll_a0"}}}) {
        // Set before the cache is created and destroyed after it, so the row's value holds for the
        // cache's whole life.
        ScopedKey key("devuvo_z_avezirod_resource_signature", row.key);
        ShaderCache cache;
        UseFixture(cache, Behaviour::kWords, words);
        ASSERT_TRUE(cache.Initialize(*d_->device, {1.0f, 1.0f}, true, 1));
        // The microcode only has to pass analysis as a pixel shader. The module that gets compiled
        // comes from `words`.
        rex::graphics::SpirvShader* shader = cache.Get(1, guest.data(), guest.size(), 0x40);
        ASSERT_NE(shader, nullptr);
        bool pending = false;
        gfx::Shader* host = Settle([&](bool& p) { return cache.RequestTranslation(*shader, 0, p); }, pending);
        ASSERT_NE(host, nullptr) << RendererLog::Get().All();
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < host->GetResourceCount(); ++i) {
            const gfx::ShaderResourceDesc& resource = host->GetResourceDesc(i);
            if (resource.Type == gfx::SHADER_RESOURCE_TYPE_TEXTURE_SRV || resource.Type == gfx::SHADER_RESOURCE_TYPE_SAMPLER)
                names.push_back(resource.Name);
        }
        // Compares order as well as content: the texture at binding 0 comes before the sampler at
        // binding 1.
        EXPECT_EQ(names, row.names) << row.key;
    }
}

TEST_F(ShaderCacheDevice, DestructionLeavesQueuedRequestsUndone) {
    Gate gate;
    auto cache = std::make_unique<ShaderCache>();
    UseFixture(*cache, Behaviour::kWait, TranslatedWords(PositionShader(1)), &gate);
    ASSERT_TRUE(cache->Initialize(*d_->device, {1.0f, 1.0f}, true, 2));
    const std::vector<std::uint32_t> guest = PositionShader(1);
    rex::graphics::SpirvShader* shader = cache->Get(0, guest.data(), guest.size(), 0x50);
    ASSERT_NE(shader, nullptr);
    bool pending = false;
    // Ten different modifications make ten separate requests. Two workers can hold two of them,
    // which leaves eight in the queue.
    for (std::uint64_t modification = 0; modification < 10; ++modification) {
        cache->RequestTranslation(*shader, modification, pending);
    }
    // Both workers must be inside a step before destruction starts, otherwise the count at the end
    // would not be fixed at two.
    gate.AwaitWaiting(2);
    // The gate opens from another thread because this one is about to block in the destructor. The
    // delay gives the destructor time to begin before the workers are released, so they find the
    // cache shutting down instead of taking more requests.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.Open();
    });
    const Clock::time_point start = Clock::now();
    cache.reset();
    opener.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // Once open, the gate still counts everyone who passes through, so a worker that took a third
    // request would raise this above two.
    EXPECT_EQ(gate.waiting, 2) << "each worker ran only the step it was in; eight requests stayed undone";
}

}  // namespace
}  // namespace devuvo_z_avezirod
