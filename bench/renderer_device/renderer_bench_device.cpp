#include "renderer_bench_device.h"

#include <memory>

namespace devuvo_z_avezirod::bench {

Device* BenchDevice() {
    static const std::unique_ptr<Device> device = [] {
        auto made = std::make_unique<Device>();
        return made->Create(nullptr, false, 0) ? std::move(made) : nullptr;
    }();
    return device.get();
}

}  // namespace devuvo_z_avezirod::bench
