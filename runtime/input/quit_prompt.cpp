#include "runtime/input/quit_prompt.h"

#include "runtime/kernel/seam_points.h"

namespace rex::ui {
namespace {

QuitPromptSetup& Setup() {
    static QuitPromptSetup setup;
    return setup;
}

}  // namespace

void SetupQuitPrompt(ImGuiDrawer* drawer, WindowedAppContext* context, QuitPromptInput input,
                     std::function<void()> quit) {
    Setup() = QuitPromptSetup{drawer, context, std::move(input), std::move(quit)};
    system::seam::JournalFormat("input.quit_prompt", "{}", drawer ? "drawer" : "none");
}

const QuitPromptSetup& CurrentQuitPromptSetup() { return Setup(); }

bool QuitPromptInputFilter(std::uint32_t, input::X_INPUT_STATE&) { return true; }

}  // namespace rex::ui
