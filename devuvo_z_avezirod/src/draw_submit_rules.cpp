// The submission's host viewport and scissor, float-constant packing and texture-size match.
#include "draw_submit_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace devuvo_z_avezirod {

// Turns guest draw state into host values and writes only to its results and to the buffers handed
// in. PlaceOnHost produces a scale and an offset, which HostViewportOf and HostScissorOf both
// apply, so the two agree on where the picture lies. FindTextureSizeConstant yields a
// ConstantReplacement that PackFloatConstants applies while copying; the guest's own constants
// stay unchanged, so the search has to run before the packing.
std::uint32_t LargestGuestViewport(std::uint32_t device_limit, float target_scale) {
    // A target scale below 1 counts as 1, so it never raises the result above the device limit. A
    // limit of 16384 at scale 3 gives floor(5461.33) = 5461.
    const double guest = std::floor(static_cast<double>(device_limit) / std::max(1.0, double{target_scale}));
    return static_cast<std::uint32_t>(std::clamp(guest, 1.0, 16384.0));
}

HostPlacement PlaceOnHost(const float target_scale[2], const std::uint32_t guest_size[2], bool fit_unequal_scale) {
    HostPlacement place;
    place.scale_x = target_scale[0];
    place.scale_y = target_scale[1];
    if (fit_unequal_scale && target_scale[0] != target_scale[1]) {
        const double smaller = std::min(place.scale_x, place.scale_y);
        // The offsets need the unequal scales, so they are computed before both are overwritten.
        // With scales 3 and 2 and a 1280x720 guest, smaller is 2, offset_x is (3 - 2) * 1280 / 2 =
        // 640 and offset_y is 0: a 2560-pixel picture centred in 3840.
        place.offset_x = (place.scale_x - smaller) * guest_size[0] / 2;
        place.offset_y = (place.scale_y - smaller) * guest_size[1] / 2;
        place.scale_x = place.scale_y = smaller;
    }
    return place;
}

DrawViewport HostViewportOf(const rex::graphics::draw_util::HostViewportParams& viewport, const HostPlacement& place) {
    DrawViewport host;
    host.x = static_cast<float>(viewport.x * place.scale_x + place.offset_x);
    host.y = static_cast<float>(viewport.y * place.scale_y + place.offset_y);
    host.width = static_cast<float>(viewport.width * place.scale_x);
    host.height = static_cast<float>(viewport.height * place.scale_y);
    host.min_depth = viewport.depth_min;
    host.max_depth = viewport.depth_max;
    return host;
}

DrawScissor HostScissorOf(const rex::graphics::draw_util::ScissorBox& scissor, const HostPlacement& place) {
    const auto edge = [](double guest, double scale, double offset) {
        // Floor after adding 0.5 sends halves upward on both sides of zero: 2.5 becomes 3 and -2.5
        // becomes -2.
        return static_cast<std::int32_t>(std::floor(guest * scale + offset + 0.5));
    };
    DrawScissor host;
    host.left = edge(scissor.left, place.scale_x, place.offset_x);
    host.top = edge(scissor.top, place.scale_y, place.offset_y);
    // The guest's far edge is scaled and rounded, not the width, so adjoining scissors still meet.
    // At scale 1.5, left 1 and width 1 give edges 2 and 3, and a neighbour starting at 2 also
    // starts at 3. The sum is made in double so it cannot overflow an integer.
    host.right = edge(static_cast<double>(scissor.left) + scissor.width, place.scale_x, place.offset_x);
    host.bottom = edge(static_cast<double>(scissor.top) + scissor.height, place.scale_y, place.offset_y);
    return host;
}

