#pragma once
// The immediate drawer on OpenGL 3.3 core, drawing into the GL presenter's context. Textures keep their
// pixels, and the drawer its program and buffers per context, so both come back after the window's
// presenter is replaced.
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/ui/gl/gl_functions.h"
#include "runtime/ui/immediate_drawer.h"

namespace rex::ui::gl {

class GLPresenter;

class GLImmediateDrawer final : public ImmediateDrawer {
public:
    GLImmediateDrawer() = default;
    ~GLImmediateDrawer() override;

    std::unique_ptr<ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                    ImmediateTextureFilter filter, bool repeat,
                                                    const std::uint8_t* pixels) override;
    void Begin(AppUIDrawContext& context, float coordinate_width, float coordinate_height) override;
    void BeginDrawBatch(const ImmediateDrawBatch& batch) override;
    void Draw(const ImmediateDraw& draw) override;
    void EndDrawBatch() override;
    void End() override;

private:
    bool EnsureObjects(const GLPresenter& presenter);
    void ReleaseObjects();

    const Functions* gl_ = nullptr;  // the presenter's table, between Begin and End
    std::uint64_t objects_serial_ = 0;  // the context the names below belong to
    GLuint program_ = 0;
    GLint scale_offset_location_ = -1;
    GLuint vertex_array_ = 0;
    GLuint vertex_buffer_ = 0;
    GLuint index_buffer_ = 0;
    std::unique_ptr<ImmediateTexture> white_;
    std::vector<std::uint16_t> generated_indices_;
    bool drawing_ = false;
};

}  // namespace rex::ui::gl
