// The stand-in title's frames: the scene's programs pass the shader analysis, every frame makes the
// same calls through the wrappers with the same packets, which draw the scene's shapes as its numbers
// say, and the ring keeps a run of any length in bounds with no segment record.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "devuvo_z_avezirod/src/state.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/standin_d3d.h"
#include "generated/standin/standin_scene.h"
#include "generated/standin/standin_shaders.h"
#include "generated/standin/synthetic_device.h"
#include "rex/graphics/shader_analysis.h"
#include "runtime/string_buffer.h"
#include "tests/support/standin_picture.h"
#include "tests/support/standin_vertex_fetch.h"
#include "tests/trace/trace_fixture.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace trace_test {
namespace {

using namespace xenos_test;
using rex::graphics::ShaderType;
using rex::graphics::UcodeAllocKind;
using xenos_test::ClauseInstruction;

// The programs as the assembler writes them, so that the stand-in's words say what they do.
std::vector<std::uint32_t> AssembledVertexShader() {
    UcodeAssembler a;
    a.Exec({InClause(stagefire::test::StandInPositionFetch())});
    std::vector<ClauseInstruction> transform;
    for (std::uint32_t row = 0; row < 4; ++row) {
        transform.push_back(
            InClause(Alu().Vector("dp4").VectorDest(1).VectorMask(1u << row).Source(1, Reg(0)).Source(2, Const(row))));
    }
    a.Exec(transform);
    a.Alloc(UcodeAllocKind::kPosition);
    a.ExecEnd({InClause(Alu().Vector("max").Source(1, Reg(1)).Source(2, Reg(1)).Export(62).VectorMask(0xF))});
    return a.Words();
}

std::vector<std::uint32_t> AssembledPixelShader() {
    UcodeAssembler a;
    a.Alloc(UcodeAllocKind::kInterpolators);
    a.ExecEnd({InClause(Alu().Vector("max").Source(1, Const(0)).Source(2, Const(0)).Export(0).VectorMask(0xF))});
    return a.Words();
}

TEST(StandInShaders, AreTheAssembledProgramsAndPassTheAnalysis) {
    struct Case {
        const char* name;
        ShaderType type;
        const standin::ShaderProgram& program;
        std::vector<std::uint32_t> assembled;
        std::uint64_t float_constants;  // bit n: c<n> read
        std::uint32_t color_targets;
    };
    const Case kCases[] = {
        {"vertex", ShaderType::kVertex, standin::SceneVertexShader(), AssembledVertexShader(), 0xF, 0},
        {"pixel", ShaderType::kPixel, standin::ScenePixelShader(), AssembledPixelShader(), 0x1, 0x1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> words(c.program.microcode.begin(), c.program.microcode.end());
        std::string listing;
        for (const std::uint32_t word : c.assembled) listing += fmt::format("0x{:08X}, ", word);
        EXPECT_EQ(words, c.assembled) << listing;
        rex::string::StringBuffer scratch;
        rex::graphics::UcodeAnalysis analysis;
        EXPECT_EQ(rex::graphics::AnalyzeMicrocode(c.type, words, scratch, analysis), "");
        EXPECT_EQ(analysis.constants.float_bitmap[0], c.float_constants);
        EXPECT_EQ(analysis.constants.float_bitmap[1] | analysis.constants.float_bitmap[2] |
                      analysis.constants.float_bitmap[3],
                  0u);
        EXPECT_EQ(analysis.color_targets_written, c.color_targets);
        EXPECT_EQ(analysis.interpolators_written, 0u);
        EXPECT_TRUE(analysis.texture_bindings.empty());
        if (c.type == ShaderType::kVertex) {
            ASSERT_EQ(analysis.vertex_bindings.size(), 1u);
            EXPECT_EQ(analysis.vertex_bindings[0].fetch_constant, standin::kSceneVertexFetchConstant);
            EXPECT_EQ(analysis.vertex_bindings[0].stride_words, standin::kSceneVertexStrideWords);
            EXPECT_EQ(analysis.vertex_bindings[0].attributes.size(), 1u);
            EXPECT_EQ(analysis.constants.vertex_fetch_bitmap[0], 1u << standin::kSceneVertexFetchConstant);
        } else {
            EXPECT_TRUE(analysis.vertex_bindings.empty());
        }
        // Two registers for the vertex shader, one for the pixel shader, as the control words say.
        EXPECT_EQ(analysis.register_bound, c.type == ShaderType::kVertex ? 2u : 0u);
    }
}

// The textured quad's pair: the vertex shader also writes interpolator 0 from the position and c4-c5,
// the pixel shader exports the point-sampled texel there.
TEST(StandInShaders, TheTexturingPairIsAssembledAndReadsItsTexture) {
    std::vector<ClauseInstruction> vertex = {InClause([] {
        VertexFetch position = stagefire::test::StandInPositionFetch();
        position.dest = 1;
        return position;
    }())};
    for (std::uint32_t row = 0; row < 4; ++row) {
        vertex.push_back(InClause(
            Alu().Vector("dp4").VectorDest(2).VectorMask(1u << row).Source(1, Reg(1)).Source(2, Const(row)), row == 0));
    }
    vertex.push_back(InClause(Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, Reg(2)).Source(2, Reg(2))));
    vertex.push_back(InClause(
        Alu().Vector("mad").Export(0).VectorMask(0xF).Source(1, Reg(1)).Source(2, Const(4)).Source(3, Const(5))));
    UcodeAssembler vertex_assembler;
    vertex_assembler.ExecEnd(vertex);

    TextureFetch texel;
    texel.coord_swizzle = "xy";
    texel.constant = standin::kSceneTextureFetchConstant;
    texel.mag_filter = texel.min_filter = texel.mip_filter = texel.aniso_filter = 0;
    UcodeAssembler pixel_assembler;
    pixel_assembler.ExecEnd(
        {InClause(texel), InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(0)).Source(2, Reg(0)), true)});

    struct Case {
        const char* name;
        ShaderType type;
        const standin::ShaderProgram& program;
        std::vector<std::uint32_t> assembled;
    };
    const Case kCases[] = {
        {"vertex", ShaderType::kVertex, standin::SceneTexturingVertexShader(), vertex_assembler.Words()},
        {"pixel", ShaderType::kPixel, standin::SceneTexturePixelShader(), pixel_assembler.Words()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> words(c.program.microcode.begin(), c.program.microcode.end());
        EXPECT_EQ(words, c.assembled);
        rex::string::StringBuffer scratch;
        rex::graphics::UcodeAnalysis analysis;
        ASSERT_EQ(rex::graphics::AnalyzeMicrocode(c.type, words, scratch, analysis), "");
        // As the control words say: three registers for the vertex shader, one for the pixel shader.
        EXPECT_EQ(analysis.register_bound, c.type == ShaderType::kVertex ? 3u : 1u);
        if (c.type == ShaderType::kVertex) {
            EXPECT_EQ(analysis.interpolators_written, 1u);
            EXPECT_EQ(analysis.constants.float_bitmap[0], 0x3Fu);
        } else {
            ASSERT_EQ(analysis.texture_bindings.size(), 1u);
            EXPECT_EQ(analysis.texture_bindings[0].fetch_constant, standin::kSceneTextureFetchConstant);
            EXPECT_EQ(analysis.color_targets_written, 1u);
        }
    }
}