std::uint32_t PackFloatConstants(const std::uint32_t* constants, const std::array<std::uint64_t, 4>& bitmap,
                                 const ConstantReplacement& replacement, std::uint8_t* out,
                                 std::vector<std::uint8_t>* recorded, std::vector<std::uint8_t>* numbers) {
    constexpr std::uint32_t kConstantBytes = 16;
    std::uint32_t written = 0;
    for (std::uint32_t word = 0; word < 4; ++word) {
        std::uint64_t bits = bitmap[word];
        while (bits) {
            const std::uint32_t first = static_cast<std::uint32_t>(std::countr_zero(bits));
            // Length of the run of set bits starting at first: bits 0b1110110 give first 1 with
            // length 2, then first 4 with length 3.
            const std::uint32_t length = static_cast<std::uint32_t>(std::countr_one(bits >> first));
            // Shifting a 64-bit value by 64 is undefined, so a run that reaches the top bit ends
            // the word explicitly. A run crossing into the next word is handled as two, which
            // still land side by side in out.
            bits = length + first >= 64 ? 0 : bits & (~std::uint64_t{0} << (first + length));
            const std::uint32_t constant = 64 * word + first;
            std::uint8_t* destination = out + written;
            const std::uint32_t bytes = length * kConstantBytes;
            // Constant by constant: runs are short, and a fixed 16-byte copy beats a call with a length.
            const std::uint32_t* source = constants + 4 * constant;
            for (std::uint32_t n = 0; n < length; ++n) {
                std::memcpy(destination + n * kConstantBytes, source + 4 * n, kConstantBytes);
            }
            // One unsigned comparison covers both ends: a replacement below the run wraps to a
            // huge value, and so does the "none" value 0xFFFFFFFF. For a run of 4 from constant
            // 10, replacement 12 gives 2 and overwrites the bytes at offset 32.
            if (replacement.constant - constant < length) {
                std::memcpy(destination + (replacement.constant - constant) * kConstantBytes, replacement.value,
                            kConstantBytes);
            }
            // Recording follows the replacement, so the recorded bytes equal the uploaded ones.
            // Passing recorded requires numbers as well; constant numbers stop at 255 and fit a
            // byte.
            if (recorded) {
                recorded->insert(recorded->end(), destination, destination + bytes);
                for (std::uint32_t n = 0; n < length; ++n) numbers->push_back(static_cast<std::uint8_t>(constant + n));
            }
            written += bytes;
        }
    }
    return written;
}

bool HoldsTextureSize(const float value[4], std::uint32_t width, std::uint32_t height) {
    const float expected[4] = {float(width), float(height), 1.0f / float(width), 1.0f / float(height)};
    for (int i = 0; i < 4; ++i) {
        // The tolerance is relative because the reciprocals are tiny: 1280 allows about 0.0128,
        // 1/1280 only about 0.0000000078. Written as a negated <=, the test also rejects NaN.
        if (!(std::fabs(value[i] - expected[i]) <= expected[i] * 0.00001f)) return false;
    }
    return true;
}

TextureSizeMatch FindTextureSizeConstant(std::span<const TextureSizeConstant> entries, std::uint32_t stage,
                                         const rex::graphics::UcodeConstantUsage& usage,
                                         std::uint32_t used_texture_mask, const std::uint32_t* constants,
                                         ResolvedSizesAt sizes_at, void* context) {
    TextureSizeMatch match;
    for (const TextureSizeConstant& entry : entries) {
        const std::uint32_t constant = entry.float_constant;
        // These bounds keep the bitmap index within its four words and the mask shift below 32, so
        // they must precede the next two tests.
        if (entry.stage != stage || constant > 255 || entry.fetch_slot > 31) continue;
        if (!((usage.float_bitmap[constant >> 6] >> (constant & 63)) & 1)) continue;
        if (!((used_texture_mask >> entry.fetch_slot) & 1)) continue;
        TextureSizes sizes;
        if (!sizes_at(context, entry.fetch_slot, sizes)) continue;
        // With equal sizes the replacement would change nothing; a difference on one axis is
        // enough to go on.
        if (sizes.host_width == sizes.guest_width && sizes.host_height == sizes.guest_height) continue;
        float value[4];
        std::memcpy(value, constants + 4 * constant, sizeof(value));
        if (!HoldsTextureSize(value, sizes.guest_width, sizes.guest_height)) continue;
        // Points into the caller's entries, which must outlive the match.
        match.entry = &entry;
        match.sizes = sizes;
        match.replacement.constant = constant;
        match.replacement.value[0] = float(sizes.host_width);
        match.replacement.value[1] = float(sizes.host_height);
        match.replacement.value[2] = 1.0f / float(sizes.host_width);
        match.replacement.value[3] = 1.0f / float(sizes.host_height);
        // The first match wins, so the order of entries decides between several candidates.
        break;
    }
    return match;
}

}  // namespace devuvo_z_avezirod
