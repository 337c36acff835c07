// The application frame. Its keys are registered before main, like every other source file's.
#include "runtime/cvar_define.h"

// Pairs by name and type with its REX_DECLARE line in rex_app.h, as the keys below do, so a rename
// must touch both.
REX_DEFINE_bool(achievements_cache_only, false, "UI",
                "Write the title's achievements for a launcher (the user data's achievements folder: "
                "<TITLEID>.info.toml and the icons) and quit without starting the game")
    .lifecycle(rex::cvar::Lifecycle::kStartup);
// The empty default names no package.
REX_DEFINE_string(install_content, "", "UI",
                  "Install an Xbox 360 content package (an STFS file: LIVE, PIRS or CON) as this title's "
                  "downloadable content, extracted into the user data's content folder, and quit without "
                  "starting the game")
    .lifecycle(rex::cvar::Lifecycle::kStartup);
// Free text without an allowed list, so a plugin name is not checked at this point.
REX_DEFINE_string(gpu_plugin, "", "GPU",
                  "GPU emulation plugin to load at startup (e.g. 'xenos'); empty disables GPU emulation")
    .lifecycle(rex::cvar::Lifecycle::kStartup);
// The default has to be in the allowed list, and a new backend needs adding both there and in the
// description.
REX_DEFINE_string(gpu_backend, "any", "GPU",
                  "Graphics backend of the GPU plugin: any (the first compiled in, D3D12 on Windows), d3d12 or "
                  "vulkan")
    .allowed({"any", "d3d12", "vulkan"})
    .lifecycle(rex::cvar::Lifecycle::kStartup);
