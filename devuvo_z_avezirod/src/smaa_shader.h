#pragma once
// Our SMAA shader library and the mains of its three passes. The library honours SMAA_PRESET_HIGH,
// SMAA_RT_METRICS and the stage guards SMAA_INCLUDE_VS / SMAA_INCLUDE_PS; the mains declare the
// stage interface they use (v_texcoord at 0, v_offset[3] at 1 to 3, v_pixcoord at 4).
#include <string>
#include <string_view>

namespace devuvo_z_avezirod {

// The library, with the lookup constants of the tables written in.
const std::string& SmaaLibraryText();

struct SmaaPassText {
    std::string_view name;
    std::string_view vertex_main;
    std::string_view pixel_main;
};
const SmaaPassText& SmaaEdgesText();
const SmaaPassText& SmaaWeightsText();
const SmaaPassText& SmaaBlendingText();

}  // namespace devuvo_z_avezirod
