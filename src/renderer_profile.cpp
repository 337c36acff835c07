/*
 * Fills the record of guest structure offsets, bit fields and title settings that the renderer
 * works from. MakeRendererProfile overwrites the defaults field by field; RendererProfile keeps
 * one result in a function-local static, so each caller gets the same constant record.
 */
#include "src/renderer_profile.h"

namespace stagefire {
namespace {

constexpr const char* kShaderFiles[] = {"data/fxfiles/MaterialLibrary.bin.xen"};

}  // namespace

devuvo_z_avezirod::Profile MakeRendererProfile() {
    // The record's defaults leave the optional behaviours off and name no texture-size constants.
    devuvo_z_avezirod::Profile profile;
    profile.title = "Stagefire (51A70C3E)";
    profile.xdk_version = "2.0.8276";

    devuvo_z_avezirod::DeviceLayout& device = profile.device_layout;
    device.vs_constants_dirty = 0x0;
    device.ps_constants_dirty = 0x8;
    device.fetch_constants_dirty = 0x18;
    device.fetch_dirty_slot0_bit = 31;
    device.command_buffer_write = 0x30;
    device.fetch_constants = 0x480;
    // Each float bank spans 0x1000 bytes, 256 constants of four floats: 0x780 runs to 0x1780, and
    // 0x1780 to 0x2780.
    device.vs_float_constants = 0x780;
    device.ps_float_constants = 0x1780;
    device.bool_loop_constants = 0x2780;

    // The device's shadows of the GPU register blocks; the eighth entry stays empty.
    profile.register_groups[0] = {0x2880, 0x2000, 16};
    // Device offset, first register, count of 32-bit registers: 0x28CC + 21 * 4 = 0x2920, where
    // the next group starts.
    profile.register_groups[1] = {0x28CC, 0x2100, 21};
    profile.register_groups[2] = {0x2920, 0x2180, 5};
    profile.register_groups[3] = {0x2934, 0x2200, 12};
    profile.register_groups[4] = {0x2964, 0x2280, 21};
    profile.register_groups[5] = {0x29B8, 0x2300, 38};
    profile.register_groups[6] = {0x2A50, 0x2380, 8};

    // The position here becomes the slot in device_fields, so the order matters; a shorter list
    // would still compile and leave zeros at the end.
    constexpr std::int32_t kDeviceFields[devuvo_z_avezirod::kDeviceFieldCount] = {
        0x2A9C, 0x2A90, 0x2ABC, 0x2E30, 0x309C, 0x30A0, 0x30B0, 0x30B4,
        0x3108, 0x3170, 0x319C, 0x31A0, 0x31AC, 0x31D4, 0x31D8, 0x3484};
    for (int slot = 0; slot < devuvo_z_avezirod::kDeviceFieldCount; ++slot) {
        profile.device_fields[slot] = kDeviceFields[slot];
    }

    devuvo_z_avezirod::ObjectLayout& objects = profile.object_layout;
    objects.texture_fetch = 0x1C;
    objects.surface_info = 0x18;
    objects.surface_color_depth_info = 0x1C;
    objects.surface_size = 0x24;
    // The two bit fields meet without overlapping: height in bits 3 to 17, width in bits 18 to 31.
    objects.width_shift = 18;
    objects.width_bits = 14;
    objects.height_shift = 3;
    objects.height_bits = 15;
    objects.buffer_base = 0x18;
    objects.buffer_size = 0x1C;

    profile.output_width = 1280;
    profile.output_height = 720;
    profile.scene_resolve_caller = 0x8256620C;
    profile.scene_resolve_outer_caller = 0x8256694C;
    profile.scene_resolve_once = true;
    profile.widens_cameras = true;
    profile.unscaled_screen_fractions = true;
    profile.title_id = 0x51A70C3E;
    profile.shader_files = kShaderFiles;
    // Keep equal to the number of entries in kShaderFiles.
    profile.shader_file_count = 1;
    return profile;
}

const devuvo_z_avezirod::Profile& RendererProfile() {
    static const devuvo_z_avezirod::Profile profile = MakeRendererProfile();
    return profile;
}

}  // namespace stagefire
