// Samplers of the texture bindings on lavapipe: the states they are made with, their sharing, the
// anisotropy an override gives on devices of several limits, and the stand-in for a refused state.
#include "renderer_device_fixture.h"
#include "targets_fixture.h"
#include "texture_bindings.h"
#include "texture_cache/fake_texture_cache.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace field = rex::graphics::texture_fetch_field;

// Linear filters everywhere but the mip filter (point), from the fetch constant.
constexpr std::uint32_t kOwnFilters = (3 << 5) | (3 << 7) | (3 << 9) | (7 << 11);

// The base page moves the texture without touching what a sampler is made from, so two calls that
// differ in it alone give different fetch constants of one sampler state.
rex::graphics::TextureFetchConstant Fetch(std::uint32_t mag, std::uint32_t min, std::uint32_t mip,
                                          std::uint32_t anisotropy = 0, std::uint32_t base_page = 0x10) {
    stagefire::test::FetchSpec spec;
    spec.base_page = base_page;
    spec.mip_page = 0x80;
    spec.max_level = 6;
    rex::graphics::TextureFetchConstant fetch = stagefire::test::MakeFetch(spec);
    fetch.Set(field::kMagFilter, mag);
    fetch.Set(field::kMinFilter, min);
    fetch.Set(field::kMipFilter, mip);
    fetch.Set(field::kAnisoFilter, anisotropy);
    return fetch;
}

struct Samplers : DeviceTest {
    // -1 leaves the guest's own anisotropy in force, so the fixture's samplers keep the filters
    // their fetch constants ask for. A test that wants an override sets a second flag over this
    // one.
    stagefire::test::ScopedFlag anisotropy{"anisotropic_override", "-1"};
    ResolvedTextures resolved;
    TextureBindings bindings;

    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(bindings.Initialize(d->device.get(), &resolved, nullptr));
    }
    // Returns the description held by the sampler itself. With a null sampler the expectation
    // fails and an empty description is returned instead, static so that the reference outlives
    // the call and the test can go on to its other checks.
    const gfx::SamplerDesc& For(const rex::graphics::TextureFetchConstant& fetch, std::uint32_t word = kOwnFilters,
                                float bias = 0.0f) {
        gfx::Sampler* sampler = bindings.SamplerFor(fetch, word, bias);
        EXPECT_NE(sampler, nullptr);
        static const gfx::SamplerDesc none;
        return sampler ? sampler->GetDesc() : none;
    }
};

TEST_F(Samplers, IdenticalStatesShareOneSampler) {
    gfx::Sampler* first = bindings.SamplerFor(Fetch(1, 1, 1, 0, 0x10), kOwnFilters, 0.0f);
    gfx::Sampler* other_address = bindings.SamplerFor(Fetch(1, 1, 1, 0, 0x20), kOwnFilters, 0.0f);
    gfx::Sampler* other_bias = bindings.SamplerFor(Fetch(1, 1, 1, 0, 0x10), kOwnFilters, 0.5f);
    // The shader's word naming the same filters the fetch constant has.
    gfx::Sampler* spelled_out = bindings.SamplerFor(Fetch(1, 1, 1, 0, 0x10), (1 << 5) | (1 << 7) | (1 << 9), 0.0f);
    // Checked before the comparisons, since null results would compare equal to each other and
    // pass as sharing.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(other_address, first);
    EXPECT_EQ(spelled_out, first);
    EXPECT_NE(other_bias, first);
    EXPECT_EQ(other_bias->GetDesc().MipLODBias, 0.5f);
    // Five requests come to two states: the three at bias 0 share one sampler, and the 0.5 bias,
    // being part of the state, has its own. The fifth, below, finds the first sampler again after
    // the other state was added.
    EXPECT_EQ(bindings.sampler_count(), 2u);
    EXPECT_EQ(bindings.SamplerFor(Fetch(1, 1, 1, 0, 0x10), kOwnFilters, 0.0f), first);
}

