// The guest memory of queued draws, made current in one batch ahead of their execution.
#include "draw.h"

#include "guest_memory.h"
#include "rex/graphics/gpu_register_info.h"
#include "shaders.h"

namespace devuvo_z_avezirod {

namespace regs = rex::graphics::registers;

namespace {

constexpr std::uint64_t kMirrorEnd = rex::graphics::SharedMemory::kBufferSize;

// The sum is formed in 64 bits, so a range near the top of the 32-bit space cannot wrap back into
// bounds: 0xFFFFFFF0 plus 0x20 gives 0x100000010.
bool InMirror(std::uint32_t address, std::uint64_t size) {
    return address < kMirrorEnd && address + size <= kMirrorEnd;
}

}  // namespace

void CollectGuestRanges(const rex::graphics::UcodeConstantUsage& usage, const rex::graphics::GpuRegisterFile& registers,
                        GuestRanges& ranges) {
    ForEachVertexBuffer(usage, registers, [&ranges](std::uint32_t address, std::uint32_t size) {
        if (size != 0 && InMirror(address, size)) ranges.emplace_back(address, size);
    });
    const std::uint32_t initiator = registers[regs::VGT_DRAW_INITIATOR];
    const std::uint32_t count = initiator >> 16;
    if (((initiator >> 6) & 3) != 0 || count == 0) return;  // not DMA indices
    // Bit 11 selects 32-bit indices: 300 indices take 600 bytes with a shift of 1 and 1200 with a
    // shift of 2.
    const std::uint32_t shift = (initiator & (1u << 11)) ? 2 : 1;
    const std::uint64_t size = std::uint64_t{count} << shift;
    // Address bits below the index size are dropped: 0x1003 becomes 0x1002 for 16-bit indices and
    // 0x1000 for 32-bit ones.
    const std::uint32_t address = registers[regs::VGT_DMA_BASE] & ~((1u << shift) - 1);
    if (!InMirror(address, size)) return;
    ranges.emplace_back(address, static_cast<std::uint32_t>(size));
}

void DrawPath::CollectDrawRanges(const ShaderProgram& vertex_program, const rex::graphics::GpuRegisterFile& registers,
                                 GuestRanges& ranges) {
    if (vertex_program.microcode.empty() || !shader_cache_) return;
    const rex::graphics::SpirvShader* shader = shader_cache_->Find(0, vertex_program.hash);
    // The ranges come from the analysed constant usage, so a draw whose shader has not been
    // analysed yet adds none.
    if (!shader || !shader->is_ucode_analyzed()) return;
    CollectGuestRanges(shader->analysis().constants, registers, ranges);
}

void DrawPath::UploadRangesAhead(const GuestRanges& ranges, std::uint32_t draws) {
    if (!guest_memory_) return;
    // Stamp and flag are set even when no range was collected: the caller counts the batch as open
    // either way and closes it through EndUploadAhead.
    ++guest_memory_->batch_stamp;
    guest_memory_->batch_flag = true;
    if (ranges.empty()) return;
    ahead_ranges_.clear();
    for (const auto& [address, size] : ranges) ahead_ranges_.push_back({address, size});
    guest_memory_->EnsureRangesCurrent(ahead_ranges_.data(), ahead_ranges_.size());
    ++stats.upload_ahead_batches;
    stats.upload_ahead_draws += draws;
}

void DrawPath::EndUploadAhead() {
    if (guest_memory_) guest_memory_->batch_flag = false;
}

}  // namespace devuvo_z_avezirod
