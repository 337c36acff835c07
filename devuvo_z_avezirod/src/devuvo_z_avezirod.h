#pragma once
// The renderer's entry as the game's application reaches it. Until the call catalogue and the call
// entry are built, Initialize starts nothing: the GPU plugin's path draws.
#include <filesystem>

namespace rex::system {
class IGraphicsSystem;
}
namespace rex::ui {
class Window;
}

namespace devuvo_z_avezirod {

struct Profile;

// Once, when the runtime is ready: the title's profile, the GPU plugin, the game's window and the
// runtime's cache folder. The graphics system and the window are only passed on.
void Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics_system, rex::ui::Window* window,
                const std::filesystem::path& cache_root);

// The renderer's version line, logged at start.
const char* VersionText();

}  // namespace devuvo_z_avezirod
