// Compiling the renderer's GLSL: stages, the SPIR-V version, and parse and link errors with the
// messages they log.

#include <gtest/gtest.h>
#include <glslang/SPIRV/spirv.hpp>

#include <string>

#include "glsl.h"
#include "tests/xenos/support/log_capture.h"
#include "tests/xenos/support/spirv_check.h"

namespace {

using devuvo_z_avezirod::CompileGlsl;
using xenos_test::LogCapture;
using xenos_test::SpirvModule;

constexpr char kVertex[] = R"(#version 450
void main() { gl_Position = vec4(float(gl_VertexIndex), 0.0, 0.0, 1.0); }
)";
constexpr char kFragment[] = R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(gl_FragCoord.xy, 0.0, 1.0); }
)";
constexpr char kCompute[] = R"(#version 450
layout(local_size_x = 8) in;
layout(set = 0, binding = 0) buffer Words { uint words[]; } data;
void main() { data.words[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x; }
)";

TEST(Glsl, StagesAndTarget) {
    struct Case {
        std::uint32_t stage;
        const char* source;
        std::uint32_t model;  // the entry point's execution model; ~0 when the source must not compile
    };
    const Case kCases[] = {
        {0, kVertex, spv::ExecutionModelVertex},
        {1, kFragment, spv::ExecutionModelFragment},
        {2, kCompute, spv::ExecutionModelGLCompute},
        {3, kFragment, spv::ExecutionModelFragment},
        {0xFFFFFFFF, kFragment, spv::ExecutionModelFragment},
        // The stage decides: a vertex source is no fragment shader, a compute source no vertex shader.
        {1, kVertex, ~0u},
        {3, kVertex, ~0u},
        {0, kCompute, ~0u},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage << ": " << c.source);
        const std::vector<std::uint32_t> words = CompileGlsl(c.stage, c.source, "stage test");
        if (c.model == ~0u) {
            EXPECT_TRUE(words.empty());
            continue;
        }
        ASSERT_GE(words.size(), 5u);
        EXPECT_EQ(words[0], 0x07230203u);
        EXPECT_EQ(words[1], 0x00010300u);  // SPIR-V 1.3 for Vulkan 1.1
        EXPECT_EQ(xenos_test::ValidateSpirv(words), "");
        const SpirvModule module(words);
        EXPECT_EQ(module.entry_point_count(), 1u);
        EXPECT_EQ(module.execution_model(), c.model);
        EXPECT_EQ(module.entry_point_name(), "main");
    }
}

TEST(Glsl, WithoutVersionLineTheSourceIsGlsl450) {
    const std::vector<std::uint32_t> words =
        CompileGlsl(1, "layout(location = 0) out vec4 colour;\nvoid main() { colour = vec4(1.0); }\n", "no version");
    ASSERT_FALSE(words.empty());
    const auto sources = SpirvModule(words).Instructions(spv::OpSource);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0][1], static_cast<std::uint32_t>(spv::SourceLanguageGLSL));
    EXPECT_EQ(sources[0][2], 450u);
}

TEST(Glsl, ErrorsLogOneLineAndGiveNothing) {
    struct Case {
        std::string what;
        std::string source;
        std::string line_start;  // of the one logged line
        std::string log_part;    // a part of glslang's own log that the line carries
    };
    const Case kCases[] = {
        {"syntax error", "#version 450\nvoid main() { this is not glsl; }\n",
         "[devuvo_z_avezirod] GLSL broken: ", "ERROR:"},
        {"no main", "#version 450\nlayout(location = 0) out vec4 colour;\nvoid helper() { colour = vec4(1.0); }\n",
         "[devuvo_z_avezirod] GLSL broken (link): ", "Missing entry point"},
        {"#include",
         "#version 450\n#extension GL_GOOGLE_include_directive : require\n#include \"common.glsl\"\n"
         "layout(location = 0) out vec4 colour;\nvoid main() { colour = vec4(1.0); }\n",
         "[devuvo_z_avezirod] GLSL broken: ", "common.glsl"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const LogCapture capture;
        EXPECT_TRUE(CompileGlsl(1, c.source, "broken").empty());
        const std::vector<std::string> lines = capture.Lines("core");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(c.line_start, 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.log_part), std::string::npos) << lines[0];

        // Nothing of the failure stays behind: the next good source compiles and logs nothing.
        const LogCapture after;
        EXPECT_FALSE(CompileGlsl(1, kFragment, "good").empty());
        EXPECT_TRUE(after.Lines("core").empty());
    }
}

}  // namespace