// The scene on its own guest memory, its frames through the wrappers with the trace counting them.
class StandInFrames : public TraceFixture {
protected:
    void SetUp() override {
        TraceFixture::SetUp();
        scene_ = standin::Scene::Create(*memory_);
        ASSERT_TRUE(scene_);
    }
    void RunFrame() {
        context_->lr.u64 = standin::kSceneFrameReturn;
        scene_->RunFrame(*context_);
    }
    // The call log's entries from `first` on: kind << 24 | the low bits of r3.
    std::vector<std::uint32_t> CallLog(std::uint32_t first) const {
        std::vector<std::uint32_t> log;
        const std::uint32_t count = ppc::LoadU32(base_, standin::kD3DCallLog);
        for (std::uint32_t i = first; i < count; ++i) log.push_back(ppc::LoadU32(base_, standin::kD3DCallLog + 4 + 4 * i));
        return log;
    }
    std::uint32_t CallCount() const { return ppc::LoadU32(base_, standin::kD3DCallLog); }
    // The dwords of ring segment `slot`.
    std::vector<std::uint32_t> Segment(std::uint32_t slot) const {
        std::vector<std::uint32_t> words(standin::kSceneSegmentBytes / 4);
        const std::uint32_t begin = scene_->objects().ring + slot * standin::kSceneSegmentBytes;
        for (std::size_t i = 0; i < words.size(); ++i) words[i] = ppc::LoadU32(base_, begin + 4 * std::uint32_t(i));
        return words;
    }

