/*
 * Works out how a guest draw's primitives and indices are given to the host. A draw is first
 * classified into a host primitive type and vertex shader type; its indices then come from the
 * guest's buffer, a built-in buffer, a converted copy or nowhere. Primitive types the host lacks
 * are rewritten as lists or strips, or expanded in the vertex shader. Initialisation must come
 * before processing, since it fixes the conversion flags and built-in buffer offsets. Converted
 * copies go through a cache: a lookup that misses must be finished with a commit on success and
 * failure alike, and only a success is marked for storing.
 */
#include "rex/graphics/primitive_processor.h"

#include <cstring>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/gpu_log.h"
#include "rex/graphics/primitive_processor_blocks.h"

namespace rex::graphics {
namespace {

using index_blocks::Swap32;

// One past the last physical byte, so a buffer may end exactly here.
constexpr std::uint32_t kPhysicalEnd = 0x20000000;
// Types whose strips and fans a reset index can cut (3, 5, 6, 12, 14, 15).
constexpr std::uint32_t kResetTypeMask = 0xD068;
// The 24 bits of an index, in guest byte order, for each endian mode.
constexpr std::uint32_t kMask24InGuestOrder[4] = {0x00FFFFFF, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};

// A fan of n vertices has n - 2 triangles: 5 vertices give 9 indices. Below 3 the subtraction
// would wrap around, hence the test.
std::uint32_t FanIndexCount(std::uint32_t n) { return n >= 3 ? 3 * n - 6 : 0; }
// The extra index returns to the first vertex. A single vertex makes no line.
std::uint32_t LoopIndexCount(std::uint32_t n) { return n >= 2 ? n + 1 : 0; }
// Two triangles per complete quad. Leftover vertices are dropped: 7 vertices give 6 indices.
std::uint32_t QuadIndexCount(std::uint32_t n) { return n / 4 * 6; }

// Must agree exactly with what ConvertSegment writes, because the output space is sized from these
// counts. Any type other than a fan or a line loop is treated as a quad list, so it may be called
// only for types that are converted.
std::uint32_t ConvertedCount(std::uint32_t guest_type, std::uint32_t n) {
    switch (guest_type) {
        case PrimitiveProcessor::kTriangleFan: return FanIndexCount(n);
        case PrimitiveProcessor::kLineLoop: return LoopIndexCount(n);
        default: return QuadIndexCount(n);
    }
}

// Writes one segment converted to the host type; `T` is the output index type.
template <typename T, typename Read>
T* ConvertSegment(std::uint32_t guest_type, std::uint32_t first, std::uint32_t n, const Read& read, T* out) {
    // `read` supplies the index at a position of the source, swapped and masked if the caller
    // wants that. The returned pointer is just past the last index written, which lets the caller
    // append the next segment.
    switch (guest_type) {
        case PrimitiveProcessor::kTriangleFan:
            // The shared first vertex goes last: indices 0 1 2 3 become 1 2 0, 2 3 0. Rotating a
            // triangle's vertices does not change its winding.
            for (std::uint32_t k = 2; k < n; ++k) {
                *out++ = read(first + k - 1);
                *out++ = read(first + k);
                *out++ = read(first);
            }
            break;
        case PrimitiveProcessor::kLineLoop:
            // Without this a single vertex would be written twice, although LoopIndexCount
            // reserved no space for it.
            if (n < 2) break;
            for (std::uint32_t k = 0; k < n; ++k) *out++ = read(first + k);
            *out++ = read(first);
            break;
        default:
            // Splits each quad along the diagonal from its first to its third corner. The bound is
            // written as q + 4 <= n because n - 4 would wrap around for fewer than 4 vertices.
            for (std::uint32_t q = 0; q + 4 <= n; q += 4) {
                const T a = read(first + q), b = read(first + q + 1), c = read(first + q + 2), d = read(first + q + 3);
                *out++ = a, *out++ = b, *out++ = c;
                *out++ = a, *out++ = c, *out++ = d;
            }
            break;
    }
    return out;
}

}  // namespace

// The index-buffer draw being processed.
struct PrimitiveProcessor::IndexDraw {
    // The fields up to `source` are inputs that Process fills in once; the conversion steps change
    // only `outcome`.
    std::uint32_t guest_type;
    std::uint32_t host_vertex_shader_type;
    std::uint32_t count;
    std::uint32_t address;
    std::uint32_t size;
    std::uint32_t endian;
    // The bits of an unswapped index that take part in the comparison with reset_value: 24 bits of
    // a 32-bit index, all 16 of a 16-bit one.
    std::uint32_t mask;
    std::uint32_t reset_value;  // in guest byte order
    bool index_32bit;
    bool reset;
    // Points into guest memory and is not owned. Indices read through it are still in guest byte
    // order.
    const std::uint8_t* source;
    // Left as it was by a step that fails, and copied into the result by Process after success.
    Outcome outcome;
};

PrimitiveProcessor::PrimitiveProcessor(const GpuRegisterFile& registers, memory::Memory& memory,
                                       SharedMemory& shared_memory)
    : registers_(registers), memory_(memory), shared_memory_(shared_memory) {}

PrimitiveProcessor::~PrimitiveProcessor() { ReleaseCommon(); }

// The boolean parameters tell what the host can draw itself; what it cannot draw, or what a
// setting forces, is converted. The built-in index data is laid out in one buffer with the 32-bit
// strips at offset 0 and the 16-bit lists behind them, so every part is aligned for its index
// type. Returns true without a buffer if nothing needs one.
bool PrimitiveProcessor::InitializeCommon(bool full_32bit_indices, bool triangle_fans, bool line_loops,
                                          bool quad_lists, bool point_sprites, bool rectangle_lists) {
    full_32bit_indices_ = full_32bit_indices;
    convert_triangle_fans_ = !triangle_fans || CvarForceConvertTriangleFansToLists();
    convert_line_loops_ = !line_loops || CvarForceConvertLineLoopsToStrips();
    convert_quad_lists_ = !quad_lists || CvarForceConvertQuadListsToTriangleLists();
    expand_point_sprites_ = !point_sprites;
    expand_rectangle_lists_ = !rectangle_lists;

    std::uint64_t size = 0;
    std::uint32_t sprites = 0;
    if (expand_point_sprites_ || expand_rectangle_lists_) {
        // Both kinds of expansion read the same strips, so they share one region, sized for points
        // whenever points are expanded.
        sprites = expand_point_sprites_ ? kPointSprites : kRectangleSprites;
        builtin_expansion_offset_ = 0;
        // Four corners per sprite and a restart index between neighbours: 2 sprites take 9
        // indices, or 36 bytes.
        size = (std::uint64_t{5} * sprites - 1) * sizeof(std::uint32_t);
    }
    if (convert_triangle_fans_) {
        builtin_fan_offset_ = static_cast<std::int64_t>(size);
        size += std::uint64_t{kFanTriangles} * 3 * sizeof(std::uint16_t);
    }
    if (convert_quad_lists_) {
        builtin_quad_offset_ = static_cast<std::int64_t>(size);
        size += std::uint64_t{kQuads} * 6 * sizeof(std::uint16_t);
    }
    if (size == 0) return true;
    // The fill callback captures copies of the offsets and not the object, so it depends on no
    // member that may change later.
    const std::int64_t expansion = builtin_expansion_offset_, fan = builtin_fan_offset_,
                       quad = builtin_quad_offset_;
    const BuiltinFill fill = [expansion, sprites, fan, quad](void* contents) {
        FillBuiltin(contents, expansion, sprites, fan, quad);
    };
    // On failure everything set up so far is released before the caller is told.
    if (!CreateBuiltinIndexBuffer(size, fill)) {
        ReleaseCommon();
        return false;
    }
    return true;
}

// Writes the index data into memory supplied by the creator of the buffer. A negative offset marks
// a part that is not needed. The offsets and counts must be those used to compute the size in
// InitializeCommon, as nothing here checks the space.
void PrimitiveProcessor::FillBuiltin(void* contents, std::int64_t expansion_offset, std::uint32_t sprites,
                                     std::int64_t fan_offset, std::int64_t quad_offset) {
    auto* bytes = static_cast<std::uint8_t*>(contents);
    if (expansion_offset >= 0) {
        auto* out = reinterpret_cast<std::uint32_t*>(bytes + expansion_offset);
        for (std::uint32_t i = 0; i < sprites; ++i) {
            // The restart index comes before each sprite except the first, so none trails: 0 1 2
            // 3, restart, 4 5 6 7. A draw of fewer sprites can use the start of the same data.
            if (i != 0) *out++ = 0xFFFFFFFFu;
            for (std::uint32_t corner = 0; corner < 4; ++corner) *out++ = 4 * i + corner;
        }
    }
    if (fan_offset >= 0) {
        auto* out = reinterpret_cast<std::uint16_t*>(bytes + fan_offset);
        // Same vertex order as in ConvertSegment: 1 2 0, 2 3 0, and so on. The list for a short
        // fan is the beginning of the list for a longer one, so one buffer serves fans of
        // different lengths.
        for (std::uint32_t k = 0; k < kFanTriangles; ++k) {
            *out++ = static_cast<std::uint16_t>(k + 1);
            *out++ = static_cast<std::uint16_t>(k + 2);
            *out++ = 0;
        }
    }
    if (quad_offset >= 0) {
        auto* out = reinterpret_cast<std::uint16_t*>(bytes + quad_offset);
        for (std::uint32_t q = 0; q < kQuads; ++q) {
            const auto base = static_cast<std::uint16_t>(4 * q);
            // Quad 1 becomes 4 5 6, 4 6 7, the same split as in ConvertSegment.
            for (std::uint16_t corner : {0, 1, 2, 0, 2, 3}) *out++ = static_cast<std::uint16_t>(base + corner);
        }
    }
}

// Works on a local copy and assigns `result` only at the end, so a false return leaves the
// caller's value untouched. The steps build on each other: the host type decides whether indices
// are converted, and the corrected count and endian mode go into the size, the reset value and the
// cache key.
bool PrimitiveProcessor::Process(ProcessedPrimitives& result) {
    const std::uint32_t initiator = registers_[kRegDrawInitiator];
    const std::uint32_t guest_type = initiator & 0x3F;
    const std::uint32_t source_select = (initiator >> 6) & 3;
    const bool tessellation_bits = ((initiator >> 8) & 3) != 0;
    const bool index_32bit = ((initiator >> 11) & 1) != 0;
    // A 16-bit field, so the count is at most 65535 and none of the index sizes or converted
    // counts below can overflow 32 bits.
    std::uint32_t count = initiator >> 16;
    const std::uint32_t tessellation_mode = registers_[kRegHosCntl] & 3;

    ProcessedPrimitives out{};
    out.guest_primitive_type = guest_type;
    out.tessellation_mode = tessellation_mode;

    // 1. Classification.
    bool tessellated = false;
    // Both conditions are needed: the output path must select tessellation, and the draw must
    // either use a type from 16 up or set the tessellation bits.
    if ((registers_[kRegOutputPathCntl] & 3) == 1 && (guest_type >= 16 || tessellation_bits)) {
        // Triangle and quad lists are accepted in modes 0 and 1 only; the patch types are accepted
        // in every mode.
        const bool list_mode = tessellation_mode <= 1;
        if (guest_type == kTriangleList && list_mode) {
            out.host_vertex_shader_type = kVsTriangleListTessellation;
        } else if (guest_type == kQuadList && list_mode) {
            out.host_vertex_shader_type = kVsQuadListTessellation;
        } else if (guest_type == kTrianglePatch) {
            out.host_vertex_shader_type = kVsTrianglePatchTessellation;
        } else if (guest_type == kQuadPatch) {
            out.host_vertex_shader_type = kVsQuadPatchTessellation;
        } else {
            GpuLogError(
                "Primitive processor: Unsupported tessellation mode {} for primitive type {}. Report the game to "
                "Kestrel developers!",
                tessellation_mode, guest_type);
            return false;
        }
        // Tessellated draws keep the guest's type. As conversion below is triggered by a host type
        // that differs from the guest's, they are never rewritten as other primitives.
        out.host_primitive_type = guest_type;
        tessellated = true;
    } else {
        out.host_vertex_shader_type = kVsOrdinary;
        // From here on, a host type unlike the guest's means that the indices have to be converted
        // or expanded.
        switch (guest_type) {
            case kPointList:
                out.host_primitive_type = expand_point_sprites_ ? kTriangleStrip : kPointList;
                if (expand_point_sprites_) out.host_vertex_shader_type = kVsPointListExpansion;
                break;
            case kLineList:
            case kLineStrip:
            case kTriangleList:
            case kTriangleStrip: out.host_primitive_type = guest_type; break;
            case kTriangleFan: out.host_primitive_type = convert_triangle_fans_ ? kTriangleList : kTriangleFan; break;
            case kRectangleList:
                out.host_primitive_type = expand_rectangle_lists_ ? kTriangleStrip : kRectangleList;
                if (expand_rectangle_lists_) out.host_vertex_shader_type = kVsRectangleListExpansion;
                break;
            case kLineLoop: out.host_primitive_type = convert_line_loops_ ? kLineStrip : kLineLoop; break;
            case kQuadList: out.host_primitive_type = convert_quad_lists_ ? kTriangleList : kQuadList; break;
            default:
                GpuLogError("Primitive processor: Unsupported primitive type {}. Report the game to Kestrel developers!",
                            guest_type);
                return false;
        }
    }

    // 2. The count, clamped to what the index buffer holds.
    const std::uint32_t dma_size = registers_[kRegDmaSize];
    // The low 24 bits hold the number of indices in the buffer: a draw of 300 with a buffer of 200
    // becomes a draw of 200. Other index sources have no buffer to overrun and keep their count.
    if (source_select == 0 && (dma_size & 0xFFFFFF) < count) {
        GpuLogWarning(
            "Primitive processor: {} vertices attempted to be drawn with an index buffer only containing {}. Should be "
            "fetching zero indices instead of overflowing ones, but this is a rare situation, so not handled yet. "
            "Report the game to Kestrel developers!",
            count, dma_size & 0xFFFFFF);
        count = dma_size & 0xFFFFFF;
    }
    out.guest_vertex_count = count;

    const auto unsupported_source = [source_select] {
        GpuLogError("Primitive processor: Unsupported vertex index source {}. Report the game to Kestrel developers!",
                    source_select);
        return false;
    };
    // 4. Endian mode of the guest indices.
    std::uint32_t endian = dma_size >> 30;
    // The 32-bit swap modes would move bytes between neighbouring 16-bit indices. Mode 2 becomes
    // 1, which still swaps the bytes within each index, and mode 3 becomes 0. This must run before
    // the endian mode is used for the reset index, the mask or the cache key.
    const auto correct_16bit_endian = [&] {
        if (!index_32bit && endian >= 2) {
            GpuLogWarning(
                "Primitive processor: 32-bit endian swap mode {} is used for 16-bit indices. This shouldn't normally "
                "be happening, but report the game to Kestrel developers for investigation of the intended behavior "
                "(ignore or actually swap across adjacent indices)! Currently disabling the swap for 16-and-32 and "
                "replacing 8-in-32 with 8-in-16.",
                endian);
            endian = endian == 2 ? 1 : 0;
        }
    };
    // 6. Address, size and bounds.
    std::uint32_t index_size = 0;
    // Sets both the address in the result and index_size, which the final request to the shared
    // memory needs, so each path that leaves the guest's buffer in use has to call it.
    const auto locate_indices = [&] {
        // Clears the low address bits, aligning the buffer to its index size.
        out.guest_index_address = registers_[kRegDmaBase] & ~(index_32bit ? 3u : 1u);
        index_size = count << (index_32bit ? 2 : 1);
        // The first comparison protects the subtraction from wrapping around. Comparing with the
        // remaining space avoids an address plus size that could exceed 32 bits.
        if (out.guest_index_address > kPhysicalEnd || index_size > kPhysicalEnd - out.guest_index_address) {
            GpuLogError("Primitive processor: Index buffer at 0x{:08X}, 0x{:X} bytes required, is out of the physical "
                        "memory bounds",
                        out.guest_index_address, index_size);
            return false;
        }
        return true;
    };

    if (out.host_vertex_shader_type == kVsPointListExpansion ||
        out.host_vertex_shader_type == kVsRectangleListExpansion) {
        // 3. Expansion in the vertex shader over the built-in strips.
        const std::uint32_t sprites = out.host_vertex_shader_type == kVsPointListExpansion ? count : count / 3;
        out.host_vertex_count = sprites != 0 ? 5 * sprites - 1 : 0;
        // The built-in strips are 32-bit and contain restart indices, so width and restart are
        // fixed here whatever the guest uses.
        out.host_index_width = 1;
        out.host_restart_enabled = 1;
        out.host_index_buffer_handle = static_cast<std::uint64_t>(builtin_expansion_offset_);
        // The host walks the built-in strips, but the guest's indices are still needed. Their
        // address and endian mode are therefore reported as well, and their range is made current
        // in step 10.
        if (source_select == 0) {
            out.index_source = kSourceGuestBufferWithBuiltin;
            correct_16bit_endian();
            out.host_index_endian = endian;
            if (!locate_indices()) return false;
        } else if (source_select == 2) {
            out.index_source = kSourceBuiltin;
        } else {
            return unsupported_source();
        }
    } else if (source_select == 0) {
        correct_16bit_endian();
        // 5. Reset index, taken to guest byte order.
        bool reset = false;
        std::uint32_t reset_value = 0;
        // In this mode the buffer holds floating-point factors instead of vertex indices, so no
        // value in it may be taken for a reset.
        if (tessellated && tessellation_mode == 2) {
            if (!index_32bit) {
                GpuLogError("Primitive processor: Adaptive tessellation requires 32-bit floating-point edge "
                            "tessellation factors in the index buffer, but 16-bit index buffer is provided by the "
                            "guest.");
                return false;
            }
        } else if ((registers_[kRegPaSuScModeCntl] >> 21 & 1) != 0 && guest_type < 16 &&
                   ((kResetTypeMask >> guest_type) & 1) != 0) {
            // Swapping the one reset index is cheaper than swapping every index before comparing.
            // In 8-in-16 mode 0x1234 becomes 0x3412.
            reset_value = Swap32(registers_[kRegMultiPrimIbResetIndex] & 0xFFFFFF, endian);
            // A 16-bit index can never equal a larger value, so resets are then off. For example,
            // 0x12345 swaps to 0x01004523 in mode 1.
            reset = index_32bit || reset_value < 0x10000;
        }
        if (!locate_indices()) return false;
        IndexDraw draw{};
        draw.guest_type = guest_type;
        draw.host_vertex_shader_type = out.host_vertex_shader_type;
        draw.count = count;
        draw.address = out.guest_index_address;
        draw.size = index_size;
        draw.endian = endian;
        // The top byte of a 32-bit index is ignored in comparisons. Its place in the unswapped
        // value depends on the endian mode.
        draw.mask = index_32bit ? kMask24InGuestOrder[endian] : 0xFFFF;
        draw.reset_value = reset_value;
        draw.index_32bit = index_32bit;
        draw.reset = reset;
        draw.source = memory_.physical_membase() + (draw.address & 0x1FFFFFFF);
        // The two branches exclude each other: ConvertPrimitives deals with resets and byte order
        // itself, so the other two steps are not needed after it.
        if (out.host_primitive_type != guest_type) {
            if (!ConvertPrimitives(draw)) return false;  // 7.
        } else {
            // 8. The guest's own buffer, unless resets or the missing swap need a converted copy.
            draw.outcome.index_source = kSourceGuestBuffer;
            draw.outcome.host_vertex_count = count;
            draw.outcome.host_index_width = index_32bit ? 1 : 0;
            draw.outcome.host_index_endian = endian;
            draw.outcome.host_restart_enabled = reset ? 1 : 0;
            // The order matters. ReplaceResets may already have made a copy in the byte order the
            // host needs, and PreSwap then does nothing, because the outcome no longer refers to
            // the guest's buffer.
            if (!ReplaceResets(draw) || !PreSwap(draw)) return false;
        }
        out.host_vertex_count = draw.outcome.host_vertex_count;
        out.index_source = draw.outcome.index_source;
        out.host_index_width = draw.outcome.host_index_width;
        out.host_index_endian = draw.outcome.host_index_endian;
        out.host_restart_enabled = draw.outcome.host_restart_enabled;
        out.host_index_buffer_handle = draw.outcome.host_index_buffer_handle;
    } else if (source_select == 2) {
        // 9. Auto-indexed.
        if (tessellated && tessellation_mode == 2) {
            GpuLogError("Primitive processor: Adaptive tessellation requires 32-bit floating-point edge tessellation "
                        "factors in the index buffer, but no index buffer is provided by the guest.");
            return false;
        }
        // The starting point is a plain draw without indices, which the cases below replace only
        // for converted types.
        out.index_source = kSourceNone;
        out.host_vertex_count = count;
        if (out.host_primitive_type != guest_type) {
            if (guest_type == kQuadList) {
                out.index_source = kSourceBuiltin;
                out.host_index_buffer_handle = static_cast<std::uint64_t>(builtin_quad_offset_);
                out.host_vertex_count = QuadIndexCount(count);
            } else if (guest_type == kTriangleFan) {
                out.index_source = kSourceBuiltin;
                out.host_index_buffer_handle = static_cast<std::uint64_t>(builtin_fan_offset_);
                out.host_vertex_count = FanIndexCount(count);
            } else if (guest_type == kLineLoop) {
                // A loop needs no index buffer, just one more vertex. With 5 guest vertices the
                // host draws 6 as a strip, and the closing index is 5, the position of the vertex
                // that has to repeat the first. Loops of fewer than 2 vertices draw nothing and
                // leave it at 0.
                out.host_vertex_count = LoopIndexCount(count);
                out.line_loop_closing_index = out.host_vertex_count != 0 ? out.host_vertex_count - 1 : 0;
            }
        }
    } else {
        return unsupported_source();
    }

    // 10. The guest's buffer must be current on the device.
    if ((out.index_source == kSourceGuestBuffer || out.index_source == kSourceGuestBufferWithBuiltin) &&
        !shared_memory_.EnsureRangeCurrent(out.guest_index_address, index_size)) {
        GpuLogError("PrimitiveProcessor: Failed to request index buffer 0x{:08X}, 0x{:X} bytes needed, in the shared "
                    "memory",
                    out.guest_index_address, index_size);
        return false;
    }
    result = out;
    return true;
}

// Splits the indices at the resets into runs that are converted separately, leaving them in
// segments_ for the caller. The list is cleared but kept as a member, so it is valid only until
// the next call. `reset_value` and `mask` must be in guest byte order, like the source.
void PrimitiveProcessor::BuildSegments(const void* source, std::uint32_t count, bool index_32bit, bool reset,
                                       std::uint32_t reset_value, std::uint32_t mask, std::uint32_t guest_type) {
    segments_.clear();
    const auto* source16 = static_cast<const std::uint16_t*>(source);
    const auto* source32 = static_cast<const std::uint32_t*>(source);
    // A scan of the whole buffer comes first, so that draws without a reset skip the loop over
    // single indices and become one segment.
    const bool has_reset =
        reset && (index_32bit ? index_blocks::ContainsMasked32(source32, count, mask, reset_value)
                              : index_blocks::Contains16(source16, count, static_cast<std::uint16_t>(reset_value)));
    if (!has_reset) {
        segments_.push_back({0, count, ConvertedCount(guest_type, count)});
        return;
    }
    std::uint32_t run_start = 0;
    // Runs one step past the last index to close the final run; i == count is tested first, so
    // that position is never read. For the fan 0 1 2 3 R 4 5 R 6 7 8 the runs have 4, 2 and 3
    // vertices and give 6, 0 and 3 indices.
    for (std::uint32_t i = 0; i <= count; ++i) {
        const bool ends_run = i == count || (index_32bit ? (source32[i] & mask) == reset_value : source16[i] == reset_value);
        if (!ends_run) continue;
        const std::uint32_t converted = ConvertedCount(guest_type, i - run_start);
        // Runs too short for a primitive are left out. The start still moves past the reset, so
        // adjacent resets just make empty runs.
        if (converted != 0) segments_.push_back({run_start, i - run_start, converted});
        run_start = i + 1;
    }
}

// Rewrites the indices for a host primitive type that differs from the guest's. The segments are
// counted before space is requested, because the exact output size has to be known, and are then
// walked again to write it.
bool PrimitiveProcessor::ConvertPrimitives(IndexDraw& draw) {
    CacheLookup lookup = LookUp(MakeKey(draw.address, draw.count, draw.index_32bit, draw.endian, draw.reset,
                                        draw.guest_type));
    // A hit supplies the complete outcome, including the buffer handle, so the source is not read
    // and no commit follows.
    if (lookup.state == LookupState::kHit) {
        draw.outcome = lookup.outcome;
        return true;
    }
    Outcome& outcome = lookup.outcome;
    outcome.index_source = kSourceConverted;
    outcome.host_restart_enabled = 0;
    outcome.host_index_width = draw.index_32bit ? 1 : 0;
    outcome.host_index_endian = draw.endian;
    BuildSegments(draw.source, draw.count, draw.index_32bit, draw.reset, draw.reset_value, draw.mask, draw.guest_type);
    // Adds to the outcome of the lookup, so a miss has to arrive with a count of 0.
    for (const Segment& segment : segments_) outcome.host_vertex_count += segment.host_count;
    // Nothing to draw needs no space.
    if (outcome.host_vertex_count != 0) {
        void* space = RequestHostConvertedIndexBufferForCurrentFrame(
            outcome.host_index_width, outcome.host_vertex_count, false, draw.address, outcome.host_index_buffer_handle);
        // The lookup is committed without kStore, so that a failed conversion is not recorded as a
        // result.
        if (space == nullptr) {
            Commit(lookup);
            return false;
        }
        if (!draw.index_32bit) {
            const auto* source = reinterpret_cast<const std::uint16_t*>(draw.source);
            auto* out = static_cast<std::uint16_t*>(space);
            // 16-bit indices are copied unswapped, and the host applies the guest's endian mode
            // recorded in the outcome.
            const auto read = [source](std::uint32_t i) { return source[i]; };
            for (const Segment& s : segments_) out = ConvertSegment(draw.guest_type, s.first, s.guest_count, read, out);
        } else {
            const auto* source = reinterpret_cast<const std::uint32_t*>(draw.source);
            auto* out = static_cast<std::uint32_t*>(space);
            // A host that takes full 32-bit indices gets them unchanged, together with the guest's
            // endian mode. For others each index is swapped here and cut to 24 bits: 0x78563412 in
            // mode 2 becomes 0x12345678, then 0x00345678.
            const std::uint32_t endian = full_32bit_indices_ ? 0 : draw.endian;
            const std::uint32_t mask = full_32bit_indices_ ? 0xFFFFFFFFu : 0x00FFFFFFu;
            const auto read = [source, endian, mask](std::uint32_t i) { return Swap32(source[i], endian) & mask; };
            for (const Segment& s : segments_) out = ConvertSegment(draw.guest_type, s.first, s.guest_count, read, out);
            // The copy is already swapped, and a second swap on the host would undo that.
            if (!full_32bit_indices_) outcome.host_index_endian = 0;
        }
    }
    // Reached for an empty result too, so a repeated draw with nothing to show does not scan its
    // indices again.
    lookup.state = LookupState::kStore;
    draw.outcome = outcome;
    Commit(lookup);
    return true;
}

// Gives the host a copy in which the guest's reset index is replaced by the host's restart value,
// when the primitive type itself stays. If the buffer contains no reset, the outcome keeps
// pointing at the guest's buffer, and this finding is stored too.
bool PrimitiveProcessor::ReplaceResets(IndexDraw& draw) {
    // A 16-bit reset of 0xFFFF already is the host's restart value, in either byte order, so the
    // guest's buffer can be used directly.
    if (!draw.reset || (!draw.index_32bit && draw.reset_value == 0xFFFF)) return true;
    // Type 0 in the key keeps this entry apart from those of ConvertPrimitives, which pass the
    // guest's type.
    CacheLookup lookup = LookUp(MakeKey(draw.address, draw.count, draw.index_32bit, draw.endian, true, 0));
    if (lookup.state == LookupState::kHit) {
        draw.outcome = lookup.outcome;
        return true;
    }
    // Works on a copy, so a failed request for space leaves the draw's outcome as it was.
    Outcome outcome = draw.outcome;
    if (draw.index_32bit) {
        const auto* source = reinterpret_cast<const std::uint32_t*>(draw.source);
        // A copy is needed even for a reset index of 0xFFFFFF: the guest compares 24 bits, whereas
        // the host's restart value has all 32 set.
        if (index_blocks::ContainsMasked32(source, draw.count, draw.mask, draw.reset_value)) {
            void* space = RequestHostConvertedIndexBufferForCurrentFrame(1, draw.count, true, draw.address,
                                                                         outcome.host_index_buffer_handle);
            if (space == nullptr) {
                Commit(lookup);
                return false;
            }
            index_blocks::ReplaceReset32(source, static_cast<std::uint32_t*>(space), draw.count, draw.mask,
                                         draw.reset_value, full_32bit_indices_ ? 0 : draw.endian);
            outcome.index_source = kSourceConverted;
            // Mirrors the endian argument passed just above: an index swapped into the copy must
            // not be swapped again by the host.
            if (!full_32bit_indices_) outcome.host_index_endian = 0;
        }
    } else {
        const auto* source = reinterpret_cast<const std::uint16_t*>(draw.source);
        const auto reset = static_cast<std::uint16_t>(draw.reset_value);
        // One pass answers two questions: whether the reset value occurs, and whether 0xFFFF
        // occurs as an ordinary index.
        const index_blocks::Found16 found = index_blocks::Find16WithAllOnes(source, draw.count, reset);
        if (found.value) {
            // Data values 0xFFFF must not restart the host primitive: then the copy is widened.
            const std::uint32_t width = found.all_ones ? 1 : 0;
            // Widened indices lie at twice the source's offsets: co-aligning with twice the address keeps
            // them 4-byte aligned and their blocks aligned where the source's are.
            const std::uint32_t coalign_address = width == 1 ? draw.address << 1 : draw.address;
            void* space = RequestHostConvertedIndexBufferForCurrentFrame(width, draw.count, true, coalign_address,
                                                                         outcome.host_index_buffer_handle);
            if (space == nullptr) {
                Commit(lookup);
                return false;
            }
            if (width == 1) {
                index_blocks::ReplaceReset16To32(source, static_cast<std::uint32_t*>(space), draw.count, reset);
            } else {
                index_blocks::ReplaceReset16(source, static_cast<std::uint16_t*>(space), draw.count, reset);
            }
            // The endian mode in the outcome is left alone, so both kinds of 16-bit copy must stay
            // in guest byte order.
            outcome.index_source = kSourceConverted;
            outcome.host_index_width = width;
        }
    }
    lookup.outcome = outcome;
    lookup.state = LookupState::kStore;
    draw.outcome = outcome;
    Commit(lookup);
    return true;
}

// Makes a swapped and masked copy for hosts that cannot take full 32-bit indices when the vertex
// shader is not the ordinary one. It applies only while the guest's buffer is still in use; 16-bit
// indices need no such copy, and an empty draw would request zero bytes of space.
bool PrimitiveProcessor::PreSwap(IndexDraw& draw) {
    if (draw.outcome.index_source != kSourceGuestBuffer || !draw.index_32bit ||
        draw.host_vertex_shader_type == kVsOrdinary || full_32bit_indices_ || draw.count == 0) {
        return true;
    }
    CacheLookup lookup =
        LookUp(MakeKey(draw.address, draw.count, true, draw.endian, draw.reset, 0) | kKeyPreSwap);
    if (lookup.state == LookupState::kHit) {
        draw.outcome = lookup.outcome;
        return true;
    }
    Outcome outcome = draw.outcome;
    void* space = RequestHostConvertedIndexBufferForCurrentFrame(1, draw.count, true, draw.address,
                                                                 outcome.host_index_buffer_handle);
    if (space == nullptr) {
        Commit(lookup);
        return false;
    }
    index_blocks::SwapMask32(reinterpret_cast<const std::uint32_t*>(draw.source), static_cast<std::uint32_t*>(space),
                             draw.count, draw.endian);
    outcome.index_source = kSourceConverted;
    // The count, width and restart setting carry over from the guest's buffer; just the source,
    // the handle and the byte order differ.
    outcome.host_index_endian = 0;
    lookup.outcome = outcome;
    lookup.state = LookupState::kStore;
    draw.outcome = outcome;
    Commit(lookup);
    return true;
}

}  // namespace rex::graphics
