// The tables of texture loading agree with each other and with the formats they name: each row's load
// kind writes blocks of its host format's size, fallbacks exist exactly for the compressed rows, signed
// rows have typeless forms, and every embedded shader is a SPIR-V 1.0 compute module of 4 x 32 x 1.
#include <gtest/gtest.h>

#include <span>

#include "gfx/format_info.h"
#include "rex/graphics/texture_formats.h"
#include "texture_load_tables.h"

namespace devuvo_z_avezirod {
namespace {

using rex::graphics::GuestFormatInfo;

// Host bytes one guest block becomes: a host block of the copying and repacking kinds; the texels of
// the block for the decompressing kinds.
std::uint32_t HostBytesOfGuestBlock(const HostFormatEntry& entry, std::uint32_t format) {
    const TextureLoadShader* shader = TextureLoadShaderFor(entry.load_kind);
    const GuestFormatInfo& info = GuestFormatInfo::Get(format);
    if (IsDecompressingLoad(entry.load_kind)) return shader->host_bytes_per_block * info.block_width * info.block_height;
    return shader->host_bytes_per_block;
}

TEST(TextureLoadTables, EachRowsKindWritesWhatItsHostFormatHolds) {
    for (std::uint32_t format = 0; format < GuestFormatInfo::kFormatCount; ++format) {
        SCOPED_TRACE(GuestFormatInfo::Get(format).name);
        const HostFormatEntry& row = HostFormatRow(format);
        ASSERT_EQ(row.load_kind == TextureLoadKind::kNone, row.host_format == gfx::TEX_FORMAT_UNKNOWN);
        EXPECT_EQ(row.host_swizzle & ~0xFFFu, 0u);
        for (std::uint32_t c = 0; c < 4; ++c) EXPECT_LE((row.host_swizzle >> (3 * c)) & 7, 3u);
        const HostFormatEntry* fallback = DecompressedFallback(format);
        EXPECT_EQ(fallback != nullptr, row.bc != 0) << "a fallback for exactly the compressed rows";
        for (const HostFormatEntry* entry : {&row, fallback}) {
            if (entry == nullptr || entry->load_kind == TextureLoadKind::kNone) continue;
            ASSERT_NE(TextureLoadShaderFor(entry->load_kind), nullptr);
            const gfx::TextureFormatAttribs& host = gfx::GetTextureFormatAttribs(entry->host_format);
            const GuestFormatInfo& guest = GuestFormatInfo::Get(format);
            // Texels a guest block holds, as host blocks; a BC host block is the whole guest block.
            const std::uint32_t texels =
                entry->bc ? 1 : guest.block_width * guest.block_height / (host.BlockWidth * host.BlockHeight);
            EXPECT_EQ(HostBytesOfGuestBlock(*entry, format), texels * host.BytesPerBlock());
            if (entry->signed_format != gfx::TEX_FORMAT_UNKNOWN) {
                const gfx::TEXTURE_FORMAT typeless = TypelessFormat(entry->host_format);
                ASSERT_NE(typeless, gfx::TEX_FORMAT_UNKNOWN);
                EXPECT_TRUE(gfx::GetTextureFormatAttribs(typeless).IsTypeless);
                EXPECT_EQ(gfx::GetTextureFormatAttribs(entry->signed_format).BytesPerBlock(), host.BytesPerBlock());
            }
        }
        if (fallback != nullptr) {
            EXPECT_EQ(fallback->bc, 0u);
            EXPECT_EQ(fallback->signed_format, gfx::TEX_FORMAT_UNKNOWN);
            EXPECT_TRUE(IsDecompressingLoad(fallback->load_kind));
        }
    }
}

// The first instruction after the five-word header (its opcode word and operands) for which
// `match(opcode, instruction)` holds; empty when there is none.
template <typename Match>
std::span<const std::uint32_t> FindInstruction(std::span<const std::uint32_t> words, Match match) {
    for (std::size_t i = 5; i < words.size();) {
        const std::uint32_t count = words[i] >> 16, opcode = words[i] & 0xFFFF;
        if (count == 0 || i + count > words.size()) return {};
        if (match(opcode, words.subspan(i, count))) return words.subspan(i, count);
        i += count;
    }
    return {};
}

std::uint32_t FindExecutionModeLocalSize(std::span<const std::uint32_t> words, std::uint32_t size[3]) {
    const auto mode = FindInstruction(words, [](std::uint32_t opcode, std::span<const std::uint32_t> instruction) {
        return opcode == 16 && instruction.size() >= 6 && instruction[2] == 17;  // OpExecutionMode LocalSize
    });
    if (mode.empty()) return 0;
    for (int k = 0; k < 3; ++k) size[k] = mode[3 + k];
    return 1;
}

bool DeclaresCapability(std::span<const std::uint32_t> words, std::uint32_t capability) {
    return !FindInstruction(words, [&](std::uint32_t opcode, std::span<const std::uint32_t> instruction) {
                return opcode == 17 && instruction.size() == 2 && instruction[1] == capability;  // OpCapability
            }).empty();
}

TEST(TextureLoadTables, EveryShaderIsASpirv10ComputeModuleOfOneWorkGroupShape) {
    ASSERT_EQ(TextureLoadShaders().size(), 22u);
    TextureLoadKind previous = TextureLoadKind::k8bpb;
    for (const TextureLoadShader& shader : TextureLoadShaders()) {
        SCOPED_TRACE(shader.name);
        EXPECT_GE(shader.kind, previous) << "in kind order";
        previous = shader.kind;
        EXPECT_EQ(TextureLoadShaderFor(shader.kind), &shader);
        for (std::span<const std::uint32_t> words : {shader.words, shader.int64_words}) {
            ASSERT_GT(words.size(), 5u);
            EXPECT_EQ(words[0], 0x07230203u);
            EXPECT_EQ(words[1], 0x00010000u) << "SPIR-V 1.0";
            std::uint32_t size[3] = {};
            ASSERT_TRUE(FindExecutionModeLocalSize(words, size));
            EXPECT_EQ(size[0], 4u);
            EXPECT_EQ(size[1], 32u);
            EXPECT_EQ(size[2], 1u);
        }
        // Only the form for devices with 64-bit integers needs them.
        constexpr std::uint32_t kInt64 = 11;
        EXPECT_FALSE(DeclaresCapability(shader.words, kInt64));
        EXPECT_TRUE(DeclaresCapability(shader.int64_words, kInt64));
        EXPECT_EQ(shader.source_element_bytes, shader.kind == TextureLoadKind::k8bpb ? 8u : 16u);
        // Each invocation writes whole 16-byte destination elements per row.
        const std::uint32_t row_texels = IsDecompressingLoad(shader.kind) ? 4 : 1;
        EXPECT_EQ(shader.blocks_per_invocation * row_texels * shader.host_bytes_per_block % 16, 0u);
    }
    EXPECT_EQ(TextureLoadShaderFor(TextureLoadKind::kNone), nullptr);
    EXPECT_EQ(TextureLoadShaderFor(static_cast<TextureLoadKind>(6)), nullptr);
    const auto& names = TextureLoadResourceNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].name, "XeTextureLoadDest");
    EXPECT_EQ(names[1].set, 1u);
    EXPECT_EQ(names[2].kind, kSpirvResourcePushConstants);
}

}  // namespace
}  // namespace devuvo_z_avezirod
