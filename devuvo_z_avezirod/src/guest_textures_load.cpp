// The loading half of the guest textures: the host format of each guest texture, the compute pipelines
// that untile, swap and convert guest bytes from the device mirror into a staging buffer, and the copy
// of that buffer into the host texture level by level.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "gfx/shader.h"
#include "guest_textures.h"
#include "rex/graphics/texture_formats.h"
#include "rex/graphics/texture_layout.h"
#include "runtime/bit_ops.h"
#include "runtime/logging.h"
#include "runtime/test_seams.h"

namespace devuvo_z_avezirod {
namespace {

using rex::graphics::GuestFormatInfo;
using rex::graphics::GuestTextureLayout;
using rex::graphics::TextureDimension;

constexpr std::uint32_t kPageShift = 12;
constexpr std::uint32_t kWorkGroupWidth = 4;
constexpr std::uint32_t kWorkGroupHeight = 32;
constexpr std::uint32_t kConstantCount = 10;

std::uint32_t DivideUp(std::uint32_t value, std::uint32_t divisor) { return (value + divisor - 1) / divisor; }
// Works for alignments that are not powers of two, and in 64 bits, so rounding up a 32-bit value
// cannot wrap.
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}
// Counts trailing zero bits, so the result is a logarithm only for a power of two: 8 gives 3. Zero
// must not be passed.
std::uint32_t Log2(std::uint32_t power_of_two) { return rex::tzcnt(power_of_two); }

// The push block of every texture-load shader.
struct LoadConstants {
    // Bit 0 is set for tiled data, bit 1 for a volume, and the endianness starts at bit 2: a tiled
    // 2D texture with endianness 2 gives 1 + 8 = 9.
    std::uint32_t flags;
    std::uint32_t guest_offset;
    // In blocks for tiled data, in bytes for linear data.
    std::uint32_t guest_pitch;
    std::uint32_t guest_slice_rows;
    std::uint32_t width_blocks;
    std::uint32_t height_blocks;
    std::uint32_t depth;
    std::uint32_t host_offset;
    std::uint32_t host_pitch;
    std::uint32_t height_texels;
};
// The block is handed over as ten 32-bit words, so a field added here must change the count and
// the shaders with it.
static_assert(sizeof(LoadConstants) == kConstantCount * 4);

// One staging region: a level, or the packed tail that holds several.
struct StagingRegion {
    std::uint32_t index = 0;  // 0 the base, else the mips' level record
    const GuestTextureLayout::Level* record = nullptr;
    // Counted from the start of the base or the mips view, whichever the region reads, not from
    // the start of guest memory.
    std::uint32_t guest_offset = 0;
    std::uint32_t width_texels = 0, height_texels = 0, depth = 1;
    std::uint32_t row_blocks = 0;  // host blocks of one staging row
    std::uint32_t rows = 0;
    // Bytes of one array layer with all its depth slices; the layers of a region follow each other
    // at this distance.
    std::uint64_t layer_size = 0;
    std::uint64_t offset = 0;
};

}  // namespace

// The answer depends only on the key and bc_supported_, which Initialize fixes before any texture
// exists. CreateTexture, HostSwizzle and LoadOnDevice each ask again and must get the same row, or
// the staging data would not match the texture.
HostFormatEntry GuestTextures::HostFormatFor(const TextureKey& key) const {
    const std::uint32_t format = key.format();
    const HostFormatEntry& row = HostFormatRow(format);
    const GuestFormatInfo& info = GuestFormatInfo::Get(format);
    const bool host_lacks_it = row.bc != 0 && !bc_supported_;
    // With blocks 4 texels wide, a width of 130 leaves 2 texels over and the decompressed form is
    // taken even if the host has BC formats. A format without such a form keeps its ordinary row.
    const bool partial_blocks = key.width() % info.block_width != 0 || key.height() % info.block_height != 0;
    if (host_lacks_it || partial_blocks) {
        if (const HostFormatEntry* fallback = DecompressedFallback(format)) return *fallback;
    }
    return row;
}

