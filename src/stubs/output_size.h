#pragma once
// Stand-in for the widescreen fix's output size until that fix is built: it keeps the last size and
// journals each call ("stub.set_output_size <width> <height>").
#include <cstdint>

namespace stagefire {

void SetOutputSize(std::uint32_t width, std::uint32_t height);

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The size of the last SetOutputSize; 0 x 0 before the first.
OutputSize LastOutputSize();

}  // namespace stagefire
