#pragma once
// The renderer's primitive processor: the two host index buffers primitive processing needs. The
// built-in buffer holds the fixed index ranges (fans, quads, sprite expansion); the converted buffer
// holds the indices converted on the CPU this frame, written into a CPU copy at the same offsets and
// copied to the device before each draw that reads them. Renderer thread only.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/render_device.h"
#include "rex/graphics/primitive_processor.h"

namespace devuvo_z_avezirod {

// Where a draw's indices are on the host.
struct HostIndices {
    gfx::Buffer* buffer = nullptr;  // null: the guest's own buffer in the device mirror, or no indices
    std::uint64_t offset = 0;       // bytes into `buffer`, or the guest address for the mirror
};

class Primitives : public rex::graphics::PrimitiveProcessor {
public:
    static constexpr std::uint32_t kConvertedSize = 33554432;

    Primitives(const rex::graphics::GpuRegisterFile& registers, rex::memory::Memory& memory,
               rex::graphics::SharedMemory& shared_memory, gfx::RenderDevice& device, gfx::DeviceContext& context);
    ~Primitives() override;

    // False when primitive processing cannot start.
    bool Initialize();
    // Copies what was handed out since the last upload; true when it copied anything.
    bool UploadConverted();
    // After the frame's last draw: this frame's handles become invalid.
    void EndFrame();
    // The buffer and offset of a processed draw's indices (index sources 2-4; 1 gives the guest address).
    HostIndices Resolve(const rex::graphics::ProcessedPrimitives& result) const;

    gfx::Buffer* builtin_buffer() const { return builtin_.get(); }
    gfx::Buffer* converted_buffer() const { return converted_.get(); }
    const std::uint8_t* staging() const { return staging_.get(); }
    std::uint32_t used() const { return used_; }
    std::uint32_t uploaded() const { return uploaded_; }
    const std::vector<std::uint64_t>& offsets() const { return offsets_; }

protected:
    bool CreateBuiltinIndexBuffer(std::uint64_t size, const BuiltinFill& fill) override;
    void* RequestHostConvertedIndexBufferForCurrentFrame(std::uint32_t width, std::uint32_t count, bool coalign,
                                                         std::uint32_t coalign_address,
                                                         std::uint64_t& handle) override;

private:
    struct AlignedFree {
        std::size_t alignment;
        void operator()(std::uint8_t* bytes) const;
    };
    using AlignedBytes = std::unique_ptr<std::uint8_t[], AlignedFree>;
    // `size` zeroed bytes at a multiple of `alignment`; null when they cannot be allocated.
    static AlignedBytes AllocateZeroed(std::size_t size, std::size_t alignment);

    gfx::RenderDevice& device_;
    gfx::DeviceContext& context_;
    gfx::Ref<gfx::Buffer> builtin_;
    gfx::Ref<gfx::Buffer> converted_;
    AlignedBytes staging_{nullptr, AlignedFree{16}};
    std::uint32_t used_ = 0;
    std::uint32_t uploaded_ = 0;
    std::vector<std::uint64_t> offsets_;
};

}  // namespace devuvo_z_avezirod
