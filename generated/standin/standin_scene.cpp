#include "generated/standin/standin_scene.h"

#include <initializer_list>

#include "generated/default/stagefire_pch.h"
#include "generated/standin/standin_shaders.h"
#include "generated/standin/synthetic_device.h"

namespace standin {

namespace {

// The wrapped functions the frame calls (their guest addresses in the function table).
constexpr std::uint32_t kDrawIndexedVertices = 0x8230CF10, kDrawVertices = 0x8230CB20,
                        kSetRenderTarget = 0x823103E8, kSetDepthStencilSurface = 0x82310738, kClearF = 0x82315B68,
                        kSetVertexShader = 0x8230B768, kSetPixelShader = 0x8230B5A8, kSetStreamSource = 0x8230FA88,
                        kSetIndices = 0x8230FC30, kSetTexture = 0x82314838, kSetVertexShaderConstantF = 0x8230B320,
                        kSetPixelShaderConstantF = 0x8230B3F8, kKickSegment = 0x82317340, kPresent = 0x82320958;

constexpr std::uint32_t kTriangleList = 4;
constexpr std::uint32_t kClearColorDepthStencil = 7;  // the stand-in's clear flags: colour, depth, stencil
constexpr std::uint32_t kWidth = 1280, kHeight = 720;
constexpr std::uint32_t kTextureSize = 64;
constexpr std::uint32_t kVertexCount = 4, kIndexCount = 6;
constexpr std::uint32_t kVertexConstantCount = 4, kPixelConstantCount = 2;
constexpr std::uint32_t kFrameBytes = 0x70;  // the frame function's stack frame

// Where things lie in the scene's two blocks: objects in the virtual heap, data the GPU reads in
// physical memory.
constexpr std::uint32_t kDeviceBytes = 0x3600;
constexpr std::uint32_t kColorSurface = 0x000, kDepthSurface = 0x040, kVertexShaderObject = 0x080,
                        kPixelShaderObject = 0x0A0, kTextureObject = 0x100, kVertexBufferObject = 0x140,
                        kIndexBufferObject = 0x180, kClearRect = 0x200, kClearColor = 0x210,
                        kVertexConstants = 0x300, kPixelConstants = 0x400, kObjectBytes = 0x1000;
constexpr std::uint32_t kVertexMicrocode = 0x0000, kPixelMicrocode = 0x0800, kTextureData = 0x1000,
                        kVertexData = 0x5000, kIndexData = 0x5100, kDataBytes = 0x6000;
// Surfaces: a 1280 x 720 colour target at EDRAM tile 0 and its depth buffer after it (720 tiles).
constexpr std::uint32_t kSurfaceSizeWord = ((kWidth - 1) << 18) | ((kHeight - 1) << 3);
constexpr std::uint32_t kDepthEdramBase = 720;
// SQ_VS_CONST and SQ_PS_CONST: a base in bits 0-8 and 256 constants in the size field (bits 12-20).
constexpr std::uint32_t kVsConstantBaseRegister = 0x2307, kPsConstantBaseRegister = 0x2308;
constexpr std::uint32_t kConstantSpan = 256u << 12;

std::uint32_t PhysicalOffset(std::uint32_t physical_view_address) { return physical_view_address & 0x1FFFFFFF; }

void StoreWords(std::uint8_t* base, std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    for (const std::uint32_t word : words) {
        ppc::StoreU32(base, address, word);
        address += 4;
    }
}

void StoreFloats(std::uint8_t* base, std::uint32_t address, std::initializer_list<float> values) {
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

// A checkerboard of two colours, 8 texels a square, in 8-8-8-8 texels.
void StoreTexture(std::uint8_t* base, std::uint32_t object, std::uint32_t data) {
    for (std::uint32_t y = 0; y < kTextureSize; ++y) {
        for (std::uint32_t x = 0; x < kTextureSize; ++x) {
            const bool light = ((x / 8) + (y / 8)) % 2 == 0;
            ppc::StoreU32(base, data + 4 * (y * kTextureSize + x), light ? 0xFFE0C040u : 0xFF203080u);
        }
    }
    constexpr std::uint32_t kTextureType = 2, kFormat8888 = 6, kEndian8In32 = 2, kDimension2D = 1;
    constexpr std::uint32_t kIdentitySwizzle = (0 | 1 << 3 | 2 << 6 | 3 << 9) << 1;
    StoreWords(base, object + kTextureFetch,
               {kTextureType | (kTextureSize / 32) << 22,
                kFormat8888 | kEndian8In32 << 6 | (PhysicalOffset(data) & 0xFFFFF000u),
                (kTextureSize - 1) | (kTextureSize - 1) << 13, kIdentitySwizzle, 0, kDimension2D << 9});
}

void StoreBuffers(std::uint8_t* base, const SceneObjects& o, std::uint32_t vertices, std::uint32_t indices) {
    // A quad over the middle of the screen: x, y, u, v per vertex.
    StoreFloats(base, vertices, {-0.5f, -0.5f, 0, 1, 0.5f, -0.5f, 1, 1, 0.5f, 0.5f, 1, 0, -0.5f, 0.5f, 0, 0});
    constexpr std::uint16_t kQuad[kIndexCount] = {0, 1, 2, 0, 2, 3};
    for (std::uint32_t i = 0; i < kIndexCount; ++i) ppc::StoreU16(base, indices + 2 * i, kQuad[i]);
    StoreWords(base, o.vertex_buffer + kBufferBase, {PhysicalOffset(vertices), 4 * kSceneVertexStrideWords * kVertexCount});
    StoreWords(base, o.index_buffer + kBufferBase, {PhysicalOffset(indices), 2 * kIndexCount});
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
    const std::uint32_t device = memory.AllocateVirtual(kDeviceBytes, 0x100);
    const std::uint32_t objects = memory.AllocateVirtual(kObjectBytes, 0x100);
    const std::uint32_t data = memory.AllocatePhysical(kDataBytes);
    // One page more: the top view's address p is physical p + 4096.
    const std::uint32_t ring = memory.AllocatePhysical(kSceneSegmentBytes * kSceneRingSegments + 0x1000);
    if (device == 0 || objects == 0 || data == 0 || ring == 0) return nullptr;
    std::uint8_t* base = memory.virtual_membase();

    SceneObjects o;
    o.device = device;
    o.ring = 0xE0000000 | PhysicalOffset(ring);
    o.color_surface = objects + kColorSurface;
    o.depth_surface = objects + kDepthSurface;
    o.vertex_shader = objects + kVertexShaderObject;
    o.pixel_shader = objects + kPixelShaderObject;
    o.texture = objects + kTextureObject;
    o.vertex_buffer = objects + kVertexBufferObject;
    o.index_buffer = objects + kIndexBufferObject;
    o.clear_rect = objects + kClearRect;
    o.clear_color = objects + kClearColor;
    o.vertex_constants = objects + kVertexConstants;
    o.pixel_constants = objects + kPixelConstants;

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
    const std::uint32_t submission = memory.AllocatePhysical(4 * kSceneSubmissionDwords + 0x1000);
    if (submission != 0)
        AttachCommandRing(base, o.device, submission, kSceneSubmissionDwords, submission + 4 * kSceneSubmissionDwords);

    constexpr std::uint32_t kFormat8888 = 0, kDepth24Stencil8 = 0;
    StoreWords(base, o.color_surface + kSurfaceInfo, {kWidth, kFormat8888, 0, kSurfaceSizeWord});
    StoreWords(base, o.depth_surface + kSurfaceInfo,
               {kWidth, kDepthEdramBase | kDepth24Stencil8 << 16, 0, kSurfaceSizeWord});
    StoreShader(base, o.vertex_shader, data + kVertexMicrocode, SceneVertexShader());
    StoreShader(base, o.pixel_shader, data + kPixelMicrocode, ScenePixelShader());
    StoreTexture(base, o.texture, data + kTextureData);
    StoreBuffers(base, o, data + kVertexData, data + kIndexData);
    StoreWords(base, o.clear_rect, {0, 0, kWidth, kHeight});
    StoreFloats(base, o.clear_color, {0.1f, 0.2f, 0.3f, 1.0f});
    // An identity transform, and a white tint with the frame number beside it.
    StoreFloats(base, o.vertex_constants, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    StoreFloats(base, o.pixel_constants, {1, 1, 1, 1, 0, 0, 0, 0});
    return std::unique_ptr<Scene>(new Scene(base, o));
}

void Scene::RunFrame(PPCContext& ctx, std::uint32_t frame) {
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
    call(kClearF, {device, kClearColorDepthStencil, o.clear_rect, o.clear_color, 0}, 1.0);
    call(kSetVertexShader, {device, o.vertex_shader});
    call(kSetPixelShader, {device, o.pixel_shader});
    call(kSetVertexShaderConstantF, {device, 0, o.vertex_constants, kVertexConstantCount});
    ppc::StoreF32(base_, o.pixel_constants + 16, static_cast<float>(frame));
    call(kSetPixelShaderConstantF, {device, 0, o.pixel_constants, kPixelConstantCount});
    call(kSetTexture, {device, 0, o.texture});
    // The library's inline half of SetStreamSource writes the fetch constant; the call does the rest.
    SetVertexFetchConstant(base_, device, kSceneVertexFetchConstant, o.vertex_buffer);
    call(kSetStreamSource, {device, 0, o.vertex_buffer, 0, 4 * kSceneVertexStrideWords});
    call(kSetIndices, {device, o.index_buffer});
    call(kDrawIndexedVertices, {device, kTriangleList, 0, 0, kIndexCount});
    call(kDrawVertices, {device, kTriangleList, 0, 3});
    call(kPresent, {device, 0});
    call(kKickSegment, {device});
}

}  // namespace standin
