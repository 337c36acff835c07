#pragma once
// Decides for every guest draw how the host draws it: host primitive type, host vertex-shader variant,
// host vertex count and index buffer. The host has no triangle fans, line loops, quad lists, point
// sprites or rectangle lists, restarts primitives at a fixed index where the console's reset index is
// programmable, and does not swap big-endian indices, so those draws go through built-in index ranges,
// vertex-shader expansion or indices converted on the CPU. Conversions are cached for the frame, keyed
// by the guest buffer and watched for guest writes (primitive_processor_cache.cpp).
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/shared_memory.h"
#include "runtime/memory.h"

namespace rex::graphics {

// The host's way of drawing one guest draw; field order is what the draw path reads.
struct ProcessedPrimitives {
    std::uint32_t guest_primitive_type;
    std::uint32_t host_primitive_type;
    std::uint32_t host_vertex_shader_type;
    std::uint32_t tessellation_mode;
    std::uint32_t guest_vertex_count;
    std::uint32_t host_vertex_count;
    // For an auto-indexed line loop drawn as a strip: the host vertex the vertex shader maps to vertex 0.
    std::uint32_t line_loop_closing_index;
    std::uint32_t index_source;
    std::uint32_t guest_index_address;
    std::uint32_t host_index_width;   // 0 16-bit, 1 32-bit
    std::uint32_t host_index_endian;  // still to be applied by the vertex shader
    std::uint8_t host_restart_enabled;
    std::uint64_t host_index_buffer_handle;
};

class PrimitiveProcessor {
public:
    // Register numbers read.
    static constexpr std::uint32_t kRegDmaBase = 0x21FA;
    static constexpr std::uint32_t kRegDmaSize = 0x21FB;
    static constexpr std::uint32_t kRegDrawInitiator = 0x21FC;
    static constexpr std::uint32_t kRegMultiPrimIbResetIndex = 0x2103;
    static constexpr std::uint32_t kRegPaSuScModeCntl = 0x2205;
    static constexpr std::uint32_t kRegOutputPathCntl = 0x2284;
    static constexpr std::uint32_t kRegHosCntl = 0x2285;

    // Primitive types (guest and host share the numbering).
    static constexpr std::uint32_t kPointList = 1, kLineList = 2, kLineStrip = 3, kTriangleList = 4,
                                   kTriangleFan = 5, kTriangleStrip = 6, kRectangleList = 8, kLineLoop = 12,
                                   kQuadList = 13, kTrianglePatch = 17, kQuadPatch = 18;
    // Host vertex-shader types.
    static constexpr std::uint32_t kVsOrdinary = 0, kVsTriangleListTessellation = 3,
                                   kVsTrianglePatchTessellation = 4, kVsQuadListTessellation = 5,
                                   kVsQuadPatchTessellation = 6, kVsPointListExpansion = 9,
                                   kVsRectangleListExpansion = 10;
    // Index sources of the result.
    static constexpr std::uint32_t kSourceNone = 0, kSourceGuestBuffer = 1, kSourceConverted = 2,
                                   kSourceBuiltin = 3, kSourceGuestBufferWithBuiltin = 4;

    // The built-in buffer's ranges.
    static constexpr std::uint32_t kPointSprites = 65535, kRectangleSprites = 65535 / 3;
    static constexpr std::uint32_t kFanTriangles = 65533, kQuads = 16383;

    virtual ~PrimitiveProcessor();
    PrimitiveProcessor(const PrimitiveProcessor&) = delete;
    PrimitiveProcessor& operator=(const PrimitiveProcessor&) = delete;

    // False: the draw is skipped (the reason has been logged where there is one); `result` is untouched.
    bool Process(ProcessedPrimitives& result);
    // At every frame end: converted indices live in a per-frame buffer.
    void DropCachedConversions();

    std::int64_t builtin_expansion_offset() const { return builtin_expansion_offset_; }
    std::int64_t builtin_fan_offset() const { return builtin_fan_offset_; }
    std::int64_t builtin_quad_offset() const { return builtin_quad_offset_; }

protected:
    using BuiltinFill = std::function<void(void* contents)>;

    PrimitiveProcessor(const GpuRegisterFile& registers, memory::Memory& memory, SharedMemory& shared_memory);

    // Each "supported" says the host draws the feature itself. On failure the owner stays unusable.
    bool InitializeCommon(bool full_32bit_indices, bool triangle_fans, bool line_loops, bool quad_lists,
                          bool point_sprites, bool rectangle_lists);
    // Empties the cache and unregisters its write watch; the destructor runs it.
    void ReleaseCommon();

    // Allocates `size` zeroed bytes, calls `fill` once with them and keeps them as the built-in buffer.
    virtual bool CreateBuiltinIndexBuffer(std::uint64_t size, const BuiltinFill& fill) = 0;
    // Space for `count` indices of `width` (0 16-bit, 1 32-bit) in this frame's converted buffer, its address
    // congruent to `coalign_address` modulo 16 when `coalign`; null on failure.
    virtual void* RequestHostConvertedIndexBufferForCurrentFrame(std::uint32_t width, std::uint32_t count,
                                                                 bool coalign, std::uint32_t coalign_address,
                                                                 std::uint64_t& handle) = 0;

private:
    friend struct PrimitiveProcessorCacheAccess;

