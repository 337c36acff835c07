#pragma once
// One renderer command: what a captured Direct3D call needs on the renderer thread, copied on the
// game's thread. By the time the command runs the game may have rewritten the guest memory the call
// read, so the command holds copies, never pointers into guest memory; guest addresses in it are only
// keys. The tracker's program records are the one exception: the tracker keeps them alive.
#include <cstdint>
#include <vector>

#include "call_kind.h"
#include "profile.h"
#include "state_programs.h"

namespace devuvo_z_avezirod {

enum class RenderCommandKind : std::uint8_t {
    kNone = 0,  // a freshly acquired slot
    kDraw = 1,
    kClear = 2,
    kResolve = 3,
    kBeginTiling = 4,
    kEndTiling = 5,
    kQuery = 6,
    kPresent = 7,
    kFrameEnd = 8,
    kBeginView = 9,
    kEndViewGeometry = 10,
    kCameraWidened = 11,
};

// A guest render-target or depth/stencil surface as its surface object describes it; address 0 is no
// surface, every other field 0 with it.
struct GuestSurface {
    std::uint32_t address = 0;           // of the surface object
    std::uint32_t surface_info = 0;      // RB_SURFACE_INFO layout: pitch 0-13, MSAA mode 16-17
    std::uint32_t color_depth_info = 0;  // RB_COLOR_INFO / RB_DEPTH_INFO layout: EDRAM base 0-11, format 16-19
    std::uint32_t width = 0;             // pixels
    std::uint32_t height = 0;
    std::uint8_t is_depth = 0;

    bool operator==(const GuestSurface&) const = default;
};

// Reads the surface object at guest address `surface` (0: the empty surface). A field the layout does
// not name reads as 0.
GuestSurface ReadGuestSurface(std::uint8_t* base, std::uint32_t surface, bool is_depth, const ObjectLayout& layout);

// Data a draw took from guest memory that the game may reuse at once (inline vertices, indices).
struct InlineBuffer {
    std::uint32_t address = 0;  // guest address it was copied from
    std::uint32_t offset = 0;   // into the command's inline bytes
    std::uint32_t length = 0;   // bytes
};

inline constexpr int kSurfaceCount = 5;  // colour targets 0-3, then depth/stencil
inline constexpr int kDepthSurface = 4;

struct RenderCommand {
    RenderCommandKind kind = RenderCommandKind::kNone;
    CallKind call_kind = 0;  // Draw: the draw call
    // Draw and Present: every register write recorded since the last command that took them, in the
    // run format of ApplyRegisterWrites. Its storage is swapped with the tracker's, never copied.
    std::vector<std::uint32_t> register_writes;
    std::uint32_t arguments[8] = {};  // the call's r3 to r10
    double float_argument = 0;        // its f1: the depth value of ClearF and Resolve
    GuestSurface surfaces[kSurfaceCount] = {};
    const ShaderProgram* vertex_program = nullptr;  // the tracker's, current at the draw; null when none
    const ShaderProgram* pixel_program = nullptr;
    InlineBuffer inline_buffers[2] = {};
    std::uint32_t inline_buffer_count = 0;
    std::vector<std::uint8_t> inline_bytes;  // the inline buffers' data back to back
    std::uint8_t has_clear_color = 0;
    std::uint8_t has_rectangle = 0;
    std::uint32_t clear_color[4] = {};  // the colour's float bit patterns, in guest memory order
    std::uint32_t rectangle[4] = {};    // x1, y1, x2, y2
    std::uint8_t has_texture = 0;       // Resolve: a destination texture; Present: a front buffer
    std::uint8_t has_source_rectangle = 0;
    std::uint8_t has_destination_point = 0;
    std::uint8_t scene_resolve = 0;  // the Resolve that finishes the game's 3D scene
    std::uint32_t texture_fetch[6] = {};
    std::uint32_t source_rectangle[4] = {};
    std::uint32_t destination_point[2] = {};
    std::uint32_t copy_dest_info = 0;  // RB_COPY_DEST_INFO as the call wrote it
    std::uint32_t stencil_clear = 0;   // bits 0-7 of the call's last RB_DEPTH_CLEAR
    std::uint32_t caller = 0;          // the Resolve's guest return address
    std::uint32_t tile_count = 0;
    std::uint32_t tile_extent[2] = {};  // largest right and bottom tile edges
    std::uint32_t query_address = 0;    // where the guest's sample count goes
    std::uint32_t frame = 0;
    std::uint8_t has_view_matrix = 0;
    std::uint8_t flag = 0;  // EndTiling: a resolve destination is named; CameraWidened: its flag
    float view_matrix[16] = {};
    std::uint32_t commands_in_frame = 0;  // since the previous FrameEnd, this one included
    std::uint64_t swap = 0;               // the guest swap at which the frame is shown; 0 none

    // Prepares a reused slot. Only what every kind may leave unset is reset; each capture step writes
    // the rest of what its kind reads. The lists keep their storage, so steady capture allocates nothing.
    void Reset() {
        kind = RenderCommandKind::kNone;
        register_writes.clear();
        inline_bytes.clear();
        inline_buffer_count = 0;
        vertex_program = nullptr;
        pixel_program = nullptr;
        has_clear_color = has_rectangle = has_texture = has_source_rectangle = has_destination_point = 0;
        scene_resolve = has_view_matrix = flag = 0;
        stencil_clear = 0;
        caller = 0;
        swap = 0;
    }
};

}  // namespace devuvo_z_avezirod
