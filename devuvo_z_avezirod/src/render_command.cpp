/*
 * Copies the description of a surface out of guest memory, using the profile's layout to find each
 * field. Width and height share one packed word, which is loaded once and then split by shift and
 * bit count.
 */
#include "render_command.h"

#include "guest_read.h"

namespace devuvo_z_avezirod {
namespace {

// The sign is tested before the load, so a negative offset never touches guest memory.
std::uint32_t FieldOf(std::uint8_t* base, std::uint32_t object, std::int32_t offset) {
    return offset < 0 ? 0 : LoadGuestU32(base, object + static_cast<std::uint32_t>(offset));
}

// A size field of `bits` bits at `shift`, stored as the size minus one.
std::uint32_t SizeOf(std::uint32_t word, std::uint8_t shift, std::uint8_t bits) {
    const std::uint64_t mask = bits >= 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << bits) - 1;
    // Shifting a 32-bit word by 32 or more is undefined, so such a shift counts as field 0. The
    // stored value is one less than the size: 1279 gives 1280, and 0 gives 1.
    const std::uint64_t field = shift < 32 ? (word >> shift) & mask : 0;
    return static_cast<std::uint32_t>(field + 1);
}

}  // namespace

GuestSurface ReadGuestSurface(std::uint8_t* base, std::uint32_t surface, bool is_depth, const ObjectLayout& layout) {
    if (surface == 0) return {};
    const std::uint32_t size = FieldOf(base, surface, layout.surface_size);
    return {surface,
            FieldOf(base, surface, layout.surface_info),
            FieldOf(base, surface, layout.surface_color_depth_info),
            SizeOf(size, layout.width_shift, layout.width_bits),
            SizeOf(size, layout.height_shift, layout.height_bits),
            static_cast<std::uint8_t>(is_depth ? 1 : 0)};
}

}  // namespace devuvo_z_avezirod