    struct Segment {
        std::uint32_t first;
        std::uint32_t guest_count;
        std::uint32_t host_count;
    };
    // What a cache entry keeps: the matching fields of ProcessedPrimitives.
    struct Outcome {
        std::uint32_t host_vertex_count = 0;
        std::uint32_t index_source = 0;
        std::uint32_t host_index_width = 0;
        std::uint32_t host_index_endian = 0;
        std::uint8_t host_restart_enabled = 0;
        std::uint64_t host_index_buffer_handle = 0;
    };
    struct CacheEntry {
        std::uint64_t previous[2];  // previous[0] links free entries too
        std::uint64_t next[2];
        std::uint64_t key;
        Outcome outcome;
        // False once dropped: map_ may still name the entry until it is reused or looked up again.
        bool live;
    };
    enum class LookupState { kMissed, kStore, kHit };
    struct CacheLookup {
        std::uint64_t key = 0;
        Outcome outcome;
        LookupState state = LookupState::kMissed;
    };
    // The state of the index-buffer part of Process.
    struct IndexDraw;

    static constexpr std::uint32_t kBucketShift = 18;
    static constexpr std::uint32_t kBucketCount = memory::kPhysicalSize >> kBucketShift;  // 2048
    static constexpr std::uint64_t kNoEntry = ~std::uint64_t{0};
    static constexpr std::uint32_t kNoBucket = ~std::uint32_t{0};
    static constexpr std::uint64_t kKeyPreSwap = std::uint64_t{1} << 58;

    static std::uint64_t MakeKey(std::uint32_t address, std::uint32_t count, bool index_32bit, std::uint32_t endian,
                                 bool reset, std::uint32_t type);

    CacheLookup LookUp(std::uint64_t key);
    void Commit(CacheLookup& lookup);
    std::pair<std::uint32_t, std::uint32_t> Invalidate(std::uint32_t start, std::uint32_t length, bool exact);
    static std::pair<std::uint32_t, std::uint32_t> OnInvalidation(void* context, std::uint32_t start,
                                                                  std::uint32_t length, bool exact);
    // Under the mutex. Frees no memory: a guest store reaches it inside the write trap's signal handler.
    void UnlinkAndFree(std::uint64_t index);
    // Under the mutex: the first bucket from `from` to `last` whose list is not empty, kNoBucket if none.
    std::uint32_t NextNonEmptyBucket(std::uint32_t from, std::uint32_t last) const;
    // Under the mutex: drops the entries of the bucket's list that overlap [start, end); true if any.
    bool DropOverlapping(std::uint32_t bucket, std::uint32_t start, std::uint32_t end);
    void ClearBitmaps();                      // under the mutex

    bool ConvertPrimitives(IndexDraw& draw);
    bool ReplaceResets(IndexDraw& draw);
    bool PreSwap(IndexDraw& draw);
    void BuildSegments(const void* source, std::uint32_t count, bool index_32bit, bool reset, std::uint32_t reset_value,
                       std::uint32_t mask, std::uint32_t guest_type);
    static void FillBuiltin(void* contents, std::int64_t expansion_offset, std::uint32_t sprites,
                            std::int64_t fan_offset, std::int64_t quad_offset);

    const GpuRegisterFile& registers_;
    memory::Memory& memory_;
    SharedMemory& shared_memory_;

    bool full_32bit_indices_ = false;
    bool convert_triangle_fans_ = false;
    bool convert_line_loops_ = false;
    bool convert_quad_lists_ = false;
    bool expand_point_sprites_ = false;
    bool expand_rectangle_lists_ = false;
    std::int64_t builtin_expansion_offset_ = -1;
    std::int64_t builtin_fan_offset_ = -1;
    std::int64_t builtin_quad_offset_ = -1;
    std::vector<Segment> segments_;

    // The cache; everything below is guarded by cache_mutex_ (the handle is the renderer thread's).
    std::mutex cache_mutex_;
    std::deque<CacheEntry> entries_;
    std::uint64_t free_head_ = kNoEntry;
    std::unordered_map<std::uint64_t, std::uint64_t> map_;
    std::uint64_t bucket_heads_[kBucketCount] = {};
    std::uint64_t bucket_bits_[kBucketCount / 64] = {};
    std::uint32_t group_bits_ = 0;
    // The source range of the lookup between its miss and its commit: a write over it makes the commit
    // store nothing, since the conversion may have read the old bytes.
    bool pending_active_ = false;
    bool pending_stale_ = false;
    std::uint32_t pending_start_ = 0;
    std::uint32_t pending_end_ = 0;
    void* invalidation_handle_ = nullptr;
};

// The cache's internal-error report: prints the message, expression and location, then aborts.
[[noreturn]] void PrimitiveProcessorAssertionFailed(const char* message, const char* expression, const char* file,
                                                    int line);

}  // namespace rex::graphics
