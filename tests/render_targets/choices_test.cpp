// Texture bindings over real guest textures and resolved textures: which view each fetch constant
// gets, the swizzles and the caches that keep those answers.
#include <cstring>

#include "guest_textures/guest_textures_fixture.h"
#include "texture_bindings.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace field = rex::graphics::texture_fetch_field;
// Puts resolved textures and guest textures at chosen guest addresses, builds fetch constants that
// name those addresses, and asks the bindings which view, swizzle and sampler each constant gets.
// A current resolve at the address is preferred, then the guest texture bound to the slot, then a
// placeholder. The tests tell these apart by the view returned and by the running counts for each
// kind of choice. The bindings work on the fixture's resolved and guest textures, so a resolve, a
// store or a new binding made by a test shows in the next lookup.
constexpr std::uint32_t k2D = 1, k3D = 2, kCube = 3;

// The bindings stand beside the fixture's two texture stores and are new for each test, so the
// choice counts start from 0.
struct Choices : GuestTexturesTest {
    TextureBindings bindings;

    // The resolved textures get their device and guest memory first, because the bindings are then
    // initialised with a pointer to them and look into them at each lookup.
    void SetUp() override {
        GuestTexturesTest::SetUp();
        resolved.device = d->device.get();
        resolved.AttachGuestMemory(guest.get());
        ASSERT_TRUE(bindings.Initialize(d->device.get(), &resolved, textures.get()));
    }
    // Creating a texture does not make it a written one, so the helper reports the write as a
    // finished resolve would. The length is four bytes a texel whatever the format: 4096 for the
    // default size of 32. A format that cannot be resolved to gives null and reports nothing.
    ResolvedTexture* Resolve(std::uint32_t address, std::uint32_t format, std::uint32_t size = 32) {
        ResolvedTexture* texture = resolved.GetOrCreate(address, format, size, size, 1, false, false, false);
        if (texture) resolved.NoteWritten(*texture, size * size * 4);
        return texture;
    }
    // Reads the texture behind the view back to the CPU and returns its first four bytes as one
    // word; a shorter readback gives 0.
    std::uint32_t Texel(gfx::TextureView* view) {
        const std::vector<std::uint8_t> bytes = gfx::test::ReadTexture(*d, *view->GetTexture());
        std::uint32_t texel = 0;
        if (bytes.size() >= 4) std::memcpy(&texel, bytes.data(), 4);
        return texel;
    }
};

TEST_F(Choices, AResolveServesItsAddressUntilTheGameWritesThere) {
    Fill(0x10000, 0x1000, 1);
    ResolvedTexture* resolve = Resolve(0x10000, 6);
    ASSERT_NE(resolve, nullptr);
    // The last argument is a page number, not an address: 0x10 stands for 0x10000, where the
    // resolve lies.
    const FetchSpec spec = Spec(6, 32, 32, 0x10);
    // The guest texture is bound at the same address before the first lookup, so the resolve is
    // chosen over a real rival and not for want of one.
    Bind(0, spec);
    const rex::graphics::TextureFetchConstant fetch = stagefire::test::MakeFetch(spec);
    EXPECT_EQ(bindings.TextureFor(0, fetch, k2D, false), resolve->shader_view);
    EXPECT_EQ(bindings.choice_counts[TextureBindings::kResolved], 1u);
    EXPECT_TRUE(bindings.IsScaledResolved(0, fetch));
    EXPECT_EQ(bindings.ResolvedTextureFor(fetch), resolve);

    // Eight bytes into the resolve is enough to end it; from here the bytes in guest memory are
    // the newer ones.
    Store(0x10008, 0x11);
    textures->UpdateTextures(1);
    ASSERT_NE(Bound(0), nullptr);
    for (int draw = 1; draw <= 3; ++draw) {
        EXPECT_EQ(bindings.TextureFor(0, fetch, k2D, false), Bound(0)->default_view());
        // Each lookup that falls back to guest memory counts as a stale read, so three draws count
        // 1, 2, 3, while the log line further down appears once.
        EXPECT_EQ(resolved.stale_reads, static_cast<std::uint32_t>(draw));
    }
    EXPECT_EQ(bindings.choice_counts[TextureBindings::kGuest], 3u);
    EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, "a draw reads guest memory at 0x10000"), 1);
    EXPECT_FALSE(bindings.IsScaledResolved(0, fetch));
    EXPECT_EQ(bindings.ResolvedTextureFor(fetch), nullptr);
}

