#pragma once
#include <cstdint>

namespace rex::ui {

// The desktop's DPI: the X resource Xft.dpi, else 96.
std::uint32_t CurrentDisplayDpi();

}  // namespace rex::ui
