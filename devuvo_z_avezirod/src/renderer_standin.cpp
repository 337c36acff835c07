// Until the renderer is built: off, so the GPU plugin's emulation draws.
#include "renderer.h"

namespace devuvo_z_avezirod::renderer {

bool Initialize(const Profile&, rex::system::IGraphicsSystem*, rex::ui::Window*, const std::filesystem::path&) {
    return false;
}
double CameraWidening() { return 1.0; }
void OnCallBegin(CallKind, const PPCContext&, std::uint8_t*, bool) {}
void OnCallCaptured(const CapturedCall&, const StateTracker&, const PPCContext&, std::uint8_t*) {}
void OnFrameEnd(std::uint32_t) {}
void OnCameraWidened(bool) {}
void OnBeginView(const float*) {}
void OnEndViewGeometry() {}

}  // namespace devuvo_z_avezirod::renderer
