#pragma once
// The renderer's face toward the call entry: it turns captured calls into render commands.
#include <cstdint>
#include <filesystem>

#include "call_kind.h"
#include "profile.h"
#include "runtime/ppc_context.h"
#include "state.h"

namespace rex::system {
class IGraphicsSystem;
}
namespace rex::ui {
class Window;
}

namespace devuvo_z_avezirod::renderer {

// True when the renderer draws the frames.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics, rex::ui::Window* window,
                const std::filesystem::path& cache_folder);
double CameraWidening();
void OnCallBegin(CallKind kind, const PPCContext& context, std::uint8_t* base, bool nested);
void OnCallCaptured(const CapturedCall& call, const StateTracker& tracker, const PPCContext& context,
                    std::uint8_t* base);
void OnFrameEnd(std::uint32_t frame);
void OnCameraWidened(bool widened);
void OnBeginView(const float* view_matrix);
void OnEndViewGeometry();

}  // namespace devuvo_z_avezirod::renderer
