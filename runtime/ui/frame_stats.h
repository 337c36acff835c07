#pragma once
#include <cstdint>
#include <functional>

namespace rex::ui {

// What the debug overlay shows of the frames a renderer presents.
struct FrameStats {
    double frames_per_second = 0.0;
    double frame_time_ms = 0.0;
    std::uint64_t frame_count = 0;
};

using FrameStatsSource = std::function<FrameStats()>;

}  // namespace rex::ui