TEST_F(Choices, PlaceholdersStandInForWhatIsMissingOrDoesNotSuit) {
    // This 2D resolve gives the 3D case something to refuse: without it the placeholder would
    // prove nothing about the dimension.
    ASSERT_NE(Resolve(0x30000, 6), nullptr);
    Fill(0x20000, 0x1000, 2);
    Bind(2, Spec(6, 32, 32, 0x20));
    ASSERT_NE(Bound(2), nullptr);
    struct Case {
        const char* what;
        std::uint32_t index;
        rex::graphics::TextureFetchConstant fetch;
        std::uint32_t dimension;
        std::uint8_t kind;
        std::uint32_t texel;
    };
    const Case cases[] = {
        {"unbound", 5, {}, k2D, TextureBindings::kPlaceholder, 0xFFFFFFFF},
        // A 3D fetch at a resolve never takes it.
        {"3D at a resolve", 6, stagefire::test::MakeFetch(Spec(6, TextureDimension::k3D, 32, 32, 1, 0x30)), k3D,
         TextureBindings::kPlaceholder, 0xFFFFFFFF},
        {"cube over a 2D texture", 2, stagefire::test::MakeFetch(Spec(6, 32, 32, 0x20)), kCube,
         TextureBindings::kDimensionMismatch, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t counts[4];
        // The counts run on through the whole test, so each case compares with a copy taken just
        // before its own lookup.
        std::memcpy(counts, bindings.choice_counts, sizeof(counts));
        gfx::TextureView* view = bindings.TextureFor(c.index, c.fetch, c.dimension, false);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(bindings.choice_counts[c.kind], counts[c.kind] + 1);
        const gfx::TextureDesc& desc = view->GetTexture()->GetDesc();
        // The placeholder has the dimension the caller asked for, not that of the texture it
        // replaces: a cube request over a 2D texture gets a cube, and a 2D request gets a 2D
        // array.
        EXPECT_EQ(desc.Type, c.dimension == k3D     ? gfx::RESOURCE_DIM_TEX_3D
                             : c.dimension == kCube ? gfx::RESOURCE_DIM_TEX_CUBE
                                                    : gfx::RESOURCE_DIM_TEX_2D_ARRAY);
        EXPECT_EQ(Texel(view), c.texel);
    }
    std::uint32_t swizzle = 0;
    std::uint8_t signs = 0xFF;
    bindings.SwizzleFor(5, {}, swizzle, signs);
    // 0x924 is 100 100 100 100 in groups of three bits: selector 4, the constant 0, for all four
    // outputs. The signs start at 0xFF so that the 0 shows they were written.
    EXPECT_EQ(swizzle, 0x924u);
    EXPECT_EQ(signs, 0);
}

TEST_F(Choices, DepthWordsSampledAsK8888ComeFromThePackedCompanion) {
    ResolvedTexture* depth = Resolve(0x40000, 22);
    ASSERT_NE(depth, nullptr);
    const rex::graphics::TextureFetchConstant fetch = stagefire::test::MakeFetch(Spec(6, 32, 32, 0x40));
    // The resolve is current, but its packed companion has not been filled yet. The lookup answers
    // with a placeholder of zeros and sets the texture's flag that asks for the companion.
    gfx::TextureView* placeholder = bindings.TextureFor(1, fetch, k2D, false);
    EXPECT_EQ(bindings.choice_counts[TextureBindings::kPlaceholder], 1u);
    EXPECT_EQ(placeholder->GetTexture()->GetDesc().Name, "DevuvoZAvezirod placeholder packed");
    EXPECT_EQ(Texel(placeholder), 0u);
    EXPECT_TRUE(depth->wanted_packed);
    EXPECT_EQ(bindings.last_packed_resolve_address, 0u);
    EXPECT_TRUE(bindings.IsPackedDepth(1, fetch));
    // Linear filters asked for by the shader: the words are still sampled as they are.
    const std::uint32_t linear = 1 | (1 << 5) | (1 << 7) | (1 << 9);
    gfx::Sampler* sampler = bindings.SamplerFor(fetch, linear, 0.0f);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->GetDesc().MagFilter, gfx::FILTER_TYPE_POINT);
    EXPECT_EQ(sampler->GetDesc().MinFilter, gfx::FILTER_TYPE_POINT);

    // The draw path fills the companion at the next resolve.
    ASSERT_NE(depth->PackedSliceView(d->device.get(), 0), nullptr);
    depth->packed_written = true;
    resolved.NoteWritten(*depth, 32 * 32 * 4);
    // The slot and the fetch constant are those that got the placeholder before, so this also
    // shows that the earlier choice was not kept past the resolve.
    EXPECT_EQ(bindings.TextureFor(1, fetch, k2D, false), depth->packed_shader_view);
    EXPECT_EQ(bindings.choice_counts[TextureBindings::kResolved], 1u);
    EXPECT_EQ(bindings.last_packed_resolve_address, 0x40000u);
    std::uint32_t swizzle = 0;
    std::uint8_t signs = 0;
    bindings.SwizzleFor(1, fetch, swizzle, signs);
    // 1672 is 0x688, or 011 010 001 000: x, y, z and w each read their own component, since the
    // companion holds all four bytes of the word.
    EXPECT_EQ(swizzle, 1672u);
}