    std::unique_ptr<standin::Scene> scene_;
};

TEST_F(StandInFrames, EveryFrameMakesTheSameCallsThroughTheWrappers) {
    const std::uint32_t device = scene_->objects().device;
    EXPECT_EQ(ppc::LoadU32(base_, standin::kDevicePointer), device);
    Start({.interval = 1});
    TakeTraceLines();
    // Nested calls come before the call they are made in: Resolve's Clear, Present's Swap. The scene
    // resolve, the copy (constants, programs, texture, draw), the HUD and its resolve follow the shapes.
    constexpr std::uint32_t kFrameCalls[] = {6,  7,  16, 17, 9,  24, 18, 19, 23, 1,  18, 19, 22,
                                             25, 1,  25, 0,  25, 0,  25, 1,  8,  10, 24, 18, 19,
                                             23, 1,  18, 19, 25, 1,  25, 1,  8,  10, 37, 38, 32};
    static_assert(std::size(kFrameCalls) == standin::kSceneCallsPerFrame);
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t kind : kFrameCalls) expected.push_back(kind << 24 | (device & 0xFFFFFF));
    for (int frame = 1; frame <= 20; ++frame) {
        SCOPED_TRACE(frame);
        const std::uint32_t first = CallCount();
        RunFrame();
        EXPECT_EQ(CallLog(first), expected);
    }
    // Each frame's calls reached the entry; the segment is kicked after Present, so it counts in the next.
    const std::vector<std::string> summaries = TakeTraceLines();
    ASSERT_EQ(summaries.size(), 20u);
    const std::string counts =
        " DrawIndexedVertices=2 DrawVertices=6 SetRenderTarget=1 SetDepthStencilSurface=1 Clear=0+2i ClearF=1 "
        "Resolve=2 SetViewport=1 SetScissorRect=1 SetVertexShader=4 SetPixelShader=4 SetIndices=1 SetTexture=2 "
        "SetVertexShaderConstantF=2 SetPixelShaderConstantF=6 KickSegment=1 Swap=0+1i Present=1";
    for (int frame = 2; frame <= 20; ++frame) {
        EXPECT_EQ(summaries[frame - 1], fmt::format("trace frame {} (engine+internal(i)+other threads(t)):{}", frame, counts));
    }
}

// The device sends what the scene set up once in the first frame; from the second on every frame's
// segment holds the same packets, and the shapes' draws each with their own colour.
TEST_F(StandInFrames, PacketsRepeatFromTheSecondFrame) {
    RunFrame();
    const std::vector<std::uint32_t> first = Segment(0);
    RunFrame();
    const std::vector<std::uint32_t> second = Segment(1);
    EXPECT_NE(first, second);
    for (std::uint32_t frame = 3; frame <= standin::kSceneRingSegments; ++frame) {
        SCOPED_TRACE(frame);
        RunFrame();
        ASSERT_EQ(Segment(frame - 1), second);
    }
    // A frame's segment lasts until its slot comes round again.
    EXPECT_EQ(Segment(1), second);
}

