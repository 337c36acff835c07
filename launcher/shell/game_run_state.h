#pragma once
// The game's run as the launcher follows it: whether it runs, and how the last run ended, which the
// Play page's banner reports.
#include <imgui.h>

#include <cstdint>

namespace launcher {

struct GameRunState {
    bool running = false;
    std::uint32_t last_exit_code = 0;
    int last_end_signal = 0;  // the signal that ended the last run; 0 when it exited by itself
};

// The screen drawn over everything from the game's start until its window is on screen: the page
// dimmed, a turning arc and `text` under it.
void DrawStartingScreen(ImVec2 size, const char* text);

}  // namespace launcher
