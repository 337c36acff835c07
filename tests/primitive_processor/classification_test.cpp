// Which host primitive type and vertex-shader variant each guest type gets, with and without
// tessellation, and the texts of the types and modes that cannot be drawn.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "primitive_processor/test_processor.h"

namespace {

using stagefire::test::DrawRegisters;
using stagefire::test::GpuLines;
using stagefire::test::ProcessorTest;
using rex::graphics::ProcessedPrimitives;

// What one accepted draw must produce. The tables below hold it in an optional, and an empty one
// means that the draw has to fail with a logged line.
struct Classified {
    std::uint32_t host_type;
    std::uint32_t vs_type;
};

// Builds the complete line, because the test compares whole texts: for type 7 the number 7 stands
// between the fixed beginning and the fixed ending.
std::string UnsupportedType(std::uint32_t type) {
    return "Primitive processor: Unsupported primitive type " + std::to_string(type) +
           ". Report the game to Kestrel developers!";
}

using Classification = ProcessorTest;

// Draws types 0 to 20 auto-indexed on two hosts, so the outcome depends on the type and the host's
// features and not on index data. Both tables reject the same types. They differ for types 1, 5,
// 8, 12 and 13, the ones that need a host feature to be drawn as they are.
TEST_F(Classification, EveryGuestTypeWithAndWithoutHostSupport) {
    struct Config {
        const char* name;
        bool host_has_everything;
    };
    // Expected (host type, vs type) per guest type 0-20, for the renderer's host and a host with every feature.
    const std::optional<Classified> kRenderer[21] = {
        {},       {{6, 9}}, {{2, 0}}, {{3, 0}}, {{4, 0}},  {{4, 0}}, {{6, 0}}, {}, {{6, 10}}, {}, {},
        {},       {{3, 0}}, {{4, 0}}, {},       {},        {},       {},       {}, {},        {}};
    // With every feature an accepted type maps to itself with shader variant 0. Without them, in
    // the table above, 1 and 8 become type 6 with variants 9 and 10, 5 and 13 become 4, and 12
    // becomes 3.
    const std::optional<Classified> kEverything[21] = {
        {},       {{1, 0}}, {{2, 0}}, {{3, 0}}, {{4, 0}},  {{5, 0}}, {{6, 0}}, {}, {{8, 0}}, {}, {},
        {},       {{12, 0}}, {{13, 0}}, {},     {},        {},       {},       {}, {},        {}};
    for (const Config config : {Config{"renderer", false}, Config{"everything", true}}) {
        processor = MakeProcessor();
        const bool all = config.host_has_everything;
        // The first argument tells whether the host takes full 32-bit indices. It stays true for
        // both hosts, since no index buffer is read here; the other five switch together.
        ASSERT_TRUE(processor->InitializeCommon(true, all, all, all, all, all));
        const auto& expected = all ? kEverything : kRenderer;
        for (std::uint32_t type = 0; type < 21; ++type) {
            SCOPED_TRACE(std::string(config.name) + " type " + std::to_string(type));
            GpuLines lines;
            ProcessedPrimitives result;
            const bool ok = Run({.type = type, .source_select = 2, .count = 12}, result);
            if (!expected[type]) {
                EXPECT_FALSE(ok);
                // Comparing the whole vector also catches a second line: a rejected type is
                // reported once per draw.
                EXPECT_EQ(lines.Take(), std::vector<std::string>{UnsupportedType(type)});
                continue;
            }
            ASSERT_TRUE(ok);
            EXPECT_EQ(result.guest_primitive_type, type);
            EXPECT_EQ(result.host_primitive_type, expected[type]->host_type);
            EXPECT_EQ(result.host_vertex_shader_type, expected[type]->vs_type);
            EXPECT_TRUE(lines.Take().empty());
        }
    }
}

// On a host with every feature types 5, 12 and 13 keep their type, as the table in the test above
// shows, so a host type of 4 or 3 here has to come from the key.
TEST_F(Classification, ForcedConversionsApplyWhereTheHostHasTheType) {
    struct Case {
        const char* key;
        std::uint32_t guest_type;
        std::uint32_t host_type;
    };
    const Case kCases[] = {{"force_convert_triangle_fans_to_lists", 5, 4},
                           {"force_convert_line_loops_to_strips", 12, 3},
                           {"force_convert_quad_lists_to_triangle_lists", 13, 4}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.key);
        // Set before the processor is made and initialized, and scoped to one iteration, so that
        // each case runs with its own key forced.
        stagefire::test::ScopedKey forced(c.key, "true");
        processor = MakeProcessor();
        ASSERT_TRUE(processor->InitializeCommon(true, true, true, true, true, true));
        ProcessedPrimitives result;
        ASSERT_TRUE(Run({.type = c.guest_type, .count = 8}, result));
        EXPECT_EQ(result.host_primitive_type, c.host_type);
    }
}