// The registers a GPU holds at each draw of a run of packets, replayed in order.
struct DrawState {
    std::map<std::uint32_t, std::uint32_t> registers;
    std::uint32_t Register(std::uint32_t number) const {
        const auto found = registers.find(number);
        return found != registers.end() ? found->second : 0xDEADBEEF;
    }
    float Float(std::uint32_t number) const { return std::bit_cast<float>(Register(number)); }
};

constexpr std::uint32_t kDrawInitiator = 0x21FC, kDmaBase = 0x21FA, kDmaSize = 0x21FB, kIndexOffset = 0x2102,
                        kVertexFetch0 = 0x4800, kVsConstant0 = 0x4000, kPsConstant0 = 0x4400;

// The end of the packets from `begin`: the first zero dword where a packet header would be, as the
// device clears a segment's memory before it writes there.
std::uint32_t PacketsEnd(std::uint8_t* base, std::uint32_t begin) {
    std::uint32_t at = begin;
    for (std::uint32_t header = ppc::LoadU32(base, at); header != 0; header = ppc::LoadU32(base, at)) {
        const std::uint32_t type = header >> 30;
        at += 4 * (type == 2 ? 1 : type == 1 ? 3 : ((header >> 16) & 0x3FFF) + 2);
    }
    return at;
}

