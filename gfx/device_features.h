/*
 * Holds one state per optional device capability, and a template that walks the general set so
 * that callers need not name each field. A default-constructed set is already a usable request:
 * basic features start disabled, and those that translated shaders rely on start optional. The
 * same struct can carry the request and the result, since the walk hands out the fields themselves
 * and a visitor may read or overwrite them.
 */
#pragma once
// The features a caller asks of the device and what it got. Needs no Vulkan header.
#include <cstdint>

#include "graphics_types.h"

namespace gfx {

// Each field added here needs a matching line in ForEachFeature; without one the code still
// compiles, but the walk skips the new field.
struct DeviceFeatures {
    DEVICE_FEATURE_STATE WireframeFill = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE OcclusionQueries = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE DurationQueries = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE DepthBiasClamp = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE DepthClamp = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE TextureCompressionBC = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE AsyncShaderCompilation = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE IndependentBlend = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE ShaderFloat16 = DEVICE_FEATURE_STATE_DISABLED;
    // What translated shaders need of the device; optional unless a caller says otherwise.
    DEVICE_FEATURE_STATE ScalarBlockLayout = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE RobustBufferAccess = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE SamplerAnisotropy = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE VertexPipelineStoresAndAtomics = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE FragmentStoresAndAtomics = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE SampleRateShading = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE ShaderClipDistance = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE ShaderCullDistance = DEVICE_FEATURE_STATE_OPTIONAL;
    DEVICE_FEATURE_STATE ShaderDemoteToHelperInvocation = DEVICE_FEATURE_STATE_OPTIONAL;
    // 64-bit integers in shaders; the texture loads are faster with them, and work without.
    DEVICE_FEATURE_STATE ShaderInt64 = DEVICE_FEATURE_STATE_OPTIONAL;
};

// Kept apart from DeviceFeatures and not covered by ForEachFeature, whose body names fields this
// struct lacks, so passing one fails to compile. Code that handles these two must name them
// directly.
struct DeviceFeaturesVk {
    DEVICE_FEATURE_STATE DynamicRendering = DEVICE_FEATURE_STATE_DISABLED;
    DEVICE_FEATURE_STATE HostImageCopy = DEVICE_FEATURE_STATE_DISABLED;
};

// Calls `visit(name, state)` for each feature of `features`, in declaration order.
template <typename Features, typename Visit>
void ForEachFeature(Features& features, Visit&& visit) {
    // `Features` is deduced, so a const set yields const fields and a mutable one yields fields
    // that a visitor taking a reference can change. `visit` is called as an lvalue and not
    // forwarded, because the same callable must serve the whole list and may keep state between
    // calls.
    visit("WireframeFill", features.WireframeFill);
    visit("OcclusionQueries", features.OcclusionQueries);
    visit("DurationQueries", features.DurationQueries);
    visit("DepthBiasClamp", features.DepthBiasClamp);
    visit("DepthClamp", features.DepthClamp);
    visit("TextureCompressionBC", features.TextureCompressionBC);
    visit("AsyncShaderCompilation", features.AsyncShaderCompilation);
    visit("IndependentBlend", features.IndependentBlend);
    visit("ShaderFloat16", features.ShaderFloat16);
    visit("ScalarBlockLayout", features.ScalarBlockLayout);
    visit("RobustBufferAccess", features.RobustBufferAccess);
    visit("SamplerAnisotropy", features.SamplerAnisotropy);
    visit("VertexPipelineStoresAndAtomics", features.VertexPipelineStoresAndAtomics);
    visit("FragmentStoresAndAtomics", features.FragmentStoresAndAtomics);
    visit("SampleRateShading", features.SampleRateShading);
    visit("ShaderClipDistance", features.ShaderClipDistance);
    visit("ShaderCullDistance", features.ShaderCullDistance);
    visit("ShaderDemoteToHelperInvocation", features.ShaderDemoteToHelperInvocation);
    visit("ShaderInt64", features.ShaderInt64);
}

}  // namespace gfx
