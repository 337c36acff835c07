#pragma once
// The stand-in scene vertex shader's one fetch as the test assembler writes it: the float3 position
// of a vertex into r0, with w 1.
#include "generated/standin/standin_shaders.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace stagefire::test {

inline xenos_test::VertexFetch StandInPositionFetch() {
    xenos_test::VertexFetch position;
    position.Constant(standin::kSceneVertexFetchConstant);
    position.dest_swizzle = "xyz1";
    position.data_format = 57;  // k_32_32_32_FLOAT
    position.stride = standin::kSceneVertexStrideWords;
    return position;
}

}  // namespace stagefire::test
