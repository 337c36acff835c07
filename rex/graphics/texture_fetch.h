#pragma once
// A texture fetch constant of the console GPU: six register words per constant, and the decoding that
// the texture cache and the shader translator share. Every field's position is stated once, here.
#include <array>
#include <cstdint>
#include <string_view>

#include "rex/graphics/gpu_register_file.h"

namespace rex::graphics {

// A field of a fetch constant: `width` bits of word `word` from bit `shift` up.
struct TextureFetchField {
    std::uint32_t word;
    std::uint32_t shift;
    std::uint32_t width;
    bool is_signed = false;  // two's complement in its width

    constexpr std::uint32_t mask() const { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1) << shift; }
};

namespace texture_fetch_field {
// clang-format off
inline constexpr TextureFetchField kType{0, 0, 2};  // 2 texture, 0 "invalid", 1 and 3 not a texture
inline constexpr TextureFetchField kSignX{0, 2, 2};  // sign modes of the source components; 1 = signed
inline constexpr TextureFetchField kSignY{0, 4, 2};
inline constexpr TextureFetchField kSignZ{0, 6, 2};
inline constexpr TextureFetchField kSignW{0, 8, 2};
inline constexpr TextureFetchField kClampX{0, 10, 3};
inline constexpr TextureFetchField kClampY{0, 13, 3};
inline constexpr TextureFetchField kClampZ{0, 16, 3};
inline constexpr TextureFetchField kPitch{0, 22, 9};  // in units of 32 texels
inline constexpr TextureFetchField kTiled{0, 31, 1};
inline constexpr TextureFetchField kFormat{1, 0, 6};  // row of the format table
inline constexpr TextureFetchField kEndianness{1, 6, 2};
inline constexpr TextureFetchField kStacked{1, 10, 1};  // a 2D texture is an array
inline constexpr TextureFetchField kBaseAddressPage{1, 12, 17};  // address = page x 4096
// Word 2 is the size; its fields depend on the dimension (each holds the value minus 1).
inline constexpr TextureFetchField kSize1DWidth{2, 0, 24};
inline constexpr TextureFetchField kSize2DWidth{2, 0, 13};  // also cube
inline constexpr TextureFetchField kSize2DHeight{2, 13, 13};
inline constexpr TextureFetchField kSize2DStackDepth{2, 26, 6};  // array size of a stacked 2D texture
inline constexpr TextureFetchField kSize3DWidth{2, 0, 11};
inline constexpr TextureFetchField kSize3DHeight{2, 11, 11};
inline constexpr TextureFetchField kSize3DDepth{2, 22, 10};
inline constexpr TextureFetchField kSwizzle{3, 1, 12};  // 3 bits per output x, y, z, w; 4-7 a constant
inline constexpr TextureFetchField kExpAdjust{3, 13, 6, true};  // texels scaled by 2 to this power
inline constexpr TextureFetchField kMagFilter{3, 19, 2};
inline constexpr TextureFetchField kMinFilter{3, 21, 2};
inline constexpr TextureFetchField kMipFilter{3, 23, 2};
inline constexpr TextureFetchField kAnisoFilter{3, 25, 3};
inline constexpr TextureFetchField kVolMagFilter{4, 0, 1};
inline constexpr TextureFetchField kVolMinFilter{4, 1, 1};
inline constexpr TextureFetchField kMinMipLevel{4, 2, 4};
inline constexpr TextureFetchField kMaxMipLevel{4, 6, 4};
inline constexpr TextureFetchField kLodBias{4, 12, 10, true};  // in 1/32 units
inline constexpr TextureFetchField kBorderColor{5, 0, 2};
inline constexpr TextureFetchField kDimension{5, 9, 2};  // TextureDimension
inline constexpr TextureFetchField kPackedMips{5, 11, 1};  // the small levels share one packed tail
inline constexpr TextureFetchField kMipAddressPage{5, 12, 17};  // 0 = no mips
// clang-format on

// The fields that share their words; word 2's size fields overlap by design and are checked per
// dimension.
inline constexpr TextureFetchField kSharedWordFields[] = {
    kType,      kSignX,     kSignY,     kSignZ,        kSignW,        kClampX,      kClampY,
    kClampZ,    kPitch,     kTiled,     kFormat,       kEndianness,   kStacked,     kBaseAddressPage,
    kSwizzle,   kExpAdjust, kMagFilter, kMinFilter,    kMipFilter,    kAnisoFilter, kVolMagFilter,
    kVolMinFilter, kMinMipLevel, kMaxMipLevel, kLodBias, kBorderColor, kDimension, kPackedMips,
    kMipAddressPage,
};

template <std::size_t N>
constexpr bool FieldsAreDisjoint(const TextureFetchField (&fields)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].word > 5 || fields[i].width == 0 || fields[i].shift + fields[i].width > 32) return false;
        for (std::size_t j = i + 1; j < N; ++j) {
            if (fields[i].word == fields[j].word && (fields[i].mask() & fields[j].mask()) != 0) return false;
        }
    }
    return true;
}

