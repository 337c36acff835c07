/*
 * Runs packets through the plugin's executor and copies its registers and bound shaders out, once
 * after Execute and once at a draw packet, so the snapshot keeps what the draw saw.
 */
#include "tests/state_tracker_differential/reference_processor.h"

#include <algorithm>

namespace differential {

namespace {

std::optional<Microcode> BoundOf(const gpu_plugin::BoundMicrocode& stage) {
    if (!stage.bound) return std::nullopt;
    return Microcode{stage.hash, stage.dwords};
}

}  // namespace

void ReferenceProcessor::Execute(std::uint32_t address, std::span<const std::uint32_t> raw) {
    executor_.Execute(address, raw);
    TakeState();
}

void ReferenceProcessor::TakeState() {
    std::copy_n(executor_.registers(), kRegisterCount, registers_.begin());
    vertex_shader_ = BoundOf(executor_.vertex_shader());
    pixel_shader_ = BoundOf(executor_.pixel_shader());
}

void ReferenceProcessor::OnDraw(std::uint32_t, std::uint32_t packet_end) {
    // The executor is still inside Execute here, so the copies are stale until taken again.
    TakeState();
    last_draw_ = DrawSnapshot{packet_end, registers_, vertex_shader_, pixel_shader_};
}

}  // namespace differential