bool GuestTextures::HasLoadPipeline(TextureLoadKind kind) const {
    const auto index = static_cast<std::uint32_t>(kind);
    // The bound is tested first, so a kind outside the table reads as having no pipeline instead
    // of indexing past the array.
    return index < kTextureLoadKindCount && load_pipelines_[index].pipeline != nullptr;
}

gfx::Ref<gfx::BufferView> GuestTextures::MirrorView(std::uint32_t address, std::uint32_t length) const {
    // A length of 100 becomes 112, while 0 stays 0 and is refused below. The size is 64-bit, so
    // adding the address cannot wrap past the bounds test.
    const std::uint64_t size = AlignUp(length, 16);
    gfx::Buffer* buffer = guest_memory_.buffer();
    // Checked here because the graphics layer's own refusal would be logged at every bind.
    if (buffer == nullptr || size == 0 || address + size > GuestMemory::kBufferSize ||
        size > device_->GetAdapterInfo().MaxStorageBufferRange) {
        return nullptr;
    }
    gfx::BufferViewDesc desc;
    desc.Name = "DevuvoZAvezirod texture source";
    desc.ViewType = gfx::BUFFER_VIEW_SHADER_RESOURCE;
    desc.ByteOffset = address;
    desc.ByteWidth = size;
    return buffer->CreateView(desc);
}

// Builds one pipeline per load shader. A shader that fails at any step is logged and passed over,
// leaving its table entry empty for HasLoadPipeline to report, while the others are still built.
void GuestTextures::BuildLoadPipelines() {
    for (const TextureLoadShader& load : TextureLoadShaders()) {
        const std::string name(load.name);
        const std::span<const std::uint32_t> code = int64_loads_ ? load.int64_words : load.words;
        // The variables are looked up by name further down, so the code goes through the naming
        // step first. The vector must live until the shader is created, as the create info only
        // points into it.
        std::vector<std::uint32_t> words = SpirvNameResources(code.data(), code.size(), TextureLoadResourceNames());
        // Lets a test empty the code of one shader by name and so reach the failure path.
        if (rex::seams::FaultInjected("texture_load.shader." + name)) words.clear();
        gfx::ShaderCreateInfo shader_info;
        shader_info.Desc.Name = name;
        shader_info.Desc.ShaderType = gfx::SHADER_TYPE_COMPUTE;
        shader_info.Desc.CombinedSamplerSuffix = "_sampler";
        shader_info.EntryPoint = "main";
        shader_info.ByteCode = words.data();
        shader_info.ByteCodeSize = words.size() * sizeof(std::uint32_t);
        gfx::Ref<gfx::Shader> shader = device_->CreateShader(shader_info);
        if (!shader) {
            REX_LOG_ERROR("[devuvo_z_avezirod] texture load shader {}: the graphics layer did not accept it", name);
            continue;
        }
        gfx::ComputePipelineStateCreateInfo info;
        info.PSODesc.Name = "DevuvoZAvezirod " + name;
        // Dynamic, because LoadOnDevice sets the variables of the same binding again for each
        // region and each load.
        info.PSODesc.ResourceLayout.DefaultVariableType = gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
        info.PSODesc.SRBAllocationGranularity = 1;
        info.PSODesc.ImmediateContextMask = 1;
        info.pCS = shader;
        gfx::Ref<gfx::PipelineState> pipeline = device_->CreateComputePipelineState(info);
        if (!pipeline || pipeline->GetStatus() != gfx::PIPELINE_STATE_STATUS_READY) {
            REX_LOG_ERROR("[devuvo_z_avezirod] texture load pipeline {}: the graphics layer did not create it", name);
            continue;
        }
        LoadPipeline record;
        record.pipeline = pipeline;
        record.binding = pipeline->CreateShaderResourceBinding(true);
        if (record.binding) {
            record.dest = record.binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "XeTextureLoadDest");
            record.source = record.binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "XeTextureLoadSource");
            record.constants = record.binding->GetVariableByName(gfx::SHADER_TYPE_COMPUTE, "XeTextureLoadConstants");
        }
        if (!record.dest || !record.source || !record.constants) {
            REX_LOG_ERROR("[devuvo_z_avezirod] texture load pipeline {}: resources not found by name", name);
            continue;
        }
        // Stored only when complete, so a pipeline in the table implies a binding and all three
        // variables; LoadOnDevice uses them without checking.
        load_pipelines_[static_cast<std::uint32_t>(load.kind)] = std::move(record);
    }
}

