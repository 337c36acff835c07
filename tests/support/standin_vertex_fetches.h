#pragma once
// The stand-in scene vertex shader's two fetches as the test assembler writes them: the position (x,
// y) and, two words further, the texture coordinate (u, v) of one vertex.
#include <utility>

#include "generated/standin/standin_shaders.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace stagefire::test {

inline std::pair<xenos_test::VertexFetch, xenos_test::VertexFetch> StandInVertexFetches() {
    xenos_test::VertexFetch position;
    position.Constant(standin::kSceneVertexFetchConstant);
    position.dest_swizzle = "xy01";
    position.data_format = 37;  // k_32_32_FLOAT
    position.stride = standin::kSceneVertexStrideWords;
    xenos_test::VertexFetch coordinate = position;
    coordinate.dest = 1;
    coordinate.offset = 2;
    coordinate.mini = true;
    return {position, coordinate};
}

}  // namespace stagefire::test
