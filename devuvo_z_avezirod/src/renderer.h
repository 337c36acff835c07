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
// The renderer's teardown, once, while the runtime and its guest memory still stand: the capture
// stops, the render thread ends (the commands it had not run are dropped), the graphics system's
// callbacks are removed, and the long-lived objects go in their order, the draw path (its watches, its
// translation workers and its pipeline-cache saver) before the device objects and the Device.
void Shutdown();
// The end of a run that the process leaves at once (its window closed, a signal), while the title's
// threads may still run: the capture stops, the render thread ends and what the run made for the next
// one is written, as Shutdown writes it; nothing is destroyed. Shutdown does nothing after it.
void FinishRunBeforeExit();

}  // namespace devuvo_z_avezirod::renderer
