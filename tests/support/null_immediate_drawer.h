#pragma once
// An immediate drawer that draws nothing, for tests that need the overlays' drawing stack (ImGui dialogs,
// the frame's drawers) but no graphics.
#include <memory>

#include "runtime/ui/immediate_drawer.h"

namespace stagefire::test {

class NullTexture final : public rex::ui::ImmediateTexture {
public:
    NullTexture(std::uint32_t width, std::uint32_t height) : rex::ui::ImmediateTexture(width, height) {}
};

class NullImmediateDrawer final : public rex::ui::ImmediateDrawer {
public:
    std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                             rex::ui::ImmediateTextureFilter, bool,
                                                             const std::uint8_t*) override {
        return std::make_unique<NullTexture>(width, height);
    }
    void BeginDrawBatch(const rex::ui::ImmediateDrawBatch&) override {}
    void Draw(const rex::ui::ImmediateDraw&) override {}
    void EndDrawBatch() override {}
};

}  // namespace stagefire::test
