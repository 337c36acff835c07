#pragma once
// The per-title record through which the renderer reads the game's Direct3D objects in guest memory:
// where the device keeps its dirty masks, write position and shadows, how surfaces, textures and
// buffers are laid out, and which optional behaviours the title asks for. Plain data, built once by
// the game's code and never changed after; readers keep a pointer to it.
//
// An offset is a byte offset into the named guest object, read big-endian; -1 means the title's
// object has no such field.
#include <cstdint>

namespace devuvo_z_avezirod {

// Offsets into the guest Direct3D device object. The names are also the words of the completeness
// warning.
struct DeviceLayout {
    std::int32_t vs_constants_dirty = -1;     // 64-bit mask; block k is bit 63 - k
    std::int32_t ps_constants_dirty = -1;     // the same for the pixel shader
    std::int32_t fetch_constants_dirty = -1;  // 64-bit mask; slot k is bit (fetch_dirty_slot0_bit - k) mod 64
    std::int32_t fetch_dirty_slot0_bit = -1;  // a bit number, 31 to 63, not an offset
    std::int32_t command_buffer_write = -1;   // u32 guest address; the next packet goes at this plus 4
    std::int32_t fetch_constants = -1;        // 192 dwords, registers 0x4800-0x48BF
    std::int32_t vs_float_constants = -1;     // 1024 dwords, registers 0x4000-0x43FF
    std::int32_t ps_float_constants = -1;     // 1024 dwords, registers 0x4400-0x47FF
    std::int32_t bool_loop_constants = -1;    // 40 dwords, registers 0x4900-0x4927
};

// `count` consecutive register values (big-endian u32 each) shadowed at device + `device_offset`.
// A count of 0 marks an empty entry.
struct RegisterGroup {
    std::uint32_t device_offset = 0;
    std::uint16_t first_register = 0;
    std::uint16_t count = 0;
};

// Layout of the game's texture, surface and buffer objects.
struct ObjectLayout {
    std::int32_t texture_fetch = -1;             // a texture's six fetch-constant dwords
    std::int32_t surface_info = -1;              // a surface's surface-info word
    std::int32_t surface_color_depth_info = -1;  // its color-info or depth-info word
    std::int32_t surface_size = -1;              // its size word
    // Width = ((size >> width_shift) & (2^width_bits - 1)) + 1; the height likewise.
    std::uint8_t width_shift = 0;
    std::uint8_t width_bits = 0;
    std::uint8_t height_shift = 0;
    std::uint8_t height_bits = 0;
    std::int32_t buffer_base = -1;  // a vertex or index buffer's base address
    std::int32_t buffer_size = -1;  // its size
};

// The shader of `stage` (0 vertex, 1 pixel) receives in float constant `float_constant` (0-255) the
// size of the texture bound at fetch slot `fetch_slot` (0-31), as (w, h, 1/w, 1/h).
struct TextureSizeConstant {
    std::uint8_t stage = 0;
    std::uint32_t float_constant = 0;
    std::uint32_t fetch_slot = 0;
};

// A 2D draw of the frame as recorded for the HUD's motion; completed by the post-processing code.
struct OverlayDraw;
using OverlayMotionCallback = void (*)(const OverlayDraw* draws, std::uint32_t count);

inline constexpr int kRegisterGroupCount = 8;
inline constexpr int kDeviceFieldCount = 16;

struct Profile {
    const char* title = "";
    const char* xdk_version = "";
    DeviceLayout device_layout;
    RegisterGroup register_groups[kRegisterGroupCount] = {};
    // Fixed roles by slot: 2 flags word, 3 vertex declaration, 4 index buffer, 5 four render-target
    // surfaces, 6 depth-stencil surface, 10 pixel shader, 11 vertex shader, 12 predication word,
    // 15 inline-draw end; the others are carried for the title only.
    std::int32_t device_fields[kDeviceFieldCount] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                     -1, -1, -1, -1, -1, -1, -1, -1};
    ObjectLayout object_layout;
    std::uint32_t output_width = 0;
    std::uint32_t output_height = 0;
    std::uint32_t scene_resolve_caller = 0;        // return address of the Resolve ending the 3D scene; 0 none
    std::uint32_t scene_resolve_outer_caller = 0;  // one call level further out; 0 = not checked
    bool scene_resolve_once = false;
    bool views_by_hooks = false;
    std::uint32_t upscale_resolve_caller = 0;
    bool overlay_motion = false;
    OverlayMotionCallback overlay_motion_callback = nullptr;
    bool widens_cameras = false;
    bool unscaled_screen_fractions = false;
    const TextureSizeConstant* texture_size_constants = nullptr;
    std::uint32_t texture_size_constant_count = 0;
    std::uint32_t title_id = 0;
    const char* const* shader_files = nullptr;  // UTF-8 paths relative to the game's data folder
    std::uint32_t shader_file_count = 0;
};

// True when the layout names every field the state tracker needs; otherwise warns, naming `user`
// ("renderer", "verify") and the missing fields, and the asking part switches itself off.
bool DeviceLayoutComplete(const DeviceLayout& layout, const char* user);

}  // namespace devuvo_z_avezirod
