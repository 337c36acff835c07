#pragma once
// The SDK's dialogs (ImGui) drawn over every image the renderer presents. The Overlay is the immediate
// drawer of the runtime's ImGui drawer: the UI thread builds each ImGui frame into a draw list, and the
// render thread draws the newest finished list over the image in `Present`. The UI thread is never
// waited on; at most one ImGui frame is asked of it at a time.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "runtime/ui/immediate_drawer.h"

namespace rex::ui {
class ImGuiDrawer;
class Window;
}  // namespace rex::ui

namespace devuvo_z_avezirod {

// The lists that pass between the UI thread and the render thread; no device needed.
class OverlayHandOff;

class Overlay : public rex::ui::ImmediateDrawer {
public:
    // An ImGui texture: pixels until the render thread first draws it, then a device texture and its
    // binding. Shared by the `Texture` and by every draw list that uses it.
    struct TextureEntry {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> pixels;  // RGBA8; freed after upload
        gfx::Ref<gfx::Texture> texture;
        gfx::Ref<gfx::ShaderResourceBinding> binding;
    };

    class Texture final : public rex::ui::ImmediateTexture {
    public:
        Texture(std::uint32_t width, std::uint32_t height, std::shared_ptr<TextureEntry> entry)
            : ImmediateTexture(width, height), entry_(std::move(entry)) {}
        const std::shared_ptr<TextureEntry>& entry() const { return entry_; }

    private:
        std::shared_ptr<TextureEntry> entry_;
    };

    struct DrawCommand {
        std::uint32_t first_index = 0;
        std::uint32_t index_count = 0;
        std::int32_t base_vertex = 0;
        std::shared_ptr<TextureEntry> texture;  // none: the white texture
        bool clip = false;
        float clip_left = 0.0f, clip_top = 0.0f, clip_right = 0.0f, clip_bottom = 0.0f;  // coordinate space
    };

    // The layout of `rex::ui::ImmediateVertex` as a trivial type, so that batches are copied as blocks.
    struct Vertex {
        float x, y, u, v;
        std::uint32_t color;  // red, green, blue, alpha bytes
    };

    // Grown storage is left for the batch's copy to write rather than zeroed first.
    template <typename T>
    struct UninitializedAllocator : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = UninitializedAllocator<U>;
        };
        template <typename U>
        void construct(U* place) noexcept {
            ::new (static_cast<void*>(place)) U;
        }
        template <typename U, typename... Args>
        void construct(U* place, Args&&... args) {
            ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
        }
    };

    struct DrawList {
        float coordinate_width = 0.0f;
        float coordinate_height = 0.0f;
        std::vector<Vertex, UninitializedAllocator<Vertex>> vertices;
        std::vector<std::uint16_t> indices;
        std::vector<DrawCommand> draws;
        // Empties the list and drops its texture shares, keeping the storage for the next frame.
        void Clear();
    };

    Overlay();
    ~Overlay() override;

    std::unique_ptr<rex::ui::ImmediateTexture> CreateTexture(std::uint32_t width, std::uint32_t height,
                                                             rex::ui::ImmediateTextureFilter filter, bool repeat,
                                                             const std::uint8_t* pixels) override;
    void Begin(rex::ui::AppUIDrawContext& context, float coordinate_width, float coordinate_height) override;
    void BeginDrawBatch(const rex::ui::ImmediateDrawBatch& batch) override;
    void Draw(const rex::ui::ImmediateDraw& draw) override;
    void EndDrawBatch() override;
    void End() override;

    // Before the render thread starts. `format` is the format of the targets `Present` draws into.
    bool Initialize(gfx::RenderDevice* device, gfx::TEXTURE_FORMAT format);
    // Render thread: draws the newest finished ImGui frame into `target` and asks for the next one.
    void Present(gfx::DeviceContext* context, gfx::TextureView* target, std::uint32_t width, std::uint32_t height,
                 rex::ui::Window* window);

    // Render thread: a list drawn into a `width` x `height` target.
    void Render(gfx::DeviceContext* context, gfx::TextureView* target, std::uint32_t width, std::uint32_t height,
                const DrawList& list);
    // Render thread: the entry's device texture and binding, made on first use.
    bool EnsureTexture(TextureEntry& entry);

    std::uint32_t vertex_capacity() const { return vertex_capacity_; }
    std::uint32_t index_capacity() const { return index_capacity_; }
    OverlayHandOff& hand_off() { return *hand_off_; }

