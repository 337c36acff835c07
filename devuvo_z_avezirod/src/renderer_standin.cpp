// Until the renderer's initialisation is built: off, so the GPU plugin's emulation draws.
#include "renderer.h"

namespace devuvo_z_avezirod::renderer {

bool Initialize(const Profile&, rex::system::IGraphicsSystem*, rex::ui::Window*, const std::filesystem::path&) {
    return false;
}
double CameraWidening() { return 1.0; }

}  // namespace devuvo_z_avezirod::renderer
