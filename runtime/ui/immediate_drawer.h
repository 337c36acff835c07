#pragma once
// Draws textured, coloured 2D triangles for the UI. The ImGui drawer draws only through this interface,
// so a renderer can take the triangles over by putting its own drawer in this one's place. The order
// of the virtual operations is an interface: such a drawer overrides them slot by slot.
#include <cstdint>
#include <memory>

namespace rex::ui {

class AppUIDrawContext;
class Presenter;

class ImmediateTexture {
public:
    virtual ~ImmediateTexture() = default;
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

protected:
    ImmediateTexture(std::uint32_t width, std::uint32_t height) : width_(width), height_(height) {}

private:
    std::uint32_t width_;
    std::uint32_t height_;
};

enum class ImmediateTextureFilter : std::uint32_t { kNearest = 0, kLinear = 1 };

enum class ImmediatePrimitiveType : std::uint32_t { kLines = 0, kTriangles = 1 };

// 20 bytes: position, texture coordinate, colour as red, green, blue, alpha bytes.
struct ImmediateVertex {
    float x = 0.0f;
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
    std::uint32_t color = 0xFFFFFFFF;
};
static_assert(sizeof(ImmediateVertex) == 20);

struct ImmediateDrawBatch {
    const ImmediateVertex* vertices = nullptr;
    std::int32_t vertex_count = 0;
    const std::uint16_t* indices = nullptr;  // none: the vertices in order
    std::int32_t index_count = 0;
};

struct ImmediateDraw {
    ImmediatePrimitiveType primitive_type = ImmediatePrimitiveType::kTriangles;
    std::uint32_t count = 0;         // indices (or vertices without indices)
    std::uint32_t index_offset = 0;  // first index within the batch
    std::int32_t base_vertex = 0;
    ImmediateTexture* texture = nullptr;  // none: white
    bool scissor = false;
    // left, top, right, bottom in the coordinate space given to Begin
    float scissor_left = 0.0f;
    float scissor_top = 0.0f;
    float scissor_right = 0.0f;
    float scissor_bottom = 0.0f;
};

class ImmediateDrawer {
public:
    ImmediateDrawer(const ImmediateDrawer&) = delete;
    ImmediateDrawer& operator=(const ImmediateDrawer&) = delete;

    virtual ~ImmediateDrawer() = default;
    // `pixels`: width x height RGBA bytes, or none for an empty texture.
    virtual std::unique_ptr<ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                            ImmediateTextureFilter filter, bool repeat,
                                                            const std::uint8_t* pixels) = 0;
    // Starts a frame whose coordinates span `coordinate_width` x `coordinate_height`; overrides call the base.
    virtual void Begin(AppUIDrawContext& context, float coordinate_width, float coordinate_height);
    virtual void BeginDrawBatch(const ImmediateDrawBatch& batch) = 0;
    virtual void Draw(const ImmediateDraw& draw) = 0;
    virtual void EndDrawBatch() = 0;
    // Overrides call the base.
    virtual void End();

    // Attaches the drawer to a presenter, telling it through the two notifications below.
    void SetPresenter(Presenter* presenter);
    Presenter* presenter() const { return presenter_; }

protected:
    ImmediateDrawer() = default;

    virtual void OnLeavePresenter() {}
    virtual void OnEnterPresenter() {}

    // Set between Begin and End.
    AppUIDrawContext* draw_context() const { return draw_context_; }
    float coordinate_width() const { return coordinate_width_; }
    float coordinate_height() const { return coordinate_height_; }

private:
    Presenter* presenter_ = nullptr;
    AppUIDrawContext* draw_context_ = nullptr;
    float coordinate_width_ = 0.0f;
    float coordinate_height_ = 0.0f;
};

}  // namespace rex::ui