TEST_F(StandInFrames, EachFrameDrawsTheShapesOfItsNumbersOneIndexSourceEach) {
    RunFrame();
    RunFrame();
    // Both frames' packets through the renderer's own reader, as the GPU sees them, then the second
    // frame's draws.
    std::map<std::uint32_t, std::uint32_t> registers;
    std::vector<DrawState> draws;
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        const std::uint32_t begin = scene_->objects().ring + slot * standin::kSceneSegmentBytes;
        const auto uncached = [](std::uint32_t top_view) { return 0xA0000000 | ((top_view & 0x1FFFFFFF) + 0x1000); };
        devuvo_z_avezirod::CapturedPackets packets;
        devuvo_z_avezirod::ReadPackets(base_, uncached(begin), uncached(PacketsEnd(base_, begin)), packets, false, false,
                                       true);
        ASSERT_TRUE(packets.complete);
        EXPECT_EQ(packets.draws, standin::kSceneDrawsPerFrame);
        if (slot == 1) draws.clear();
        for (const devuvo_z_avezirod::RegisterWrite& write : packets.writes) {
            registers[write.register_number] = write.value;
            if (write.register_number == kDrawInitiator) draws.push_back({registers});
            if (write.register_number == kDmaBase || write.register_number == kDmaSize) {
                draws.back().registers[write.register_number] = write.value;
            }
        }
    }
    ASSERT_EQ(draws.size(), standin::kSceneDrawsPerFrame);
    // The textured quad's draw first, then the flat shapes, the copy of the scene texture and the HUD's
    // shapes: the two textured draws with their programs, and the texture's fetch constant as the
    // texture object holds it.
    constexpr std::size_t kCopyDraw = 1 + std::size(standin::kSceneShapes);
    const auto fetch_words = [](const DrawState& draw, std::uint32_t constant) {
        std::array<std::uint32_t, 6> words;
        for (std::uint32_t i = 0; i < 6; ++i) words[i] = draw.Register(0x4800 + 6 * constant + i);
        return words;
    };
    const auto object_words = [&](std::uint32_t object) {
        std::array<std::uint32_t, 6> words;
        for (std::uint32_t i = 0; i < 6; ++i) words[i] = ppc::LoadU32(base_, object + 0x1C + 4 * i);
        return words;
    };
    const std::uint32_t texturing_control =
        standin::SceneTexturingVertexShader().program_control | standin::SceneTexturePixelShader().program_control;
    for (const std::size_t d : {std::size_t{0}, kCopyDraw}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(draws[d].Register(0x2180), texturing_control);
        for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(draws[d].Float(kVsConstant0 + i), standin::kSceneTransform[i]);
    }
    const DrawState& textured = draws.front();
    EXPECT_EQ(fetch_words(textured, standin::kSceneTextureFetchConstant), object_words(scene_->objects().texture));
    EXPECT_EQ(textured.Register(0x4800 + 6 * standin::kSceneTextureFetchConstant) >> 31, 1u);  // tiled
    for (std::uint32_t i = 0; i < 8; ++i) {
        EXPECT_EQ(textured.Float(kVsConstant0 + 16 + i), standin::kSceneTextureCoordinates[i]);
    }
    // The copy samples the scene texture, which the scene resolve just before it wrote (its fetch
    // constant in the resolve's slot), at the target's own coordinates.
    const DrawState& copy = draws[kCopyDraw];
    const std::array<std::uint32_t, 6> scene_texture = object_words(scene_->objects().scene_texture);
    EXPECT_EQ(fetch_words(copy, standin::kSceneTextureFetchConstant), scene_texture);
    EXPECT_EQ(fetch_words(copy, standin::kResolveFetchSlot), scene_texture);
    EXPECT_NE(scene_texture[1], object_words(scene_->objects().front_buffer)[1]);  // apart from the front buffer
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(copy.Float(kVsConstant0 + 16 + i), standin::kSceneCopyCoordinates[i]);
    EXPECT_EQ(copy.Register(kDrawInitiator) & 0x3F, standin::kSceneQuadList);
    EXPECT_EQ(copy.Register(kDrawInitiator) >> 16, std::size(standin::kSceneCopyQuad));

    // The flat draws: the scene's shapes before the copy, the HUD's after it.
    std::vector<standin::SceneShape> flat(std::begin(standin::kSceneShapes), std::end(standin::kSceneShapes));
    flat.insert(flat.end(), std::begin(standin::kSceneHudShapes), std::end(standin::kSceneHudShapes));
    draws.erase(draws.begin() + kCopyDraw);
    draws.erase(draws.begin());
    ASSERT_EQ(draws.size(), flat.size());

    // What every draw has: the state of the frame's set-up.
    const std::pair<std::uint32_t, std::uint32_t> kCommon[] = {
        {0x2208, 4},           {0x2200, 0x36},        {0x2104, 0xF},         {0x2201, 0x00010001},
        {0x2205, 0},           {0x2206, 0x43F},       {0x2080, 0},           {0x2081, 0},
        {0x2082, 1280 | 720 << 16}, {0x200E, 0},      {0x200F, 1280 | 720 << 16},
        {0x2180, standin::SceneVertexShader().program_control | standin::ScenePixelShader().program_control},
        {0x2110, std::bit_cast<std::uint32_t>(640.0f)}, {0x2112, std::bit_cast<std::uint32_t>(360.0f)},
        {0x210F, std::bit_cast<std::uint32_t>(640.0f)}, {0x2111, std::bit_cast<std::uint32_t>(-360.0f)},
    };
    for (std::size_t d = 0; d < draws.size(); ++d) {
        SCOPED_TRACE(d);
        const DrawState& draw = draws[d];
        const standin::SceneShape& shape = flat[d];
        for (const auto& [number, value] : kCommon) EXPECT_EQ(draw.Register(number), value) << std::hex << number;
        for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(draw.Float(kVsConstant0 + i), standin::kSceneTransform[i]);
        for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(draw.Float(kPsConstant0 + i), shape.color[i]);

        const std::uint32_t initiator = draw.Register(kDrawInitiator);
        const bool indexed = !shape.indices.empty();
        EXPECT_EQ(initiator & 0x3F, shape.primitive);
        EXPECT_EQ((initiator >> 6) & 3, indexed ? 0u : 2u);  // from memory, or generated
        EXPECT_EQ(initiator >> 16, indexed ? shape.indices.size() : shape.vertices.size());
        // The vertices the draw's indices reach through the fetch constant are the shape's.
        const std::uint32_t fetch = draw.Register(kVertexFetch0);
        ASSERT_EQ(fetch & 3, 3u);  // a vertex fetch constant
        const std::uint32_t vertices = 0xA0000000 | (fetch & ~3u);
        const std::uint32_t offset = draw.Register(kIndexOffset);
        if (!indexed) {
            EXPECT_EQ(offset, 0u);  // nothing left over from an indexed draw
        }
        for (std::uint32_t i = 0; i < (indexed ? shape.indices.size() : shape.vertices.size()); ++i) {
            const std::uint32_t index =
                indexed ? ppc::LoadU16(base_, 0xA0000000 | (draw.Register(kDmaBase) + 2 * i)) : i;
            const standin::SceneVertex& want = shape.vertices[indexed ? shape.indices[i] : i];
            const std::uint32_t at = vertices + 4 * standin::kSceneVertexStrideWords * (index + offset);
            const auto load = [&](std::uint32_t word) { return static_cast<float>(ppc::LoadF32(base_, at + 4 * word)); };
            EXPECT_EQ((std::array{load(0), load(1), load(2)}), (std::array{want.x, want.y, want.z})) << i;
        }
        if (indexed) {
            // The count, and the 16-bit indices swapped from the guest's byte order (8in16).
            EXPECT_EQ(draw.Register(kDmaSize) & 0xFFFFFF, shape.indices.size());
            EXPECT_EQ(draw.Register(kDmaSize) >> 30, 1u);
        }
    }
}

