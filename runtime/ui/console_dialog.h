#pragma once
// The log's last lines, oldest to newest, read from the capture ring under its lock; it follows new
// lines while scrolled to the bottom.
#include <cstdint>
#include <memory>

#include "runtime/ui/imgui_dialog.h"

namespace rex {
class LogCaptureSink;
}

namespace rex::ui {

class ConsoleDialog final : public ImGuiDialog {
public:
    ConsoleDialog(ImGuiDrawer* drawer, std::shared_ptr<LogCaptureSink> sink);
    void OnDraw(ImGuiIO& io) override;

private:
    std::shared_ptr<LogCaptureSink> sink_;
    std::uint64_t seen_sequence_ = 0;
};

}  // namespace rex::ui
