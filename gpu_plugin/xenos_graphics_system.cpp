// The Xenos graphics system. It does not emulate the GPU: without the program's renderer the window is
// black under the overlays. Presentation runs on the window's OpenGL presenter pair; the command-buffer
// operations answer "not offered" (false) until the plugin walks the command buffer.
#include <cstring>
#include <string_view>

#include "runtime/gpu/graphics_system.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/seam_points.h"

namespace {

using namespace rex;
using namespace rex::system;

class XenosGraphicsSystem final : public IGraphicsSystem {
public:
    X_STATUS Setup(ui::WindowedAppContext*) override {
        X_STATUS status = X_STATUS_SUCCESS;
        if (seam::Fault(seam::kFaultGpuSetup)) status = X_STATUS_UNSUCCESSFUL;
        seam::JournalFormat("gpu.setup", "{:08X}", status);
        return status;
    }
    ui::Presenter* presenter() override { return nullptr; }
    ImmediateDrawerProvider* immediate_drawer_provider() override { return nullptr; }

    void InitializeShaderStorage(const std::filesystem::path& cache_root, std::uint32_t title_id, bool) override {
        // Nothing is translated here, so there is nothing to store.
        seam::JournalFormat("gpu.shader_storage", "{:08X} {}", title_id, cache_root.string());
    }
    bool SetDrawObserver(DrawObserverCallback, const void*) override { return false; }
    bool SetHostRendering(bool) override { return false; }
    bool SetOcclusionQueryCallback(OcclusionQueryCallback, void*) override { return false; }
    bool SetSignalGate(SignalGateCallback, void*) override { return false; }
    bool GetSwapCounters(std::uint64_t*, std::uint64_t*) override { return false; }
    void SetSwapCallback(SwapCallback, void*) override {}
    bool GetGammaRamp(GammaRamp*) override { return false; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) IGraphicsSystem* rex_create_graphics_system(const char* backend) {
    const std::string_view name = backend ? backend : "";
    if (name != "any" && name != "vulkan") {
        REX_KERNEL_LOG(err, "[gpu] the Xenos plugin does not drive the backend '{}'", name);
        return nullptr;
    }
    return new XenosGraphicsSystem();
}