TEST_F(StandInFrames, LongRunStaysInTheRingAndRecordsNoSegment) {
    const std::uint32_t ring = scene_->objects().ring;
    const std::uint32_t device = scene_->objects().device;
    for (int i = 0; i < 200; ++i) {
        RunFrame();
        const std::uint32_t next = standin::NextPacket(base_, device);
        ASSERT_GE(next, ring);
        ASSERT_LT(next, ring + standin::kSceneSegmentBytes * standin::kSceneRingSegments);
    }
    EXPECT_EQ(standin::OpenSegmentBegin(device), ring + (200 % standin::kSceneRingSegments) * standin::kSceneSegmentBytes);
    EXPECT_TRUE(standin::SubmittedSegments(device).empty());
}

TEST_F(StandInFrames, GuestStackFrameIsUndoneAndNamesTheEntryAsCaller) {
    const std::uint32_t stack = context_->r1.u32;
    RunFrame();
    EXPECT_EQ(context_->r1.u32, stack);
    EXPECT_EQ(context_->lr.u32, standin::kSceneFrameReturn);
    EXPECT_EQ(ppc::LoadU32(base_, stack - 8), standin::kSceneFrameReturn);
    // Without a guest stack the frame still runs and leaves r1 alone.
    context_->r1.u64 = 0;
    const std::uint32_t first = CallCount();
    RunFrame();
    EXPECT_EQ(context_->r1.u64, 0u);
    EXPECT_EQ(CallLog(first).size(), standin::kSceneCallsPerFrame);
}