inline constexpr TextureFetchField kSize2DFields[] = {kSize2DWidth, kSize2DHeight, kSize2DStackDepth};
inline constexpr TextureFetchField kSize3DFields[] = {kSize3DWidth, kSize3DHeight, kSize3DDepth};
static_assert(FieldsAreDisjoint(kSharedWordFields), "two fetch-constant fields overlap");
static_assert(FieldsAreDisjoint(kSize2DFields) && FieldsAreDisjoint(kSize3DFields), "size fields overlap");
static_assert((kSize2DStackDepth.mask() | kSize2DHeight.mask() | kSize2DWidth.mask()) == 0xFFFFFFFFu);
static_assert((kSize3DDepth.mask() | kSize3DHeight.mask() | kSize3DWidth.mask()) == 0xFFFFFFFFu);
// The translator reads the LOD bias and the exponent adjust from here: the bias must not cover the
// exponent adjust, or texels of a texture with a bias would be scaled by part of it.
static_assert(kLodBias.word == 4 && kLodBias.shift == 12 && kLodBias.width == 10 && kLodBias.is_signed);
static_assert(kExpAdjust.word == 3 && kExpAdjust.shift == 13 && kExpAdjust.width == 6 && kExpAdjust.is_signed);
static_assert(kSwizzle.shift + kSwizzle.width == kExpAdjust.shift && kExpAdjust.shift + kExpAdjust.width == kMagFilter.shift);

}  // namespace texture_fetch_field

enum class TextureDimension : std::uint32_t { k1D = 0, k2D = 1, k3D = 2, kCube = 3 };

// "1D", "2D", "3D" or "cube", as messages name them.
std::string_view TextureDimensionName(TextureDimension dimension);

struct TextureFetchConstant {
    static constexpr std::uint32_t kFirstRegister = 0x4800;  // SHADER_CONSTANT_FETCH_00_0
    static constexpr std::uint32_t kCount = 32;
    static constexpr std::uint32_t kWordCount = 6;

    std::array<std::uint32_t, kWordCount> words = {};

    // Fetch constant `index` (0-31) from registers 0x4800 + 6 x index on.
    static TextureFetchConstant FromRegisters(const GpuRegisterFile& registers, std::uint32_t index);

    constexpr std::uint32_t Get(TextureFetchField field) const {
        return (words[field.word] & field.mask()) >> field.shift;
    }
    // The field sign-extended (a field not marked signed reads the same as Get).
    constexpr std::int32_t GetSigned(TextureFetchField field) const {
        const std::uint32_t value = Get(field);
        if (!field.is_signed || field.width >= 32) return static_cast<std::int32_t>(value);
        const std::uint32_t sign = 1u << (field.width - 1);
        return static_cast<std::int32_t>(value ^ sign) - static_cast<std::int32_t>(sign);
    }
    constexpr void Set(TextureFetchField field, std::uint32_t value) {
        words[field.word] = (words[field.word] & ~field.mask()) | ((value << field.shift) & field.mask());
    }
    TextureDimension dimension() const { return static_cast<TextureDimension>(Get(texture_fetch_field::kDimension)); }
};

// The size and mip range as the texture cache keys them. Null outputs are skipped. Each size output
// holds the value minus 1; the levels are clamped to what the size allows, and a base or mip page
// that no fetched level uses is reported as 0.
void DecodeTextureFetchExtent(const TextureFetchConstant& fetch, std::uint32_t* width_minus_1,
                              std::uint32_t* height_minus_1, std::uint32_t* depth_or_array_size_minus_1,
                              std::uint32_t* base_page, std::uint32_t* mip_page, std::uint32_t* min_level,
                              std::uint32_t* max_level);

// The 2-bit sign mode of each output component x, y, z, w at bits 2i to 2i + 1, after the swizzle;
// constant components count as signed only where every fetched component is.
std::uint8_t SwizzledSignModes(const TextureFetchConstant& fetch);

// The clamp modes of the coordinates the dimension has; the others (and every one of a cube) stay 2.
void ClampModesForDimension(const TextureFetchConstant& fetch, std::uint32_t& clamp_x, std::uint32_t& clamp_y,
                            std::uint32_t& clamp_z);

}  // namespace rex::graphics
