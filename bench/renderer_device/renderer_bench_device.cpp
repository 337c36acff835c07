#include "renderer_bench_device.h"

#include <cstdlib>
#include <memory>

#include "devuvo_z_avezirod/src/renderer_state.h"
#include "devuvo_z_avezirod/src/renderer_statics.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/memory.h"

namespace devuvo_z_avezirod::bench {

Device* BenchDevice() {
    static const std::unique_ptr<Device> device = [] {
        auto made = std::make_unique<Device>();
        return made->Create(nullptr, false, 0) ? std::move(made) : nullptr;
    }();
    return device.get();
}

namespace {

std::unique_ptr<rex::memory::Memory>& TheMemory() {
    static std::unique_ptr<rex::memory::Memory> memory = rex::memory::Memory::Create();
    return memory;
}

}  // namespace

bool RendererReady() {
    static const bool ready = [] {
        const std::unique_ptr<rex::memory::Memory>& memory = TheMemory();
        if (!memory) return false;
        // The renderer owns its device; the draw path and the targets must share it.
        auto made = std::make_unique<Device>();
        if (!made->Create(nullptr, false, 0)) return false;
        renderer::device = std::move(made);
        static rex::system::KernelState kernel(nullptr, memory.get());
        static Profile profile;
        profile.output_width = 1280;
        profile.output_height = 720;
        renderer::State().profile = &profile;
        renderer::render_targets.Initialize(renderer::device->render_device.get(), renderer::State().render_scale);
        renderer::resolved_textures.device = renderer::device->render_device.get();
        renderer::register_file = std::make_unique<rex::graphics::GpuRegisterFile>();
        // The draw path reads the memory and the kernel state made here, which go before the renderer's
        // own statics at exit: it goes first, once the GPU is done with it.
        std::atexit([] {
            renderer::device->context->WaitForIdle();
            renderer::draw_path.reset();
        });
        return true;
    }();
    return ready;
}

rex::memory::Memory* RendererMemory() { return RendererReady() ? TheMemory().get() : nullptr; }

}  // namespace devuvo_z_avezirod::bench
