// The Xenos graphics system. It draws nothing: its command processor executes the command buffer's
// state for diagnostics (the draw observer) and synchronisation (the renderer's signal gate, swap
// counts and occlusion answers), and without the program's renderer the window is black under the
// overlays. Presentation runs on the window's OpenGL presenter pair; the gamma ramp is the default one.
#include <cstring>
#include <mutex>
#include <string_view>

#include "gpu_plugin/command_processor.h"
#include "runtime/gpu/command_ring.h"
#include "runtime/gpu/gamma_ramp.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/seam_points.h"
#include "runtime/memory.h"
#include "runtime/mmio_handler.h"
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

// The submission block is claimed once for the process (a range cannot be given back); it reaches the
// command processor of the graphics system that stands, and reads 0 while none does.
std::mutex block_mutex;
gpu_plugin::CommandProcessor* block_owner = nullptr;  // guarded by block_mutex

void ClaimSubmissionBlock() {
    static const bool claimed = runtime::MMIOHandler::global_handler()->RegisterRange(
        gpu::kCommandRingBlock, gpu::kCommandRingBlockSize,
        [](std::uint32_t address) {
            std::lock_guard lock(block_mutex);
            return block_owner ? block_owner->ReadRegister(address - gpu::kCommandRingBlock) : 0u;
        },
        [](std::uint32_t address, std::uint32_t value) {
            std::lock_guard lock(block_mutex);
            if (block_owner)
                block_owner->WriteRegister(address - gpu::kCommandRingBlock, value);
        });
    if (!claimed)
        REX_KERNEL_LOG(err, "[gpu] the command ring's registers are claimed by another device");
}

std::uint8_t* GuestMemoryBase() {
    KernelState* state = kernel_state();
    return state && state->memory() ? state->memory()->virtual_membase() : nullptr;
}

class XenosGraphicsSystem final : public IGraphicsSystem {
public:
    ~XenosGraphicsSystem() override {
        if (!processor_)
            return;
        {
            std::lock_guard lock(block_mutex);
            if (block_owner == processor_.get())
                block_owner = nullptr;
        }
        processor_.reset();
    }

    X_STATUS Setup(ui::WindowedAppContext*) override {
        X_STATUS status = X_STATUS_SUCCESS;
        if (seam::Fault(seam::kFaultGpuSetup)) {
            status = X_STATUS_UNSUCCESSFUL;
        } else {
            if (!seam::Fault(seam::kFaultGpuNoPresenter))
                presenter_ = std::make_unique<ui::gl::GLPresenter>();
            if (!seam::Fault(seam::kFaultGpuNoProvider))
                provider_ = std::make_unique<GLDrawerProvider>();
            if (!processor_) {
                std::string why;
                processor_ = gpu_plugin::CommandProcessor::Create(&GuestMemoryBase, why);
                if (processor_) {
                    ClaimSubmissionBlock();
                    std::lock_guard lock(block_mutex);
                    block_owner = processor_.get();
                } else {
                    REX_KERNEL_LOG(err, "[gpu] the command processor's thread cannot start: {}", why);
                    status = X_STATUS_UNSUCCESSFUL;
                }
            }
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
    bool SetDrawObserver(DrawObserverCallback callback, const void* user) override {
        if (!processor_)
            return NotOffered("draw_observer");
        processor_->SetDrawObserver(callback, user);
        return Offered("draw_observer");
    }
    // It never draws, so turning its own drawing off is always granted.
    bool SetHostRendering(bool) override { return Offered("host_rendering"); }
    bool SetOcclusionQueryCallback(OcclusionQueryCallback callback, void* user) override {
        if (!processor_)
            return NotOffered("occlusion_query");
        processor_->SetOcclusionQueryCallback(callback, user);
        return Offered("occlusion_query");
    }
    // (none, none) is the renderer's probe, which also removes a gate.
    bool SetSignalGate(SignalGateCallback callback, void*) override {
        if (!processor_)
            return NotOffered("signal_gate");
        processor_->SetSignalGate(callback);
        return Offered("signal_gate");
    }
    void SetSwapCallback(SwapCallback callback, void* user) override {
        if (!processor_) {
            NotOffered("swap_callback");
            return;
        }
        processor_->SetSwapCallback(callback, user);
        Offered("swap_callback");
    }
    // Asked every frame: not journaled.
    bool GetSwapCounters(std::uint64_t* issued, std::uint64_t* executed) override {
        if (!processor_)
            return false;
        processor_->SwapCounters(issued, executed);
        return true;
    }
    // The guest's ramp writes are not decoded, so the ramp stays at its default.
    bool GetGammaRamp(GammaRamp* ramp) override {
        if (!ramp) return false;
        *ramp = DefaultGammaRamp();
        return true;
    }

private:
    static bool Offered(std::string_view operation) {
        seam::JournalFormat("gpu.offer", "{} yes", operation);
        return true;
    }
    // Before Setup there is no command processor to offer them on.
    static bool NotOffered(std::string_view operation) {
        seam::JournalFormat("gpu.offer", "{} no", operation);
        return false;
    }

    // Made by Setup on the UI thread; they live as long as the graphics system.
    std::unique_ptr<ui::gl::GLPresenter> presenter_;
    std::unique_ptr<GLDrawerProvider> provider_;
    std::unique_ptr<gpu_plugin::CommandProcessor> processor_;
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