// With path select 1 the accepted types keep their guest type as the host type, and the shader
// variant tells them apart: 3 for type 4, 5 for 13, 4 for 17 and 6 for 18.
TEST_F(Classification, Tessellation) {
    ASSERT_TRUE(processor->InitializeLikeRenderer());
    struct Case {
        std::uint32_t type;
        std::uint32_t mode;
        std::uint32_t bits;
        std::optional<Classified> expected;
    };
    // Each row is type, mode, tessellation bits and result. Types 4 and 13 come with nonzero bits,
    // while 17 is accepted with 0. Mode 2 is refused for 4 and 13 here, although the next test
    // draws type 17 with it; types 6 and 16 are refused even in mode 0.
    const Case kCases[] = {
        {4, 0, 1, {{4, 3}}},   {4, 1, 2, {{4, 3}}},   {13, 0, 1, {{13, 5}}}, {13, 1, 3, {{13, 5}}},
        {17, 0, 0, {{17, 4}}}, {17, 1, 0, {{17, 4}}}, {18, 0, 0, {{18, 6}}}, {18, 1, 1, {{18, 6}}},
        {4, 2, 1, {}},         {13, 2, 1, {}},        {6, 0, 1, {}},         {16, 0, 0, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode));
        GpuLines lines;
        ProcessedPrimitives result;
        const bool ok = Run({.type = c.type, .count = 6, .path_select = 1, .tessellation_mode = c.mode,
                             .tessellation_bits = c.bits},
                            result);
        if (!c.expected) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(lines.Take(), std::vector<std::string>{"Primitive processor: Unsupported tessellation mode " +
                                                             std::to_string(c.mode) + " for primitive type " +
                                                             std::to_string(c.type) +
                                                             ". Report the game to Kestrel developers!"});
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(result.host_primitive_type, c.expected->host_type);
        EXPECT_EQ(result.host_vertex_shader_type, c.expected->vs_type);
        EXPECT_EQ(result.tessellation_mode, c.mode);
    }
    // Path select other than 1 never tessellates: type 4 with tessellation bits is an ordinary list.
    ProcessedPrimitives result;
    ASSERT_TRUE(Run({.type = 4, .count = 6, .path_select = 2, .tessellation_bits = 1}, result));
    // Variant 3 would mean that the draw was taken for a tessellated one, as in the first two
    // rows.
    EXPECT_EQ(result.host_vertex_shader_type, 0u);
}

// In mode 2 the index buffer carries edge factors instead of indices, so its width and presence
// decide. The three draws share type, count and mode and differ in where the factors come from.
TEST_F(Classification, AdaptiveTessellationNeeds32BitFactors) {
    ASSERT_TRUE(processor->InitializeLikeRenderer());
    WriteIndices<std::uint32_t>(0x1000, {1, 2, 3});
    struct Case {
        const char* name;
        DrawRegisters draw;
        std::vector<std::string> lines;
    };
    const Case kCases[] = {
        {"16-bit",
         {.type = 17, .source_select = 0, .count = 3, .base = 0x1000, .path_select = 1, .tessellation_mode = 2},
         {"Primitive processor: Adaptive tessellation requires 32-bit floating-point edge tessellation factors in "
          "the index buffer, but 16-bit index buffer is provided by the guest."}},
        {"auto-indexed",
         {.type = 17, .source_select = 2, .count = 3, .path_select = 1, .tessellation_mode = 2},
         {"Primitive processor: Adaptive tessellation requires 32-bit floating-point edge tessellation factors in "
          "the index buffer, but no index buffer is provided by the guest."}},
        {"32-bit",
         {.type = 17, .source_select = 0, .count = 3, .index_32bit = true, .base = 0x1000, .path_select = 1,
          .tessellation_mode = 2},
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        GpuLines lines;
        ProcessedPrimitives result;
        // A case without expected lines is one that must succeed, so the list stands for both the
        // result and the log.
        EXPECT_EQ(Run(c.draw, result), c.lines.empty());
        EXPECT_EQ(lines.Take(), c.lines);
    }
}

// Type 4 is drawn as it is and type 1 is expanded by a shader variant. Both must refuse sources 1
// and 3, since either could otherwise accept a source that the other rejects.
TEST_F(Classification, UnsupportedIndexSources) {
    ASSERT_TRUE(processor->InitializeLikeRenderer());
    for (std::uint32_t type : {4u, 1u}) {  // an ordinary draw and an expanded one
        for (std::uint32_t source : {1u, 3u}) {
            SCOPED_TRACE("type " + std::to_string(type) + " source " + std::to_string(source));
            GpuLines lines;
            ProcessedPrimitives result;
            EXPECT_FALSE(Run({.type = type, .source_select = source, .count = 3}, result));
            EXPECT_EQ(lines.Take(), std::vector<std::string>{"Primitive processor: Unsupported vertex index source " +
                                                             std::to_string(source) +
                                                             ". Report the game to Kestrel developers!"});
        }
    }
}

}  // namespace
