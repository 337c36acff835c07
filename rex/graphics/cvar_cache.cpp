/*
 * Gives each setting a reader function with its own thread_local slot, built at the first call on
 * a thread. Get compares the slot's generation with the registry's and queries by name only when
 * they differ, so repeated calls within one generation return the stored value.
 */
#include "rex/graphics/cvar_cache.h"

#include <cstdint>

namespace rex::graphics {

std::string CvarDumpShaders() {
    // The string is returned as a copy, so the caller's text stays as it is when a later call on
    // this thread refreshes the slot.
    thread_local rex::cvar::CachedValue<std::string> value("dump_shaders");
    return value.Get();
}

bool CvarAllowInvalidFetchConstants() {
    thread_local rex::cvar::CachedValue<bool> value("gpu_allow_invalid_fetch_constants");
    return value.Get();
}

bool CvarHalfPixelOffset() {
    thread_local rex::cvar::CachedValue<bool> value("half_pixel_offset");
    return value.Get();
}

// Each expansion defines a separate function and thus a separate slot. `key` has to be a literal
// or live as long, because the slot keeps only a view of it.
#define REX_CACHED_INT_READER(function, key)                           \
    std::int32_t function() {                                           \
        thread_local rex::cvar::CachedValue<std::int32_t> value(key);   \
        return value.Get();                                             \
    }
REX_CACHED_INT_READER(CvarTextureMemoryLimitRenderToTexture, "texture_cache_memory_limit_render_to_texture")
REX_CACHED_INT_READER(CvarTextureMemoryLimitSoft, "texture_cache_memory_limit_soft")
REX_CACHED_INT_READER(CvarTextureMemoryLimitHard, "texture_cache_memory_limit_hard")
REX_CACHED_INT_READER(CvarTextureMemoryLimitSoftLifetime, "texture_cache_memory_limit_soft_lifetime")
REX_CACHED_INT_READER(CvarAnisotropicOverride, "anisotropic_override")
#undef REX_CACHED_INT_READER

bool CvarPreMaskResolveL2Block() {
    thread_local rex::cvar::CachedValue<bool> value("pre_mask_resolve_l2_block");
    return value.Get();
}

bool CvarForceConvertTriangleFansToLists() {
    thread_local rex::cvar::CachedValue<bool> value("force_convert_triangle_fans_to_lists");
    return value.Get();
}

bool CvarForceConvertLineLoopsToStrips() {
    thread_local rex::cvar::CachedValue<bool> value("force_convert_line_loops_to_strips");
    return value.Get();
}

bool CvarForceConvertQuadListsToTriangleLists() {
    thread_local rex::cvar::CachedValue<bool> value("force_convert_quad_lists_to_triangle_lists");
    return value.Get();
}

std::int32_t CvarPrimitiveProcessorCacheMinIndices() {
    // The type argument also selects which Query is called, and CachedValue accepts only bool,
    // std::int32_t and std::string.
    thread_local rex::cvar::CachedValue<std::int32_t> value("primitive_processor_cache_min_indices");
    return value.Get();
}

}  // namespace rex::graphics