private:
    void Attach(rex::ui::Window* window);
    void RequestFrame(rex::ui::Window* window);
    bool EnsureBuffer(gfx::Ref<gfx::Buffer>& buffer, std::uint32_t& capacity, std::uint64_t bytes,
                      gfx::BIND_FLAGS binding, const char* name);

    gfx::RenderDevice* device_ = nullptr;  // not owned
    gfx::Ref<gfx::PipelineState> pipeline_;
    gfx::Ref<gfx::Buffer> constants_;
    gfx::Ref<gfx::Buffer> vertex_buffer_;
    gfx::Ref<gfx::Buffer> index_buffer_;
    std::uint32_t vertex_capacity_ = 0;
    std::uint32_t index_capacity_ = 0;
    std::shared_ptr<TextureEntry> white_;
    std::atomic<rex::ui::ImGuiDrawer*> drawer_{nullptr};  // not owned; set by Attach
    DrawList presented_;  // render thread
    std::unique_ptr<OverlayHandOff> hand_off_;
};

// The scissor of a draw into a `width` x `height` target: the whole target, or the clip rectangle
// scaled from coordinate space, left and top rounded down, right and bottom up, clamped to the target.
// False when the rectangle is empty, which skips the draw.
bool OverlayScissor(const Overlay::DrawCommand& draw, float coordinate_width, float coordinate_height,
                    std::uint32_t width, std::uint32_t height, gfx::Rect& rect);

static_assert(sizeof(Overlay::Vertex) == sizeof(rex::ui::ImmediateVertex) &&
              offsetof(Overlay::Vertex, color) == offsetof(rex::ui::ImmediateVertex, color));

class OverlayHandOff {
public:
    using DrawList = Overlay::DrawList;

    // UI thread, between Begin and Finish.
    void Begin(float coordinate_width, float coordinate_height);
    void AppendBatch(const rex::ui::ImmediateDrawBatch& batch);
    // The draw's first index and base vertex are relative to the current batch.
    void AddDraw(const rex::ui::ImmediateDraw& draw, std::shared_ptr<Overlay::TextureEntry> texture);
    // The building list becomes the finished one; what the finished slot held is emptied for reuse.
    void Finish();

    // Render thread: when a frame was finished since the last call, it becomes `presented` (and the
    // old presented list waits in the finished slot). True when it did.
    bool TakeFinished(DrawList& presented);

    // Set by the render thread; cleared when the UI thread runs the request. True when it was clear.
    bool MarkRequested() { return !frame_requested_.exchange(true, std::memory_order_acq_rel); }
    void ClearRequested() { frame_requested_.store(false, std::memory_order_release); }
    bool requested() const { return frame_requested_.load(std::memory_order_acquire); }
    void SetDialogsVisible(bool visible) { dialogs_visible_.store(visible, std::memory_order_release); }
    bool dialogs_visible() const { return dialogs_visible_.load(std::memory_order_acquire); }

private:
    DrawList building_;  // UI thread
    std::uint32_t vertex_base_ = 0;
    std::uint32_t index_base_ = 0;
    std::mutex mutex_;
    DrawList finished_;  // under the mutex
    bool finished_ready_ = false;
    std::atomic<bool> frame_requested_{false};
    std::atomic<bool> dialogs_visible_{false};
};

}  // namespace devuvo_z_avezirod