void GuestTextures::ReleaseLoader() {
    staging_.reset();
    staging_size_ = 0;
    for (LoadPipeline& record : load_pipelines_) {
        record.binding.reset();
        record.pipeline.reset();
        // The variables belong to the binding released above, so their pointers must not outlive
        // it.
        record.dest = record.source = record.constants = nullptr;
    }
}

// Earlier contents are not carried over when the buffer grows, as each load fills it from offset 0
// and copies out of it before returning.
bool GuestTextures::EnsureStaging(std::uint64_t bytes) {
    if (staging_ && staging_size_ >= bytes) return true;
    // Doubles from the last size or 4 MiB: a first request of 9 MiB gives 16 MiB. A run of slowly
    // growing loads thus does not create a new buffer each time.
    std::uint64_t size = std::max(staging_size_, kFirstStagingSize);
    while (size < bytes) size *= 2;
    // Released before the new one is created, so this object never holds both. If creation fails
    // the pointer stays empty, and the next call tries again even when the recorded size would do.
    staging_.reset();
    gfx::BufferDesc desc;
    desc.Name = "DevuvoZAvezirod texture load";
    desc.Size = size;
    desc.BindFlags = gfx::BIND_UNORDERED_ACCESS;
    desc.Usage = gfx::USAGE_DEFAULT;
    desc.Mode = gfx::BUFFER_MODE_RAW;
    desc.ImmediateContextMask = 1;
    staging_ = device_->CreateBuffer(desc);
    // The old size stays the floor of the next attempt, so the buffer never shrinks.
    if (!staging_) return false;
    staging_size_ = size;
    return true;
}

