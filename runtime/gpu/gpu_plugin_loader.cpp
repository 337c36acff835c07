/*
 * Finds a plugin library beside the executable, opens it and asks its exported factory for a
 * graphics system that drives the backend. Refusals go through one lambda that logs the reason,
 * writes a journal entry and returns null; success writes its own entry.
 */
#include <dlfcn.h>

#include <string>

#include "platform/known_folders.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/seam_points.h"

namespace rex::system {

std::unique_ptr<IGraphicsSystem> LoadGpuPlugin(std::string_view name, std::string_view backend) {
    auto refuse = [&](std::string_view reason) {
        REX_KERNEL_LOG(err, "[gpu] the GPU plugin '{}' (backend '{}') was not loaded: {}", name, backend, reason);
        seam::JournalFormat("gpu.load", "{} {} refused", name, backend);
        return std::unique_ptr<IGraphicsSystem>();
    };
    if (seam::Fault(seam::kFaultGpuLoad)) return refuse("failure injected");
    // The name becomes part of a file name, so separators and ".." are refused to keep the lookup
    // inside the executable's folder.
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name.find("..") != std::string_view::npos)
        return refuse("the name is not a plain plugin name");

    const std::filesystem::path folder = platform::ExecutablePath().parent_path();
    std::filesystem::path file;
    for (const char* suffix : {"", "rd", "d"}) {
        const std::filesystem::path candidate = folder / ("rexgpu-" + std::string(name) + suffix + ".so");
        std::error_code error;
        // The error_code overload does not throw on a file system error; such a candidate counts
        // as absent and the next suffix is tried.
        if (std::filesystem::is_regular_file(candidate, error)) {
            file = candidate;
            break;
        }
    }
    if (file.empty()) return refuse(fmt::format("no rexgpu-{}.so, rexgpu-{}rd.so or rexgpu-{}d.so in {}", name, name, name, folder.string()));

    // Never closed: the graphics system's code and its callbacks stay in use until the process ends.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes an unresolved symbol fail here and not at some later call into the plugin.
    if (!library) {
        // Read once and kept, since reading clears the message; a null must not reach the
        // string_view.
        const char* error = dlerror();
        return refuse(error ? error : "dlopen failed");
    }
    auto factory = reinterpret_cast<CreateGraphicsSystemFunction>(dlsym(library, kCreateGraphicsSystemSymbol));
    if (!factory) return refuse(fmt::format("{} exports no {}", file.string(), kCreateGraphicsSystemSymbol));
    // The factory needs a terminated string, which a string_view does not promise. The temporary
    // dies after this statement, and the returned object belongs to the unique_ptr.
    std::unique_ptr<IGraphicsSystem> system(factory(std::string(backend).c_str()));
    if (!system) return refuse(fmt::format("the plugin does not drive the backend '{}'", backend));
    REX_KERNEL_LOG(info, "[gpu] loaded {} for backend '{}'", file.string(), backend);
    seam::JournalFormat("gpu.load", "{} {} ok", name, backend);
    return system;
}

}  // namespace rex::system
