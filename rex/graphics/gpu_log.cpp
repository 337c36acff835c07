#include "rex/graphics/gpu_log.h"

namespace rex::graphics {

spdlog::logger* GpuLogger() { return nullptr; }

}  // namespace rex::graphics