TEST_F(Samplers, FiltersAddressModesBorderAndLevels) {
    const gfx::SamplerDesc& linear = For(Fetch(1, 1, 1));
    EXPECT_EQ(linear.MagFilter, gfx::FILTER_TYPE_LINEAR);
    EXPECT_EQ(linear.MipFilter, gfx::FILTER_TYPE_LINEAR);
    // The fetch constant's highest level is 6, yet the sampler's upper limit stays at 1000: with a
    // mip filter of 0 or 1 the level range is not narrowed here to the texture's own.
    EXPECT_EQ(linear.MaxLOD, 1000.0f);
    EXPECT_EQ(linear.Name, "DevuvoZAvezirod sampler");
    const gfx::SamplerDesc& point = For(Fetch(1, 1, 1), 0);  // the shader asks for point filters
    EXPECT_EQ(point.MagFilter, gfx::FILTER_TYPE_POINT);
    EXPECT_EQ(point.MinFilter, gfx::FILTER_TYPE_POINT);

    // Indexed by the value of the clamp field. Several values share a host mode, so 1, 3, 5 and 7
    // all end as mirror.
    const gfx::TEXTURE_ADDRESS_MODE modes[8] = {
        gfx::TEXTURE_ADDRESS_WRAP,  gfx::TEXTURE_ADDRESS_MIRROR, gfx::TEXTURE_ADDRESS_CLAMP,
        gfx::TEXTURE_ADDRESS_MIRROR, gfx::TEXTURE_ADDRESS_CLAMP,  gfx::TEXTURE_ADDRESS_MIRROR,
        gfx::TEXTURE_ADDRESS_BORDER, gfx::TEXTURE_ADDRESS_MIRROR};
    // X counts up while Y counts down, so the two axes expect different modes at every step, such
    // as wrap and mirror at 0 or mirror and clamp at 3. Axes swapped by mistake would therefore
    // show.
    for (std::uint32_t clamp = 0; clamp < 8; ++clamp) {
        rex::graphics::TextureFetchConstant fetch = Fetch(1, 1, 1);
        fetch.Set(field::kClampX, clamp);
        fetch.Set(field::kClampY, 7 - clamp);
        const gfx::SamplerDesc& desc = For(fetch);
        EXPECT_EQ(desc.AddressU, modes[clamp]) << clamp;
        EXPECT_EQ(desc.AddressV, modes[7 - clamp]) << clamp;
    }
    struct Border {
        std::uint32_t field;
        gfx::BORDER_COLOR color;
    };
    for (const Border b : {Border{0, gfx::BORDER_COLOR_TRANSPARENT_BLACK}, Border{1, gfx::BORDER_COLOR_OPAQUE_WHITE},
                           Border{2, gfx::BORDER_COLOR_TRANSPARENT_BLACK}}) {
        rex::graphics::TextureFetchConstant fetch = Fetch(1, 1, 1);
        fetch.Set(field::kBorderColor, b.field);
        EXPECT_EQ(For(fetch).BorderColor, b.color) << b.field;
    }
    // Mip filter 2 holds sampling to one level. With a lowest level of 2 the range is 2 to 2.25,
    // and point mip filtering rounds anything in it to level 2.
    rex::graphics::TextureFetchConstant base_map = Fetch(1, 1, 2);
    base_map.Set(field::kMinMipLevel, 2);
    const gfx::SamplerDesc& levels = For(base_map);
    EXPECT_EQ(levels.MinLOD, 2.0f);
    EXPECT_EQ(levels.MaxLOD, 2.25f);
    EXPECT_EQ(levels.MipFilter, gfx::FILTER_TYPE_POINT);
}

