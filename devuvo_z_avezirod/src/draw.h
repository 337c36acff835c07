#pragma once
// The draw path: a game draw turned into a host draw with its shaders, pipeline and bindings.
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "profile.h"
#include "runtime/cvar_define.h"
#include "state_programs.h"

namespace rex::graphics {
class GpuRegisterFile;
}
namespace rex::memory {
class Memory;
}

// Whether translations read the render scale from each draw's constants (D128); the shader cache and
// the pipeline tool modes read it.
REX_DECLARE_bool(devuvo_z_avezirod_scale_in_constants);

namespace devuvo_z_avezirod {

class Device;
class ResolvedTextures;
struct HostTarget;

// Guest data a draw command carries with it: `length` bytes copied from `address`.
struct CapturedData {
    std::uint32_t address = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
};

// Guest ranges {address, bytes} a queued draw will read.
using GuestRanges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct DrawStats {
    std::uint32_t draw_calls = 0;
    std::uint32_t upload_ahead_batches = 0;
    std::uint32_t upload_ahead_draws = 0;
};

class DrawPath {
public:
    DrawPath();
    ~DrawPath();

    bool Initialize(Device* device, rex::graphics::GpuRegisterFile* registers, rex::memory::Memory* memory,
                    ResolvedTextures* resolved, const float render_scale[2], const std::filesystem::path& storage_base);
    void Draw(const ShaderProgram& vertex_program, const ShaderProgram& pixel_program,
              std::span<const CapturedData> captured, HostTarget* const targets[5], bool tiled);
    // The guest address of the last resolved texture a draw read, or 0; resets it.
    std::uint32_t TakeLastResolvedRead();
    void CollectDrawRanges(const ShaderProgram& vertex_program, const rex::graphics::GpuRegisterFile& registers,
                           GuestRanges& ranges);
    void UploadRangesAhead(const GuestRanges& ranges, std::uint32_t draws);
    void EndUploadAhead();

    // Per-draw inputs, written by the frame executor before each Draw.
    bool fit_unequal_scale = false;
    bool wait_for_pipelines = false;
    bool steady_pass = false;
    bool jitter_screen_draws = false;
    float jitter[2] = {0, 0};
    std::uint32_t screen_size[2] = {0, 0};
    bool view_search_pending = false;
    bool jitter_after_view = false;
    bool object_motion = false;
    bool camera_vote = false;
    // Set by a draw that found the main view; the executor reads and clears it.
    bool view_found = false;

    // The immediate context's state the draw path last set; whoever draws past it clears them.
    bool targets_valid = false;
    bool viewport_valid = false;
    const void* last_committed = nullptr;

    // Set by the executor after Initialize.
    void (*upload_ahead)() = nullptr;
    const TextureSizeConstant* texture_size_constants = nullptr;
    std::uint32_t texture_size_constant_count = 0;

    DrawStats stats;
};

}  // namespace devuvo_z_avezirod
