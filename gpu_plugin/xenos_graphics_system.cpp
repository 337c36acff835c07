// The Xenos graphics system. It does not emulate the GPU: without the program's renderer the window is
// black under the overlays. Presentation runs on the window's OpenGL presenter pair; the command-buffer
// operations answer "not offered" (false) until the plugin walks the command buffer, and the gamma ramp
// is the default one.
#include <cstring>
#include <string_view>

#include "runtime/gpu/gamma_ramp.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/seam_points.h"
#include "runtime/ui/gl/gl_immediate_drawer.h"
#include "runtime/ui/gl/gl_presenter.h"

namespace {

using namespace rex;
using namespace rex::system;

class GLDrawerProvider final : public ImmediateDrawerProvider {
public:
    std::unique_ptr<ui::ImmediateDrawer> CreateImmediateDrawer() override {
        return std::make_unique<ui::gl::GLImmediateDrawer>();
    }
};

class XenosGraphicsSystem final : public IGraphicsSystem {
public:
    X_STATUS Setup(ui::WindowedAppContext*) override {
        X_STATUS status = X_STATUS_SUCCESS;
        if (seam::Fault(seam::kFaultGpuSetup)) {
            status = X_STATUS_UNSUCCESSFUL;
        } else {
            if (!seam::Fault(seam::kFaultGpuNoPresenter)) presenter_ = std::make_unique<ui::gl::GLPresenter>();
            if (!seam::Fault(seam::kFaultGpuNoProvider)) provider_ = std::make_unique<GLDrawerProvider>();
        }
        seam::JournalFormat("gpu.setup", "{:08X} presenter={} provider={}", status, presenter_ ? "yes" : "no",
                            provider_ ? "yes" : "no");
        return status;
    }
    ui::Presenter* presenter() override { return presenter_.get(); }
    ImmediateDrawerProvider* immediate_drawer_provider() override { return provider_.get(); }

    void InitializeShaderStorage(const std::filesystem::path& cache_root, std::uint32_t title_id, bool) override {
        // Nothing is translated here, so there is nothing to store.
        seam::JournalFormat("gpu.shader_storage", "{:08X} {}", title_id, cache_root.string());
    }
    bool SetDrawObserver(DrawObserverCallback, const void*) override { return NotOffered("draw_observer"); }
    bool SetHostRendering(bool) override { return NotOffered("host_rendering"); }
    bool SetOcclusionQueryCallback(OcclusionQueryCallback, void*) override { return NotOffered("occlusion_query"); }
    bool SetSignalGate(SignalGateCallback, void*) override { return NotOffered("signal_gate"); }
    void SetSwapCallback(SwapCallback, void*) override { NotOffered("swap_callback"); }
    // Asked every frame: not journaled.
    bool GetSwapCounters(std::uint64_t*, std::uint64_t*) override { return false; }
    // The guest's ramp writes are not decoded, so the ramp stays at its default.
    bool GetGammaRamp(GammaRamp* ramp) override {
        if (!ramp) return false;
        *ramp = DefaultGammaRamp();
        return true;
    }

private:
    // The renderer's set-up calls, answered "not offered" until the plugin walks the command buffer.
    static bool NotOffered(std::string_view operation) {
        seam::JournalFormat("gpu.offer", "{} no", operation);
        return false;
    }

    // Made by Setup on the UI thread; they live as long as the graphics system.
    std::unique_ptr<ui::gl::GLPresenter> presenter_;
    std::unique_ptr<GLDrawerProvider> provider_;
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