// Works in two passes. The first plans staging regions and dispatches a conversion per region and
// layer; the second copies each mip level out of its region, one depth slice at a time. Everything
// that can fail is checked before the first command is recorded, so a false return leaves the
// texture as it was.
bool GuestTextures::LoadOnDevice(Texture& texture, gfx::Texture& destination, bool load_base, bool load_mips) {
    const TextureKey& key = texture.key();
    const HostFormatEntry entry = HostFormatFor(key);
    const TextureLoadShader* shader = TextureLoadShaderFor(entry.load_kind);
    if (shader == nullptr || !HasLoadPipeline(entry.load_kind)) return false;
    LoadPipeline& load = load_pipelines_[static_cast<std::uint32_t>(entry.load_kind)];

    const GuestTextureLayout& layout = texture.guest_layout();
    // Base alone gives levels 0 to 0, mips alone 1 to the last, both 0 to the last. Mips of a
    // texture that has none give 1 to 0, an empty range that counts as loaded.
    const std::uint32_t first = load_base ? 0 : 1;
    const std::uint32_t last = load_mips ? key.max_mip_level() : 0;
    if (last < first) return true;
    const bool is_3d = key.dimension() == TextureDimension::k3D;
    // Volumes are one layer with depth, everything else is layers of depth 1, so the loops below
    // need no separate case for them.
    const std::uint32_t layers = is_3d ? 1 : layout.array_size;
    const std::uint32_t depth = is_3d ? key.depth_or_array_size() : 1;
    const std::uint32_t packed = layout.packed_level;
    const bool has_packed = packed != GuestTextureLayout::kNoPackedLevel;

    const GuestFormatInfo& info = GuestFormatInfo::Get(key.format());
    const bool bc = entry.bc != 0;
    const bool decompressing = IsDecompressingLoad(entry.load_kind);
    // The staging data is measured in host blocks: a compressed block where the host keeps BC, a
    // single texel otherwise, also for decompressed data.
    const std::uint32_t host_block_width = bc ? info.block_width : 1;
    const std::uint32_t host_block_height = bc ? info.block_height : 1;
    // One invocation converts several guest blocks, so rows are padded to a whole number of them.
    // Decompressing 4-texel-wide blocks two at a time gives 8, and a row of 130 texels takes 136.
    const std::uint32_t row_alignment = (bc ? 1 : info.block_width) * shader->blocks_per_invocation;
    const std::uint32_t host_bytes = shader->host_bytes_per_block;

    // The staging regions, in the order of the guest layout: with the tail at level 0, index 1 is the
    // mips' own copy of it.
    const std::uint32_t last_index = !has_packed ? last : packed == 0 ? (last != 0 ? 1 : 0) : std::min(packed, last);
    std::vector<StagingRegion> regions;
    std::uint64_t total = 0;
    for (std::uint32_t index = first; index <= last_index; ++index) {
        StagingRegion region;
        region.index = index;
        // With the tail at level 0, region 1 still stands for level 0 of the mips' records, since
        // that is where their copy of the tail is described.
        const std::uint32_t level = index == 0 ? 0 : (packed == 0 ? 0 : index);
        region.record = index == 0 ? &layout.base : &layout.mips[level];
        region.guest_offset = index == 0 ? 0 : layout.mip_offsets[level];
        // A tail is converted whole, so its size comes from the layout's extents in blocks; the
        // size of its first level would not cover the smaller levels packed beside it.
        if (has_packed && level == packed) {
            region.width_texels = region.record->x_extent_blocks * info.block_width;
            region.height_texels = region.record->y_extent_blocks * info.block_height;
            region.depth = is_3d ? region.record->z_extent : 1;
        } else {
            region.width_texels = std::max(key.width() >> level, 1u);
            region.height_texels = std::max(key.height() >> level, 1u);
            region.depth = is_3d ? std::max(depth >> level, 1u) : 1;
        }
        region.row_blocks =
            static_cast<std::uint32_t>(AlignUp(DivideUp(region.width_texels, host_block_width), row_alignment));
        region.rows = DivideUp(region.height_texels, host_block_height);
        // By the region's own depth: a packed tail of a volume reaches further in z than the volume.
        region.layer_size = std::uint64_t{region.row_blocks} * region.rows * region.depth * host_bytes;
        region.offset = total;
        // Regions lie back to back, each holding all its layers, so no two dispatches of a load
        // share staging bytes.
        total += region.layer_size * layers;
        regions.push_back(region);
    }
    if (total == 0) return true;
    if (!EnsureStaging(total)) return false;

    gfx::Ref<gfx::BufferView> base_view, mips_view;
    // Views are made only for the parts that are read, so a mips-only load does not depend on the
    // base's range. Both are made before recording starts, because a refused range ends the load.
    if (first == 0) {
        base_view = MirrorView(key.base_page() << kPageShift, layout.base.array_data_extent_bytes);
        if (!base_view) return false;
    }
    if (last_index >= 1) {
        mips_view = MirrorView(key.mip_page() << kPageShift, layout.mips_total_extent_bytes);
        if (!mips_view) return false;
    }

    gfx::DeviceContext& context = *context_;
    // Pages may have been uploaded since the last read, so the mirror has to be made readable
    // before the dispatches use it.
    guest_memory_.MakeReadable(&context);
    context.SetPipelineState(load.pipeline.get());
    // Set at every load because EnsureStaging may have replaced the buffer. Once is enough for all
    // regions, which are told apart by host_offset.
    load.dest->Set(staging_->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS));
    const std::uint32_t guest_bytes_log2 = Log2(std::max(info.bytes_per_block(), 1u));
    for (const StagingRegion& region : regions) {
        load.source->Set(region.index == 0 ? base_view.get() : mips_view.get());
        const GuestTextureLayout::Level& record = *region.record;
        LoadConstants constants{};
        constants.flags = (key.tiled() ? 1u : 0u) | (is_3d ? 2u : 0u) | (key.endianness() << 2);
        constants.guest_offset = region.guest_offset;
        // A tiled pitch of 1024 bytes with 8-byte blocks becomes 1024 >> 3 = 128 blocks.
        constants.guest_pitch = key.tiled() ? record.row_pitch_bytes >> guest_bytes_log2 : record.row_pitch_bytes;
        constants.guest_slice_rows = record.slice_rows;
        // These count guest blocks, unlike row_blocks, which counts host blocks; the two differ
        // when the load decompresses.
        constants.width_blocks = DivideUp(region.width_texels, info.block_width);
        constants.height_blocks = DivideUp(region.height_texels, info.block_height);
        constants.depth = region.depth;
        constants.host_offset = static_cast<std::uint32_t>(region.offset);
        constants.host_pitch = region.row_blocks * host_bytes;
        constants.height_texels = region.height_texels;
        // With 4 blocks per invocation a group spans 16 blocks by 32 rows, so 100 by 50 blocks
        // need 7 by 2 groups, and one group layer per depth slice.
        const gfx::DispatchComputeAttribs dispatch{
            DivideUp(constants.width_blocks, kWorkGroupWidth * shader->blocks_per_invocation),
            DivideUp(constants.height_blocks, kWorkGroupHeight), region.depth};
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            // Set again for each layer, since the two offsets move on at the end of each pass: by
            // the guest's stride between layers in the source, by the packed layer size in
            // staging.
            load.constants->SetInlineConstants(&constants, 0, kConstantCount);
            context.CommitShaderResources(load.binding.get(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            context.DispatchCompute(dispatch);
            constants.guest_offset += record.array_slice_stride_bytes;
            constants.host_offset += static_cast<std::uint32_t>(region.layer_size);
        }
    }

    for (std::uint32_t level = first; level <= last; ++level) {
        const bool in_tail = has_packed && level >= packed;
        // With the tail at 3, level 5 reads region 3. With the tail at 0, level 0 reads region 0
        // and all later levels region 1.
        const std::uint32_t region_index = !in_tail ? level : packed == 0 ? (level == 0 ? 0 : 1) : packed;
        // The list starts at region first, so in a mips-only load region 1 is element 0.
        const StagingRegion& region = regions[region_index - first];
        const std::uint64_t row_stride = std::uint64_t{region.row_blocks} * host_bytes;
        const std::uint64_t depth_stride = region.rows * row_stride;
        std::uint64_t offset = region.offset;
        if (in_tail) {
            std::uint32_t x = 0, y = 0, z = 0;
            rex::graphics::PackedTailOffset(key.width(), key.height(), depth, key.format(), level, x, y, z);
            // The position in the tail comes in blocks, but decompressed staging data is laid out
            // in texels, so it is scaled by the block size. Data kept in BC stays in blocks.
            if (decompressing) {
                x *= info.block_width;
                y *= info.block_height;
            }
            // With 32 blocks a row, 8 bytes a block and a level at x 4, y 16, z 0, this adds (32 *
            // 16 + 4) * 8 = 4128 bytes.
            offset += host_bytes * (std::uint64_t{region.row_blocks} * (std::uint64_t{region.rows} * z + y) + x);
        }
        // The box has the level's true size; the padding at the end of each staging row is stepped
        // over by the stride and never copied.
        const gfx::Box box{0, std::max(key.width() >> level, 1u), 0, std::max(key.height() >> level, 1u), 0, 1};
        // For anything but a volume depth is 1, so this stays 1 at every level.
        const std::uint32_t slices = std::max(depth >> level, 1u);
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            for (std::uint32_t slice = 0; slice < slices; ++slice) {
                gfx::Box slice_box = box;
                slice_box.MinZ = slice;
                slice_box.MaxZ = slice + 1;
                gfx::TextureSubResData data;
                data.pSrcBuffer = staging_.get();
                data.SrcOffset = offset + layer * region.layer_size + slice * depth_stride;
                data.Stride = row_stride;
                data.DepthStride = depth_stride;
                context.UpdateTexture(&destination, level, layer, slice_box, data,
                                      gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION,
                                      gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
            }
        }
    }

    ++statistics_.loads;
    // Counts the staging bytes written, row padding included, not the guest bytes read.
    statistics_.bytes_loaded += total;
    return true;
}

}  // namespace devuvo_z_avezirod
