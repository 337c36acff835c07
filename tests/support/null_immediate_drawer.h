#pragma once
// An immediate drawer that takes the UI's triangles and draws nothing: for tests of ImGui dialogs that
// need no GL (what a frame shows can be read from ImGui's draw data).
#include <cstdint>
#include <memory>

#include "runtime/ui/immediate_drawer.h"

namespace stagefire::test {

class NullImmediateTexture final : public rex::ui::ImmediateTexture {
public:
    NullImmediateTexture(std::uint32_t width, std::uint32_t height) : rex::ui::ImmediateTexture(width, height) {}
};

class NullImmediateDrawer final : public rex::ui::ImmediateDrawer {
public:
    std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                             rex::ui::ImmediateTextureFilter, bool,
                                                             const std::uint8_t*) override {
        return std::make_unique<NullImmediateTexture>(width, height);
    }
    void BeginDrawBatch(const rex::ui::ImmediateDrawBatch&) override {}
    void Draw(const rex::ui::ImmediateDraw&) override {}
    void EndDrawBatch() override {}
};

}  // namespace stagefire::test
