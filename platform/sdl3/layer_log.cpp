#include "platform/sdl3/layer_log.h"

#include <atomic>

namespace platform {
namespace {

// Written by the launcher at start-up (or a test), read by every thread of the layer.
std::atomic<LayerLogFunction> g_log{nullptr};

}  // namespace

void SetLayerLog(LayerLogFunction log) { g_log.store(log, std::memory_order_release); }

void LayerLogLine(std::string_view line) {
    if (LayerLogFunction log = g_log.load(std::memory_order_acquire)) log(line);
}

}  // namespace platform
