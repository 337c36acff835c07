#pragma once
// Per-thread cached readers of runtime keys that code reads at every shader or draw. A reader queries
// the registry again at its first use after each InvalidateCachedValues (the renderer calls it at
// every frame end), so a setting changed at run time takes effect within a frame while a read costs
// no lookup by name in between.

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/cvar.h"

namespace rex::cvar {

// CachedValueGeneration and InvalidateCachedValues belong to the registry (runtime/cvar.h): one
// generation in the process, so that a new generation reaches the GPU plugin's readers too.

// One key's value as this thread last read it. Declare it `thread_local` inside the reader function,
// so that threads never share a slot:
//   bool CvarSomething() { thread_local rex::cvar::CachedValue<bool> value("something"); return value.Get(); }
template <typename T>
    requires std::same_as<T, bool> || std::same_as<T, std::int32_t> || std::same_as<T, std::string>
class CachedValue {
public:
    // `name` must outlive every thread that reads it (a literal does).
    explicit CachedValue(std::string_view name) : name_(name) {}

    const T& Get() {
        const std::uint32_t current = CachedValueGeneration();
        if (read_generation_ != current) {
            read_generation_ = current;
            value_ = Query<T>(name_);
        }
        return value_;
    }

private:
    std::string_view name_;
    std::uint32_t read_generation_ = 0;  // 0 is never current: the first read on a thread queries
    T value_{};
};

}  // namespace rex::cvar

namespace rex::graphics {

// The `dump_shaders` folder; empty when shaders are not dumped.
std::string CvarDumpShaders();
// `gpu_allow_invalid_fetch_constants`: fetch constants of the "invalid" type are used as textures.
bool CvarAllowInvalidFetchConstants();
// `half_pixel_offset`: guest content drawn with integer pixel centres is moved onto the host's.
bool CvarHalfPixelOffset();
// The texture cache's limits: `texture_cache_memory_limit_render_to_texture`, `_soft` and `_hard` in MiB,
// `_soft_lifetime` in seconds.
std::int32_t CvarTextureMemoryLimitRenderToTexture();
std::int32_t CvarTextureMemoryLimitSoft();
std::int32_t CvarTextureMemoryLimitHard();
std::int32_t CvarTextureMemoryLimitSoftLifetime();
// `pre_mask_resolve_l2_block`: a write clears only the resolution-scaled page words inside its range.
bool CvarPreMaskResolveL2Block();
// `anisotropic_override`: the anisotropic filtering level forced on samplers.
std::int32_t CvarAnisotropicOverride();
// `force_convert_triangle_fans_to_lists`, `force_convert_line_loops_to_strips`,
// `force_convert_quad_lists_to_triangle_lists`: the CPU converts even where the host draws the type.
bool CvarForceConvertTriangleFansToLists();
bool CvarForceConvertLineLoopsToStrips();
bool CvarForceConvertQuadListsToTriangleLists();
// `primitive_processor_cache_min_indices`: fewest indices whose conversion is cached; negative for none.
std::int32_t CvarPrimitiveProcessorCacheMinIndices();

}  // namespace rex::graphics