TEST_F(Samplers, AnisotropyOfAnOverrideWithinWhatTheDeviceHas) {
    // Levels are powers of two counted from 1: level n stands for 2^(n-1) samples, so 4 is 8
    // samples and 5 is 16, while 0 is no anisotropy. The device maximum is given in samples, not
    // as a level.
    struct Case {
        std::int32_t override_level;
        std::uint32_t mag, min, mip, guest, min_level, max_level;
        float device_max;
        std::uint32_t level;
    };
    // The device limit cuts the guest's own level as well as a forced one: in the last row level 5
    // asks for 16 samples, the device has 8, and the answer is 4. Where an override does not
    // apply, because of a point filter, a base map or a single level, the guest's level is the
    // answer.
    const Case cases[] = {
        {4, 1, 1, 1, 0, 0, 6, 16.0f, 4},  // 8 samples
        {4, 1, 1, 0, 0, 0, 6, 4.0f, 3},   // 4 samples
        {4, 1, 1, 1, 0, 0, 6, 1.0f, 1},
        {4, 1, 1, 1, 0, 0, 6, 0.0f, 1},   // a device maximum below 1 counts as 1
        {4, 0, 1, 1, 2, 0, 6, 16.0f, 2},  // point magnification: the guest's own
        {4, 1, 1, 2, 0, 0, 6, 16.0f, 0},  // base map only
        {4, 1, 1, 1, 3, 2, 2, 16.0f, 3},  // a single level
        {0, 1, 1, 1, 5, 0, 6, 16.0f, 0},  // forced off
        {-1, 1, 1, 1, 5, 0, 6, 16.0f, 5},
        {6, 1, 1, 1, 6, 0, 6, 16.0f, 5},  // out of range: the guest's, at most 16 samples
        {-1, 1, 1, 1, 5, 0, 6, 8.0f, 4},
    };
    for (const Case& c : cases) {
        // The function takes the device maximum as an argument, which lets the table try limits
        // that the test device does not have.
        EXPECT_EQ(TextureBindings::AnisotropyLevel(c.override_level, c.mag, c.min, c.mip, c.guest, c.min_level,
                                                   c.max_level, c.device_max),
                  c.level)
            << c.override_level << " " << c.mag << c.min << c.mip << " guest " << c.guest << " device "
            << c.device_max;
    }
    // On lavapipe, with the key set.
    ASSERT_GE(d->device->GetAdapterInfo().MaxAnisotropy, 16.0f);
    // Set after the bindings were initialized and still expected to count, so the override has to
    // be read when a sampler is asked for, not once at the start.
    stagefire::test::ScopedFlag four{"anisotropic_override", "4"};
    const gfx::SamplerDesc& forced = For(Fetch(1, 1, 1));
    EXPECT_EQ(forced.MinFilter, gfx::FILTER_TYPE_ANISOTROPIC);
    EXPECT_EQ(forced.MaxAnisotropy, 8u);
    // The override is still 4 here, but with point filters the guest's level of 0 stands and the
    // sampler stays a plain point one.
    const gfx::SamplerDesc& point = For(Fetch(0, 0, 1, 0));
    EXPECT_EQ(point.MinFilter, gfx::FILTER_TYPE_POINT);
    EXPECT_EQ(point.MaxAnisotropy, 0u);
}

// Plays a device that cannot make the sampler: an empty reference is how a maker reports failure.
gfx::Ref<gfx::Sampler> Refuse(gfx::RenderDevice&, const gfx::SamplerDesc&) { return {}; }

TEST_F(Samplers, ARefusedStateGetsTheStandInForGood) {
    // Has to come before the first request, because a state that already has its sampler is found
    // again without the maker.
    bindings.set_sampler_maker(Refuse);
    gfx::Sampler* stand_in = bindings.SamplerFor(Fetch(1, 1, 1), kOwnFilters, 0.0f);
    ASSERT_NE(stand_in, nullptr);
    EXPECT_EQ(stand_in->GetDesc().Name, "DevuvoZAvezirod sampler");
    EXPECT_EQ(stand_in->GetDesc().MagFilter, gfx::FILTER_TYPE_POINT);
    EXPECT_EQ(stand_in->GetDesc().AddressU, gfx::TEXTURE_ADDRESS_CLAMP);
    // Other fetch constants of the same state miss the bucket but find the state.
    EXPECT_EQ(bindings.SamplerFor(Fetch(1, 1, 1, 0, 0x30), kOwnFilters, 0.0f), stand_in);
    // Still one error after two requests: the refusal is remembered with the state, so the second
    // one neither tries nor reports again.
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "could not create the sampler"), 1);
    EXPECT_EQ(bindings.SamplerFor(Fetch(0, 0, 0), kOwnFilters, 0.0f), stand_in);
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, "could not create the sampler"), 2);
    // Once the device makes samplers again, a new state gets its own.
    bindings.set_sampler_maker([](gfx::RenderDevice& device, const gfx::SamplerDesc& desc) {
        return device.CreateSampler(desc);
    });
    EXPECT_NE(bindings.SamplerFor(Fetch(1, 1, 0), kOwnFilters, 0.0f), stand_in);
    EXPECT_EQ(bindings.SamplerFor(Fetch(1, 1, 1), kOwnFilters, 0.0f), stand_in);
    RendererLog::Get().Clear();  // the errors were the point of this test
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