// The scene's numbers make a picture worth comparing: every shape keeps a visible part of at least a
// tenth of the frame, the colours of the five and of the HUD's shapes are far apart and none is black,
// and the HUD lies over flat parts of the scene, far enough from its edges that antialiasing there
// never reaches the HUD's.
TEST(StandInPicture, EveryShapeShowsATenthOfTheFrameInAColourOfItsOwn) {
    const stagefire::test::ModelPicture model =
        stagefire::test::ModelScenePicture(standin::kSceneWidth, standin::kSceneHeight,
                                           {0, 0, standin::kSceneWidth, standin::kSceneHeight});
    std::map<int, std::uint32_t> pixels;
    for (std::size_t i = 0; i < model.shape.size(); ++i) {
        if (model.compared[i]) ++pixels[model.shape[i]];
    }
    const std::uint32_t tenth = standin::kSceneWidth * standin::kSceneHeight / 10;
    std::vector<int> flat;
    for (int shape = -1; shape < static_cast<int>(std::size(standin::kSceneShapes)); ++shape) flat.push_back(shape);
    for (int hud = 0; hud < static_cast<int>(std::size(standin::kSceneHudShapes)); ++hud) {
        flat.push_back(stagefire::test::kSceneHudShape + hud);
    }
    for (const int shape : flat) {
        SCOPED_TRACE(shape);
        if (shape < stagefire::test::kSceneHudShape) {
            EXPECT_GE(pixels[shape], tenth);
        }
        const stagefire::test::Rgb color = stagefire::test::SceneColor(shape);
        EXPECT_GE(std::max({color[0], color[1], color[2]}), 64) << "nearly black";
        for (const int other : flat) {
            if (other == shape) break;
            const stagefire::test::Rgb o = stagefire::test::SceneColor(other);
            int distance = 0;
            for (int c = 0; c < 3; ++c) distance = std::max(distance, std::abs(int{color[c]} - int{o[c]}));
            EXPECT_GE(distance, 32) << "like shape " << other;
        }
    }
    // The depth test decides where shapes overlap: the hexagon, drawn third but deepest, stays behind
    // the square drawn before it, and the quad, nearest, covers the triangle.
    EXPECT_EQ(stagefire::test::SceneShapeAt(0.6, 0.45), 1);
    EXPECT_EQ(stagefire::test::SceneShapeAt(0.68, 0.75), 2);
    EXPECT_EQ(stagefire::test::SceneShapeAt(0.2, 0.6), 3);
    EXPECT_EQ(stagefire::test::SceneShapeAt(0.1, 0.2), 0);
    EXPECT_EQ(stagefire::test::SceneShapeAt(0.95, 0.1), -1);
    // The textured quad, drawn first and deeper than the hexagon, shows only beside it.
    EXPECT_EQ(stagefire::test::SceneShapeAt(0.9, 0.3), stagefire::test::kSceneTexturedShape);
    EXPECT_EQ(stagefire::test::SceneShapeAt(0.85, 0.5), 2);
    // The HUD over the scene: the box over the square, the bar over the clear colour.
    EXPECT_EQ(stagefire::test::SceneShapeAt(0.55, 0.35), 1);
    EXPECT_EQ(stagefire::test::ShownShapeAt(0.55, 0.35), stagefire::test::kSceneHudShape + 1);
    EXPECT_EQ(stagefire::test::ShownShapeAt(0.3, 0.965), stagefire::test::kSceneHudShape);
    EXPECT_EQ(stagefire::test::ShownShapeAt(0.7, 0.965), -1);

    constexpr int kClearance = 8;  // pixels between the HUD's edges and the scene's
    std::uint64_t hud_edges = 0;
    for (int y = 0; y < model.height; ++y) {
        for (int x = 0; x < model.width; ++x) {
            const int i = y * model.width + x;
            if (!model.near_hud[i] || model.compared[i]) continue;  // the HUD's edge pixels
            ++hud_edges;
            const auto scene_at = [&](int px, int py) {
                return stagefire::test::SceneShapeAt((px + 0.5) / model.width, (py + 0.5) / model.height);
            };
            const int here = scene_at(x, y);
            for (int dy = -kClearance; dy <= kClearance; ++dy) {
                for (int dx = -kClearance; dx <= kClearance; ++dx) {
                    ASSERT_EQ(scene_at(x + dx, y + dy), here) << "a scene edge near the HUD at " << x << ", " << y;
                }
            }
        }
    }
    EXPECT_GT(hud_edges, 0u);
}

}  // namespace
}  // namespace trace_test