TEST_F(Choices, ChoicesAreKeptWhileTheFetchConstantAndGenerationsStay) {
    ResolvedTexture* depth = Resolve(0x40000, 22);
    ASSERT_NE(depth, nullptr);
    rex::graphics::TextureFetchConstant fetch = stagefire::test::MakeFetch(Spec(6, 32, 32, 0x40));
    // A new choice sets the texture's wanted-packed flag; a kept one does not touch it.
    const auto chosen_again = [&] {
        // Clearing the flag first makes it a probe: it comes back only if the lookup goes through
        // the choice again.
        depth->wanted_packed = false;
        bindings.TextureFor(1, fetch, k2D, false);
        return depth->wanted_packed;
    };
    EXPECT_TRUE(chosen_again());
    EXPECT_FALSE(chosen_again());
    // The kept constant is compared with all its bits, so even one without influence on the result
    // leads to a new choice.
    fetch.words[3] ^= 1u << 28;  // a bit no field reads
    EXPECT_TRUE(chosen_again());
    EXPECT_FALSE(chosen_again());
    ASSERT_NE(Resolve(0x80000, 6), nullptr);  // the resolved textures' generation
    EXPECT_TRUE(chosen_again());
    Bind(7, Spec(6, 32, 32, 0x90));  // the guest textures' generation
    EXPECT_TRUE(chosen_again());
    EXPECT_FALSE(chosen_again());
    // Signed and unsigned requests are kept apart.
    depth->wanted_packed = false;
    // The lookup before this one kept an unsigned choice for the same slot and constant; a signed
    // request must not be answered from it.
    bindings.TextureFor(1, fetch, k2D, true);
    EXPECT_TRUE(depth->wanted_packed);
}

TEST_F(Choices, SwizzlesOfResolvedFormatsAndOfGuestBindings) {
    struct Case {
        std::uint32_t format;
        std::uint32_t guest_swizzle;
        std::uint32_t host_swizzle;
    };
    // Selectors: 3 bits per output x, y, z, w; 0-3 a component, 4 and 5 the constants 0 and 1.
    const Case cases[] = {
        {10, 0x688, 584}, {25, 0x688, 584}, {37, 0x688, 584},  // RG: red, green, green, green
        {2, 0x688, 0},    {24, 0x688, 0},   {36, 0x688, 0},    // R: red in all four
        {6, 0x688, 1672}, {7, 0x688, 1672},                    // the identity
        {10, 0x008, 0x008},  // (x, y, x, x) over RG reads red, green, red, red
        {2, 0x008, 0},
        {2, 0xB01, 0xB00},   // (y, x, 0, 1): constants stay constants
        {6, 0xB01, 0xB01},
    };
    std::uint32_t page = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << std::hex << c.guest_swizzle);
        ASSERT_NE(Resolve(page << 12, c.format), nullptr);
        FetchSpec spec = Spec(c.format, 32, 32, page);
        spec.swizzle = c.guest_swizzle;
        std::uint32_t swizzle = 0;
        std::uint8_t signs = 0xFF;
        bindings.SwizzleFor(3, stagefire::test::MakeFetch(spec), swizzle, signs);
        EXPECT_EQ(swizzle, c.host_swizzle);
        EXPECT_EQ(signs, 0);
        // Each case has an address of its own, 0x100000, 0x110000 and so on, so the lookup cannot
        // find a resolve of another case's format.
        page += 0x10;
    }
    // A guest texture: its binding's swizzle and signs.
    Fill(0x20000, 0x1000, 5);
    FetchSpec spec = Spec(6, 32, 32, 0x20);
    spec.signs = 0b01010101;  // every component signed
    spec.swizzle = 0x0C1;
    Bind(4, spec);
    ASSERT_NE(Bound(4), nullptr);
    std::uint32_t swizzle = 0;
    std::uint8_t signs = 0;
    bindings.SwizzleFor(4, stagefire::test::MakeFetch(spec), swizzle, signs);
    EXPECT_EQ(swizzle, textures->binding(4).host_swizzle);
    EXPECT_EQ(signs, textures->binding(4).swizzled_signs);
    // Without this the comparison above would also hold if both sides were 0.
    EXPECT_NE(signs, 0);
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
