/*
 * Hands out index memory to the base primitive processor and tells a draw where its indices lie.
 * Converted indices take consecutive pieces of one CPU block, UploadConverted sends the new part
 * to the device, and Resolve turns a handle into a buffer and offset. Within a frame the order is
 * request, write, upload, draw; EndFrame then rewinds the block for reuse.
 */
#include "primitives.h"

#include <cstring>
#include <new>

#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

using rex::graphics::PrimitiveProcessor;

constexpr std::uint32_t kConvertedMegabytes = Primitives::kConvertedSize >> 20;
// The co-alignment slack: a pointer moved forward by up to 15 bytes to match the guest address mod 16.
constexpr std::uint64_t kCoalignSlack = 16;
// With the block itself at a multiple of 16, an offset into it has the same remainder mod 16 as
// the pointer, so co-alignment also holds for offsets in the device buffer.
constexpr std::size_t kStagingAlignment = 16;

gfx::BufferDesc IndexBufferDesc(const char* name, std::uint64_t size, gfx::USAGE usage) {
    gfx::BufferDesc desc;
    desc.Name = name;
    desc.Size = size;
    desc.BindFlags = gfx::BIND_INDEX_BUFFER;
    desc.Usage = usage;
    desc.CPUAccessFlags = gfx::CPU_ACCESS_NONE;
    desc.ImmediateContextMask = 1;
    return desc;
}

}  // namespace

// Aligned new must be paired with a delete of the same alignment. The deleter carries the value
// because blocks here use both 16 and 32.
void Primitives::AlignedFree::operator()(std::uint8_t* bytes) const {
    ::operator delete[](bytes, std::align_val_t{alignment});
}

Primitives::AlignedBytes Primitives::AllocateZeroed(std::size_t size, std::size_t alignment) {
    auto* bytes = static_cast<std::uint8_t*>(::operator new[](size, std::align_val_t{alignment}, std::nothrow));
    if (bytes) std::memset(bytes, 0, size);
    return AlignedBytes(bytes, AlignedFree{alignment});
}

Primitives::Primitives(const rex::graphics::GpuRegisterFile& registers, rex::memory::Memory& memory,
                       rex::graphics::SharedMemory& shared_memory, gfx::RenderDevice& device,
                       gfx::DeviceContext& context)
    : PrimitiveProcessor(registers, memory, shared_memory), device_(device), context_(context) {}

Primitives::~Primitives() {
    // Called here because the base destructor runs only after this class's members are gone.
    ReleaseCommon();
    staging_.reset();
    converted_ = nullptr;
    builtin_ = nullptr;
}

bool Primitives::Initialize() {
    // The host draws none of fans, loops, quads, sprites or rectangles itself: they are always converted
    // or expanded, whatever the keys that force conversion say.
    if (!InitializeCommon(true, false, false, false, false, false)) return false;
    converted_ = device_.CreateBuffer(
        IndexBufferDesc("DevuvoZAvezirod converted indices", kConvertedSize, gfx::USAGE_DEFAULT));
    staging_ = AllocateZeroed(kConvertedSize, kStagingAlignment);
    return converted_ && staging_;
}

bool Primitives::CreateBuiltinIndexBuffer(std::uint64_t size, const BuiltinFill& fill) {
    AlignedBytes contents = AllocateZeroed(size, 32);
    if (!contents) return false;
    fill(contents.get());
    // The contents are freed on return, so they serve only as initial data for the creation call.
    // An immutable buffer cannot be filled later.
    const gfx::BufferData data{contents.get(), size};
    builtin_ = device_.CreateBuffer(IndexBufferDesc("DevuvoZAvezirod built-in indices", size, gfx::USAGE_IMMUTABLE),
                                    &data);
    return bool(builtin_);
}

void* Primitives::RequestHostConvertedIndexBufferForCurrentFrame(std::uint32_t width, std::uint32_t count,
                                                                 bool coalign, std::uint32_t coalign_address,
                                                                 std::uint64_t& handle) {
    if (!staging_) return nullptr;
    // In 64 bits: no count can wrap past the size check.
    const std::uint64_t needed = (std::uint64_t{count} << (width == 1 ? 2 : 1)) + (coalign ? kCoalignSlack : 0);
    // Rounds up to a multiple of 4, the largest index size: 10 used bytes give a start of 12.
    const std::uint64_t start = (std::uint64_t{used_} + 3) & ~std::uint64_t{3};
    if (start + needed > kConvertedSize) {
        REX_LOG_ERROR("[devuvo_z_avezirod] converted indices: the frame needs more than {} MB", kConvertedMegabytes);
        return nullptr;
    }
    // The whole slack is consumed even when fewer bytes are skipped.
    used_ = static_cast<std::uint32_t>(start + needed);
    std::uint8_t* pointer = staging_.get() + start;
    // Moves forward to the guest address's remainder mod 16. A pointer at remainder 12 and a guest
    // address at 4 give (4 - 12) & 15 = 8, and 12 + 8 is again 4 mod 16.
    if (coalign) pointer += (coalign_address - reinterpret_cast<std::uintptr_t>(pointer)) & 15;
    // The handle is a position in offsets_, not a byte offset; Resolve translates it.
    handle = offsets_.size();
    offsets_.push_back(static_cast<std::uint64_t>(pointer - staging_.get()));
    return pointer;
}

bool Primitives::UploadConverted() {
    if (uploaded_ >= used_ || !converted_) return false;
    // Indices must be written before this call, since a range counts as uploaded once copied and
    // is not sent again this frame. With 60 bytes uploaded and 100 used, 40 bytes go to offset 60.
    context_.UpdateBuffer(converted_.get(), uploaded_, used_ - uploaded_, staging_.get() + uploaded_,
                          gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    uploaded_ = used_;
    return true;
}

void Primitives::EndFrame() {
    // The cached conversions name this frame's offsets.
    DropCachedConversions();
    used_ = 0;
    uploaded_ = 0;
    offsets_.clear();
}

HostIndices Primitives::Resolve(const rex::graphics::ProcessedPrimitives& result) const {
    switch (result.index_source) {
        case kSourceBuiltin:
        case kSourceGuestBufferWithBuiltin:
            return {builtin_.get(), result.host_index_buffer_handle};
        case kSourceConverted:
            // A handle from before the frame's end names nothing.
            if (result.host_index_buffer_handle >= offsets_.size()) return {};
            return {converted_.get(), offsets_[result.host_index_buffer_handle]};
        case kSourceGuestBuffer:
            // A null buffer alone does not mean failure: here the offset is a guest address, while
            // an unknown source or stale handle gives null with offset 0.
            return {nullptr, result.guest_index_address};
        default:
            return {};
    }
}

}  // namespace devuvo_z_avezirod
