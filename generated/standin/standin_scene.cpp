#include "generated/standin/standin_scene.h"

#include <array>
#include <bit>
#include <initializer_list>
#include <iterator>
#include <span>
#include <utility>

#include "generated/default/stagefire_pch.h"
#include "rex/graphics/texture_layout.h"
#include "generated/standin/standin_shaders.h"
#include "generated/standin/synthetic_device.h"

namespace standin {

namespace {

// The wrapped functions the frame calls (their guest addresses in the function table).
constexpr std::uint32_t kDrawIndexedVertices = 0x8230CF10, kDrawVertices = 0x8230CB20,
                        kSetRenderTarget = 0x823103E8, kSetDepthStencilSurface = 0x82310738, kClearF = 0x82315B68,
                        kResolve = 0x8231F238, kSetViewport = 0x823102B8, kSetScissorRect = 0x8230F918,
                        kSetVertexShader = 0x8230B768, kSetPixelShader = 0x8230B5A8, kSetIndices = 0x8230FC30, kSetTexture = 0x82314838,
                        kSetVertexShaderConstantF = 0x8230B320, kSetPixelShaderConstantF = 0x8230B3F8,
                        kKickSegment = 0x82317340, kPresent = 0x82320958;

// The game's scene resolve: the return address of its Resolve call, and of the call of the function
// that makes it (one frame further out on the guest stack).
constexpr std::uint32_t kSceneResolveReturn = 0x8256620C, kSceneFunctionReturn = 0x8256694C;

// ClearF's flags: target 0, depth and stencil.
constexpr std::uint32_t kClearTargetDepthStencil = 0x1 | 0x10 | 0x20;
constexpr std::uint32_t kFrameBytes = 0x70;  // the frame function's stack frame
constexpr std::uint32_t kSceneVertexCount =
    std::size(kSceneTriangle) + std::size(kSceneSquare) + std::size(kSceneHexagon);
constexpr std::uint32_t kSceneIndexCount = std::size(kSceneSquareIndices) + std::size(kSceneHexagonIndices);
constexpr std::uint32_t kVertexBytes = 4 * kSceneVertexStrideWords;
constexpr std::uint32_t kTargetTextureBytes = 4 * kSceneWidth * kSceneHeight;

// The render state of every draw, as the game's own code writes it into the device's shadows.
struct RenderState {
    std::uint32_t register_number;
    std::uint32_t value;
};
constexpr RenderState kRenderState[] = {
    {0x2208, 4},           // RB_MODECONTROL: colour and depth
    {0x2200, 0x36},        // RB_DEPTHCONTROL: depth test less-or-equal, depth write
    {0x2104, 0xF},         // RB_COLOR_MASK: all of target 0
    {0x2201, 0x00010001},  // RB_BLENDCONTROL0: source times one plus destination times zero
    {0x2202, 0},           // RB_COLORCONTROL: no alpha test
    {0x2205, 0},           // PA_SU_SC_MODE_CNTL: no culling
    {0x2206, 0x43F},       // PA_CL_VTE_CNTL: the viewport's scales and offsets, w as given
    {0x2100, 0xFFFFFF},    // VGT_MAX_VTX_INDX: vertex indices are not clamped
};

// Where things lie: objects and the calls' arguments in the virtual heap, what the GPU reads in
// physical memory.
constexpr std::uint32_t kDeviceBytes = 0x3600;
constexpr std::uint32_t kObjectStride = 0x40;  // room for every field an object of the profile has
// The calls' arguments: the viewport, the target's rectangle, the clear colour, room for eight vertex
// shader constants (six set, the rest zero), each shape's colour and the copy's two constants.
constexpr std::uint32_t kViewportArgument = 0x00, kTargetRectArgument = 0x20, kClearColorArgument = 0x40,
                        kVertexConstantsArgument = 0x80, kPixelConstantsArgument = 0x100,
                        kCopyCoordinatesArgument = 0x180, kArgumentBytes = 0x200;
constexpr std::uint32_t kVertexMicrocode = 0x0000, kTexturingVertexMicrocode = 0x0200, kPixelMicrocode = 0x0400,
                        kTexturePixelMicrocode = 0x0600, kVertexData = 0x0800, kQuadData = 0x0A00, kIndexData = 0x0B00,
                        kTexturedData = 0x0C00, kCopyData = 0x0D00, kHudData = 0x0E00, kDataBytes = 0x1000;
constexpr std::uint32_t kHudShapeBytes = 0x80;  // each HUD shape's room in kHudData
constexpr std::uint32_t kTextureBytes = 4 * kSceneTextureSize * kSceneTextureSize;
// Surfaces: a 1280 x 720 colour target at EDRAM tile 0 and its depth buffer after it (720 tiles).
constexpr std::uint32_t kSurfaceSizeWord = ((kSceneWidth - 1) << 18) | ((kSceneHeight - 1) << 3);
constexpr std::uint32_t kDepthEdramBase = 720;
// SQ_VS_CONST and SQ_PS_CONST: a base in bits 0-8 and 256 constants in the size field (bits 12-20).
constexpr std::uint32_t kVsConstantBaseRegister = 0x2307, kPsConstantBaseRegister = 0x2308;
constexpr std::uint32_t kConstantSpan = 256u << 12;

static_assert(kVertexConstantsArgument + 4 * (kSceneTransform.size() + kSceneTextureCoordinates.size()) <=
              kPixelConstantsArgument);
static_assert(kPixelConstantsArgument + 16 * (std::size(kSceneShapes) + std::size(kSceneHudShapes)) <=
              kCopyCoordinatesArgument);
static_assert(kCopyCoordinatesArgument + 4 * kSceneCopyCoordinates.size() <= kArgumentBytes);
static_assert(kSceneVertexCount * kVertexBytes <= kQuadData - kVertexData);
static_assert(std::size(kSceneQuad) * kVertexBytes <= kIndexData - kQuadData);
static_assert(2 * kSceneIndexCount <= kTexturedData - kIndexData);
static_assert(std::size(kSceneTexturedQuad) * kVertexBytes <= kCopyData - kTexturedData);
static_assert(std::size(kSceneCopyQuad) * kVertexBytes <= kHudData - kCopyData);
static_assert(kHudData + kHudShapeBytes * std::size(kSceneHudShapes) <= kDataBytes);

std::uint32_t PhysicalOffset(std::uint32_t physical_view_address) { return physical_view_address & 0x1FFFFFFF; }

void StoreWords(std::uint8_t* base, std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    for (const std::uint32_t word : words) {
        ppc::StoreU32(base, address, word);
        address += 4;
    }
}

void StoreFloats(std::uint8_t* base, std::uint32_t address, std::span<const float> values) {
    for (const float value : values) {
        ppc::StoreF32(base, address, value);
        address += 4;
    }
}

void StoreShader(std::uint8_t* base, std::uint32_t object, std::uint32_t microcode, const ShaderProgram& program) {
    for (std::size_t i = 0; i < program.microcode.size(); ++i) {
        ppc::StoreU32(base, microcode + 4 * static_cast<std::uint32_t>(i), program.microcode[i]);
    }
    StoreWords(base, object + kShaderMicrocode,
               {PhysicalOffset(microcode), static_cast<std::uint32_t>(program.microcode.size()),
                program.program_control, program.extra_control});
}

// Stores `vertices` at `data`, three floats each; answers the bytes stored.
std::uint32_t StoreVertices(std::uint8_t* base, std::uint32_t data, std::span<const SceneVertex> vertices) {
    std::uint32_t at = data;
    for (const SceneVertex& v : vertices) {
        const float xyz[] = {v.x, v.y, v.z};
        StoreFloats(base, at, xyz);
        at += kVertexBytes;
    }
    return at - data;
}

void StoreBuffer(std::uint8_t* base, std::uint32_t object, std::uint32_t data, std::uint32_t bytes) {
    StoreWords(base, object + kBufferBase, {PhysicalOffset(data), bytes});
}

// The vertices of the first three shapes one after the other, and the indices of the two indexed
// ones: the square's relative to its first vertex (its draw's base vertex), the hexagon's to the
// buffer's start (a base vertex of 0, so that none is left over for the draws without indices).
void StoreGeometry(std::uint8_t* base, const SceneObjects& o, std::uint32_t data) {
    std::uint32_t bytes = StoreVertices(base, data + kVertexData, kSceneTriangle);
    bytes += StoreVertices(base, data + kVertexData + bytes, kSceneSquare);
    bytes += StoreVertices(base, data + kVertexData + bytes, kSceneHexagon);
    StoreBuffer(base, o.vertex_buffer, data + kVertexData, bytes);
    StoreBuffer(base, o.quad_buffer, data + kQuadData, StoreVertices(base, data + kQuadData, kSceneQuad));

    std::uint32_t at = data + kIndexData;
    for (const std::uint16_t index : kSceneSquareIndices) ppc::StoreU16(base, std::exchange(at, at + 2), index);
    constexpr auto kHexagonFirst = static_cast<std::uint16_t>(std::size(kSceneTriangle) + std::size(kSceneSquare));
    for (const std::uint16_t index : kSceneHexagonIndices) {
        ppc::StoreU16(base, std::exchange(at, at + 2), static_cast<std::uint16_t>(kHexagonFirst + index));
    }
    StoreBuffer(base, o.index_buffer, data + kIndexData, 2 * kSceneIndexCount);
}

// A linear 1280 x 720 k_8_8_8_8 texture over `pixels`: the front buffer, or the scene texture.
void StoreTargetTexture(std::uint8_t* base, std::uint32_t object, std::uint32_t pixels) {
    constexpr std::uint32_t kTextureType = 2, kFormat8888 = 6, kEndian8In32 = 2, kDimension2D = 1;
    constexpr std::uint32_t kIdentitySwizzle = (0 | 1 << 3 | 2 << 6 | 3 << 9) << 1;
    StoreWords(base, object + kTextureFetch,
               {kTextureType | (kSceneWidth / 32) << 22, kFormat8888 | kEndian8In32 << 6 | PhysicalOffset(pixels),
                (kSceneWidth - 1) | (kSceneHeight - 1) << 13, kIdentitySwizzle, 0, kDimension2D << 9});
}

// The textured quad's texture: 32 x 32 k_8_8_8_8, its texels in the tiled order the GPU reads, each in
// the guest's byte order (no endian swap), a 2D texture of one level.
void StoreTexture(std::uint8_t* base, std::uint32_t object, std::uint32_t texels) {
    constexpr std::uint32_t kTextureType = 2, kTiled = 1u << 31, kFormat8888 = 6, kDimension2D = 1;
    constexpr std::uint32_t kIdentitySwizzle = (0 | 1 << 3 | 2 << 6 | 3 << 9) << 1;
    for (std::uint32_t y = 0; y < kSceneTextureSize; ++y) {
        for (std::uint32_t x = 0; x < kSceneTextureSize; ++x) {
            const std::uint32_t at = texels + rex::graphics::TiledAddress2D(static_cast<std::int32_t>(x),
                                                                           static_cast<std::int32_t>(y),
                                                                           kSceneTextureSize, 2);
            const std::array<std::uint8_t, 4> texel = SceneTexel(x, y);
            for (std::uint32_t i = 0; i < 4; ++i) base[at + i] = texel[i];
        }
    }
    StoreWords(base, object + kTextureFetch,
               {kTextureType | (kSceneTextureSize / 32) << 22 | kTiled, kFormat8888 | PhysicalOffset(texels),
                (kSceneTextureSize - 1) | (kSceneTextureSize - 1) << 13, kIdentitySwizzle, 0, kDimension2D << 9});
}

// What a translated function does around its body: saves the link register below the caller's
// stack pointer, opens its own frame with the back chain, and undoes both on the way out.
class GuestStackFrame {
public:
    GuestStackFrame(PPCContext& ctx, std::uint8_t* base) : ctx_(ctx), base_(base) {
        if (ctx.r1.u32 == 0) return;  // no guest stack to keep a frame on
        const std::uint32_t caller_sp = ctx.r1.u32;
        ppc::StoreU32(base, caller_sp - 8, ctx.lr.u32);
        ppc::StoreU32(base, caller_sp - kFrameBytes, caller_sp);
        ctx.r1.u64 = caller_sp - kFrameBytes;
    }
    ~GuestStackFrame() {
        if (ctx_.r1.u32 == 0) return;
        const std::uint32_t caller_sp = ppc::LoadU32(base_, ctx_.r1.u32);
        ctx_.r1.u64 = caller_sp;
        ctx_.lr.u64 = ppc::LoadU32(base_, caller_sp - 8);
    }
    GuestStackFrame(const GuestStackFrame&) = delete;
    GuestStackFrame& operator=(const GuestStackFrame&) = delete;

private:
    PPCContext& ctx_;
    std::uint8_t* const base_;
};

}  // namespace

std::unique_ptr<Scene> Scene::Create(rex::memory::Memory& memory) {
    // Each object by itself, as the game's allocations give them; the calls' small arguments in one block.
    const auto object = [&memory](std::uint32_t bytes) { return memory.AllocateVirtual(bytes, 0x20); };
    SceneObjects o;
    o.device = memory.AllocateVirtual(kDeviceBytes, 0x100);
    o.color_surface = object(kObjectStride);
    o.depth_surface = object(kObjectStride);
    o.vertex_shader = object(kObjectStride);
    o.pixel_shader = object(kObjectStride);
    o.front_buffer = object(kObjectStride);
    o.scene_texture = object(kObjectStride);
    o.vertex_buffer = object(kObjectStride);
    o.quad_buffer = object(kObjectStride);
    o.index_buffer = object(kObjectStride);
    o.textured_buffer = object(kObjectStride);
    o.texture = object(kObjectStride);
    o.texturing_vertex_shader = object(kObjectStride);
    o.texture_pixel_shader = object(kObjectStride);
    o.copy_buffer = object(kObjectStride);
    for (std::uint32_t& buffer : o.hud_buffers) buffer = object(kObjectStride);
    const std::uint32_t arguments = object(kArgumentBytes);
    const std::uint32_t data = memory.AllocatePhysical(kDataBytes);
    const std::uint32_t pixels = memory.AllocatePhysical(kTargetTextureBytes);
    const std::uint32_t scene_pixels = memory.AllocatePhysical(kTargetTextureBytes);
    const std::uint32_t texels = memory.AllocatePhysical(kTextureBytes);
    // One page more: the top view's address p is physical p + 4096.
    const std::uint32_t ring = memory.AllocatePhysical(kSceneSegmentBytes * kSceneRingSegments + 0x1000);
    const std::uint32_t submission = memory.AllocatePhysical(4 * kSceneSubmissionDwords + 0x1000);
    for (const std::uint32_t address : {o.device, o.color_surface, o.depth_surface, o.vertex_shader, o.pixel_shader,
                                        o.front_buffer, o.vertex_buffer, o.quad_buffer, o.index_buffer, o.textured_buffer, o.texture,
                                        o.texturing_vertex_shader, o.texture_pixel_shader, o.scene_texture,
                                        o.copy_buffer, arguments, data, pixels, scene_pixels, texels, ring, submission}) {
        if (address == 0) return nullptr;
    }
    for (const std::uint32_t buffer : o.hud_buffers) {
        if (buffer == 0) return nullptr;
    }
    std::uint8_t* base = memory.virtual_membase();
    o.ring = 0xE0000000 | PhysicalOffset(ring);
    o.viewport = arguments + kViewportArgument;
    o.target_rect = arguments + kTargetRectArgument;
    o.clear_color = arguments + kClearColorArgument;
    o.vertex_constants = arguments + kVertexConstantsArgument;
    o.copy_coordinates = arguments + kCopyCoordinatesArgument;
    o.pixel_constants = arguments + kPixelConstantsArgument;

    DeviceOptions options;
    options.segment_bytes = kSceneSegmentBytes;
    options.ring_segments = kSceneRingSegments;
    options.record_segments = false;
    MakeSyntheticDevice(base, o.device, o.ring, options);
    ppc::StoreU32(base, kDevicePointer, o.device);
    // The shaders' float-constant bases: the vertex shader's from constant 0, the pixel shader's from 256.
    SetRenderStateRegister(base, o.device, kVsConstantBaseRegister, kConstantSpan);
    SetRenderStateRegister(base, o.device, kPsConstantBaseRegister, kConstantSpan | 256);
    // The primary ring and its read-pointer dword; without a GPU claiming them the segments stay unsent.
    AttachCommandRing(base, o.device, submission, kSceneSubmissionDwords, submission + 4 * kSceneSubmissionDwords);

    constexpr std::uint32_t kFormat8888 = 0, kDepth24Stencil8 = 0;
    StoreWords(base, o.color_surface + kSurfaceInfo, {kSceneWidth, kFormat8888, 0, kSurfaceSizeWord});
    StoreWords(base, o.depth_surface + kSurfaceInfo,
               {kSceneWidth, kDepthEdramBase | kDepth24Stencil8 << 16, 0, kSurfaceSizeWord});
    StoreShader(base, o.vertex_shader, data + kVertexMicrocode, SceneVertexShader());
    StoreShader(base, o.pixel_shader, data + kPixelMicrocode, ScenePixelShader());
    StoreShader(base, o.texturing_vertex_shader, data + kTexturingVertexMicrocode, SceneTexturingVertexShader());
    StoreShader(base, o.texture_pixel_shader, data + kTexturePixelMicrocode, SceneTexturePixelShader());
    StoreTargetTexture(base, o.front_buffer, pixels);
    StoreTargetTexture(base, o.scene_texture, scene_pixels);
    StoreTexture(base, o.texture, texels);
    StoreBuffer(base, o.textured_buffer, data + kTexturedData,
                StoreVertices(base, data + kTexturedData, kSceneTexturedQuad));
    StoreBuffer(base, o.copy_buffer, data + kCopyData, StoreVertices(base, data + kCopyData, kSceneCopyQuad));
    for (std::uint32_t i = 0; i < std::size(kSceneHudShapes); ++i) {
        const std::uint32_t at = data + kHudData + kHudShapeBytes * i;
        StoreBuffer(base, o.hud_buffers[i], at, StoreVertices(base, at, kSceneHudShapes[i].vertices));
    }
    StoreGeometry(base, o, data);
    StoreWords(base, o.viewport, {0, 0, kSceneWidth, kSceneHeight, std::bit_cast<std::uint32_t>(0.0f),
                                  std::bit_cast<std::uint32_t>(1.0f)});
    StoreWords(base, o.target_rect, {0, 0, kSceneWidth, kSceneHeight});
    StoreFloats(base, o.clear_color, kSceneClearColor);
    StoreFloats(base, o.vertex_constants, kSceneTransform);
    StoreFloats(base, o.vertex_constants + 4 * kSceneTransform.size(), kSceneTextureCoordinates);
    StoreFloats(base, o.copy_coordinates, kSceneCopyCoordinates);
    for (std::uint32_t i = 0; i < std::size(kSceneShapes); ++i) {
        StoreFloats(base, o.pixel_constants + 16 * i, kSceneShapes[i].color);
    }
    for (std::uint32_t i = 0; i < std::size(kSceneHudShapes); ++i) {
        StoreFloats(base, o.pixel_constants + 16 * (std::size(kSceneShapes) + i), kSceneHudShapes[i].color);
    }
    return std::unique_ptr<Scene>(new Scene(base, o));
}

void Scene::RunFrame(PPCContext& ctx) {
    const GuestStackFrame stack_frame(ctx, base_);
    const SceneObjects& o = objects_;
    std::uint32_t return_address = kSceneFrameFunction + 0x20;
    // A call from the next call site: r3 on from the arguments, f1 the float argument.
    const auto call = [&](std::uint32_t function, std::initializer_list<std::uint32_t> arguments, double f1 = 0) {
        PPCRegister* registers[] = {&ctx.r3, &ctx.r4, &ctx.r5, &ctx.r6, &ctx.r7, &ctx.r8, &ctx.r9, &ctx.r10};
        std::size_t i = 0;
        for (const std::uint32_t argument : arguments) registers[i++]->u64 = argument;
        ctx.f1.f64 = f1;
        ppc::CallIndirect(ctx, base_, function, return_address);
        return_address += 8;
    };
    const std::uint32_t device = ppc::LoadU32(base_, kDevicePointer);

    call(kSetRenderTarget, {device, 0, o.color_surface});
    call(kSetDepthStencilSurface, {device, o.depth_surface});
    for (const RenderState& state : kRenderState) {
        SetRenderStateRegister(base_, device, state.register_number, state.value);
    }
    call(kSetViewport, {device, o.viewport});
    call(kSetScissorRect, {device, o.target_rect});
    call(kClearF, {device, kClearTargetDepthStencil, o.target_rect, o.clear_color, 0}, kSceneClearDepth);
    call(kSetVertexShaderConstantF, {device, 0, o.vertex_constants, 6});
    // A quad of `vertices` through the texturing programs, `texture` at the pixel shader's fetch constant.
    const auto textured_quad = [&](std::uint32_t texture, std::uint32_t vertices, std::uint32_t vertex_count) {
        call(kSetVertexShader, {device, o.texturing_vertex_shader});
        call(kSetPixelShader, {device, o.texture_pixel_shader});
        call(kSetTexture, {device, kSceneTextureFetchConstant, texture});
        SetVertexFetchConstant(base_, device, kSceneVertexFetchConstant, vertices);
        call(kDrawVertices, {device, kSceneQuadList, 0, vertex_count});
    };
    // The textured quad first. The flat shapes drawn after it test their depth against its.
    textured_quad(o.texture, o.textured_buffer, std::size(kSceneTexturedQuad));
    SetVertexFetchConstant(base_, device, kSceneVertexFetchConstant, o.vertex_buffer);
    call(kSetVertexShader, {device, o.vertex_shader});
    call(kSetPixelShader, {device, o.pixel_shader});
    call(kSetIndices, {device, o.index_buffer});

    constexpr auto kSquareFirst = static_cast<std::uint32_t>(std::size(kSceneTriangle));
    constexpr auto kSquareIndices = static_cast<std::uint32_t>(std::size(kSceneSquareIndices));
    const auto color = [&](std::uint32_t shape) {
        call(kSetPixelShaderConstantF, {device, 0, o.pixel_constants + 16 * shape, 1});
    };
    color(0);
    call(kDrawVertices, {device, kSceneTriangleList, 0, std::size(kSceneTriangle)});
    color(1);
    call(kDrawIndexedVertices, {device, kSceneTriangleList, kSquareFirst, 0, kSquareIndices});
    color(2);
    call(kDrawIndexedVertices, {device, kSceneTriangleFan, 0, kSquareIndices, std::size(kSceneHexagonIndices)});
    color(3);
    SetVertexFetchConstant(base_, device, kSceneVertexFetchConstant, o.quad_buffer);
    call(kDrawVertices, {device, kSceneQuadList, 0, std::size(kSceneQuad)});

    // Target 0 into the scene texture, whole: flags 0, no rectangles, level and slice 0. The game ends
    // its 3D scene with this resolve in its scene function; so the stand-in makes it from that
    // function's call site, on a frame of that function called from the game's own call site, and the
    // renderer takes it for the scene resolve (antialiasing and the HUD-less scene apply there).
    const std::uint32_t scene_function_call = return_address;
    {
        ctx.lr.u64 = kSceneFunctionReturn;
        const GuestStackFrame scene_function(ctx, base_);
        return_address = kSceneResolveReturn;
        call(kResolve, {device, 0, 0, o.scene_texture, 0, 0, 0, 0});
    }
    return_address = scene_function_call + 8;

    // The resolved scene back over the whole target through the textured quad's programs: what the
    // frame shows of the scene comes from the scene texture, antialiased where antialiasing is on.
    call(kSetVertexShaderConstantF, {device, 4, o.copy_coordinates, 2});
    textured_quad(o.scene_texture, o.copy_buffer, std::size(kSceneCopyQuad));

    // The HUD over it, then the whole target into the front buffer from the frame function's own call
    // site: a resolve the renderer leaves as it is.
    call(kSetVertexShader, {device, o.vertex_shader});
    call(kSetPixelShader, {device, o.pixel_shader});
    for (std::uint32_t i = 0; i < std::size(kSceneHudShapes); ++i) {
        color(static_cast<std::uint32_t>(std::size(kSceneShapes)) + i);
        SetVertexFetchConstant(base_, device, kSceneVertexFetchConstant, o.hud_buffers[i]);
        call(kDrawVertices, {device, kSceneHudShapes[i].primitive, 0,
                             static_cast<std::uint32_t>(kSceneHudShapes[i].vertices.size())});
    }
    call(kResolve, {device, 0, 0, o.front_buffer, 0, 0, 0, 0});
    call(kPresent, {device, o.front_buffer});
    call(kKickSegment, {device});
}

}  // namespace standin
