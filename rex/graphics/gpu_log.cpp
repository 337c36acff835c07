#include "rex/graphics/gpu_log.h"

#include "runtime/logging.h"

namespace rex::graphics {

spdlog::logger* GpuLogger() {
    // A function-local static: registered once, safely under concurrent first use.
    static const rex::LogCategoryId category = rex::RegisterLogCategory("gpu");
    return rex::GetLoggerRaw(category);
}

}  // namespace rex::graphics
