/*
 * Turns window input and a list of dialogs into ImGui frames and hands the resulting triangles to
 * an immediate drawer. Input handlers write into the IO state of the drawer's own context as
 * events arrive, and the next Draw consumes it: it makes sure the font texture exists, opens a
 * frame, lets the dialogs draw in order, and passes the draw data to RenderDrawData. Dialogs are
 * held by plain pointer and not owned. Both a presenter, which calls Draw, and an immediate drawer
 * must be set before anything appears.
 */
#include "runtime/ui/imgui_drawer.h"

#include <SDL2/SDL_scancode.h>

#include <algorithm>
#include <cstddef>

#include "runtime/test_seams.h"
#include "runtime/ui/imgui_dialog.h"
#include "runtime/ui/window.h"

namespace rex::ui {
namespace {

// ImGui's vertices and indices go to the immediate drawer as they are.
static_assert(sizeof(ImDrawVert) == sizeof(ImmediateVertex));
// RenderDrawData only casts the buffer pointers, so a differing ImGui layout has to stop the build
// here.
static_assert(offsetof(ImDrawVert, pos) == offsetof(ImmediateVertex, x));
static_assert(offsetof(ImDrawVert, uv) == offsetof(ImmediateVertex, u));
static_assert(offsetof(ImDrawVert, col) == offsetof(ImmediateVertex, color));
static_assert(sizeof(ImDrawIdx) == sizeof(std::uint16_t));

// Makes a context current for one scope and puts the previous one back, so several ImGui contexts
// can live on the same thread without disturbing each other.
class CurrentContext {
public:
    explicit CurrentContext(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
        ImGui::SetCurrentContext(context);
    }
    ~CurrentContext() { ImGui::SetCurrentContext(previous_); }
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    ImGuiContext* previous_;
};

// ImGui counts left, right, middle, then the extra buttons. Other buttons give -1, which callers
// must not use as an index.
int MouseButtonIndex(MouseEvent::Button button) {
    switch (button) {
        case MouseEvent::Button::kLeft: return 0;
        case MouseEvent::Button::kRight: return 1;
        case MouseEvent::Button::kMiddle: return 2;
        case MouseEvent::Button::kX1: return 3;
        case MouseEvent::Button::kX2: return 4;
        default: return -1;
    }
}

}  // namespace

ImGuiDrawer::ImGuiDrawer(Window* window, std::size_t z_order, FontCallback font_callback,
                         StyleCallback style_callback)
    : window_(window), z_order_(z_order) {
    seams::JournalFormat(seams::names::kDrawerCreate, "z={}", z_order);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the dialogs' layout is kept between runs
    io.LogFilename = nullptr;
    io.BackendPlatformName = "rex_sdl";
    io.BackendRendererName = "rex_immediate";
    // Tells ImGui that commands may carry a vertex offset, so one list can exceed the 65536
    // vertices a 16-bit index reaches. Index 5 in a command with offset 70000 means vertex 70005;
    // RenderDrawData passes the offset on as base_vertex.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImGui::StyleColorsDark();
    if (style_callback) style_callback(ImGui::GetStyle(), style_);
    if (font_callback) font_callback(io.Fonts);
    // The default font is added only when the callback brought none. Its size comes from style_,
    // which the style callback may have changed, so that callback has to run earlier.
    if (io.Fonts->Fonts.empty()) {
        ImFontConfig config;
        config.SizePixels = style_.font_size_pixels;
        io.Fonts->AddFontDefault(&config);
    }
    SetupKeyMap();
    ImGui::SetCurrentContext(previous);
    if (window_ != nullptr) window_->AddInputListener(this, z_order_);
}

ImGuiDrawer::~ImGuiDrawer() {
    seams::Journal(seams::names::kDrawerDestroy);
    // The dialogs are walked in a copy with the member list already empty. Each loses its drawer
    // pointer before it is told, so one that deletes itself in OnDrawerDetached does not call back
    // into RemoveDialog.
    const auto dialogs = dialogs_;
    dialogs_.clear();
    for (ImGuiDialog* dialog : dialogs) {
        dialog->drawer_ = nullptr;
        dialog->OnDrawerDetached();
    }
    // Input and painting are unhooked before the ImGui context goes, because both handlers use it.
    if (window_ != nullptr) window_->RemoveInputListener(this);
    if (presenter_ != nullptr) presenter_->RemoveUIDrawer(this);
    font_texture_.reset();
    ImGui::DestroyContext(context_);
}

void ImGuiDrawer::SetPresenter(Presenter* presenter) {
    if (presenter == presenter_) return;
    seams::Journal(seams::names::kDrawerPresenter, presenter != nullptr ? "attach" : "detach");
    if (presenter_ != nullptr) presenter_->RemoveUIDrawer(this);
    presenter_ = presenter;
    if (presenter_ != nullptr) presenter_->AddUIDrawer(this, z_order_);
}

void ImGuiDrawer::SetImmediateDrawer(ImmediateDrawer* immediate_drawer) {
    if (immediate_drawer == immediate_drawer_) return;
    seams::Journal(seams::names::kDrawerImmediateDrawer, immediate_drawer != nullptr ? "attach" : "detach");
    // The atlas texture belongs to the drawer that made it.
    font_texture_.reset();
    CurrentContext current(context_);
    // The atlas still holds a raw pointer to the texture just freed. EnsureFontTexture sets a new
    // one at the next Draw that gets that far.
    ImGui::GetIO().Fonts->SetTexID(nullptr);
    immediate_drawer_ = immediate_drawer;
}

ImGuiIO& ImGuiDrawer::GetIO() {
    // Unlike the input handlers, this leaves the drawer's context current, so the caller can go on
    // with ImGui calls on it.
    ImGui::SetCurrentContext(context_);
    return ImGui::GetIO();
}

void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
    if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) dialogs_.push_back(dialog);
}

void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) { std::erase(dialogs_, dialog); }

// Needs the drawer's context current and an immediate drawer set; Draw sees to both. If no texture
// comes back, Draw skips the frame and the next one tries again.
void ImGuiDrawer::EnsureFontTexture() {
    if (font_texture_) return;
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Builds the atlas if needed. The pixels stay the atlas's property and are not freed here.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    font_texture_ = immediate_drawer_->CreateTexture(static_cast<std::uint32_t>(width),
                                                     static_cast<std::uint32_t>(height),
                                                     ImmediateTextureFilter::kLinear, false, pixels);
    io.Fonts->SetTexID(static_cast<ImTextureID>(font_texture_.get()));
}

void ImGuiDrawer::Draw(AppUIDrawContext& context) {
    if (immediate_drawer_ == nullptr || dialogs_.empty()) return;
    if (context.width() == 0 || context.height() == 0) return;
    CurrentContext current(context_);
    EnsureFontTexture();
    if (!font_texture_) return;

    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(context.width()), static_cast<float>(context.height()));
    const auto now = std::chrono::steady_clock::now();
    // The first frame has no predecessor and counts as 1/60 s. Later ones use the real gap, but at
    // least 0.0001 s, since ImGui requires a positive time step: frames 0.00002 s apart report
    // 0.0001.
    const float elapsed = last_frame_ == std::chrono::steady_clock::time_point{}
                              ? 1.0f / 60.0f
                              : std::chrono::duration<float>(now - last_frame_).count();
    io.DeltaTime = std::max(elapsed, 1.0e-4f);
    last_frame_ = now;

    ImGui::NewFrame();
    // Sorting a copy keeps dialogs_ in creation order and lets dialogs come and go during the
    // loop; one added now is first drawn next frame. Dialogs created with orders 5, 0, 5 draw as
    // second, first, third.
    auto ordered = dialogs_;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ImGuiDialog* a, const ImGuiDialog* b) { return a->DrawOrder() < b->DrawOrder(); });
    for (ImGuiDialog* dialog : ordered) {
        // A dialog may delete itself or another while it draws.
        if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end()) continue;
        if (!dialog->shown_) {
            dialog->shown_ = true;
            dialog->OnShow();
        }
        dialog->OnDraw(io);
    }
    ImGui::Render();
    RenderDrawData(context, *ImGui::GetDrawData());
}

void ImGuiDrawer::RenderDrawData(AppUIDrawContext& context, const ImDrawData& data) {
    immediate_drawer_->Begin(context, data.DisplaySize.x, data.DisplaySize.y);
    for (int list_index = 0; list_index < data.CmdListsCount; ++list_index) {
        const ImDrawList& list = *data.CmdLists[list_index];
        ImmediateDrawBatch batch;
        // The batch borrows ImGui's buffers, which stay valid until the next NewFrame.
        batch.vertices = reinterpret_cast<const ImmediateVertex*>(list.VtxBuffer.Data);
        batch.vertex_count = list.VtxBuffer.Size;
        batch.indices = list.IdxBuffer.Data;
        batch.index_count = list.IdxBuffer.Size;
        immediate_drawer_->BeginDrawBatch(batch);
        for (const ImDrawCmd& command : list.CmdBuffer) {
            if (command.UserCallback != nullptr) {
                // ImDrawCallback_ResetRenderState is a marker value and not a real function, so it
                // must never be called.
                if (command.UserCallback != ImDrawCallback_ResetRenderState) command.UserCallback(&list, &command);
                continue;
            }
            ImmediateDraw draw;
            draw.primitive_type = ImmediatePrimitiveType::kTriangles;
            draw.count = command.ElemCount;
            draw.index_offset = command.IdxOffset;
            draw.base_vertex = static_cast<std::int32_t>(command.VtxOffset);
            draw.texture = static_cast<ImmediateTexture*>(command.TextureId);
            draw.scissor = true;
            // Clip rectangles are in ImGui's display space, while Begin was given only a size, so
            // the origin is subtracted: a left edge of 130 with DisplayPos.x at 100 becomes 30.
            draw.scissor_left = command.ClipRect.x - data.DisplayPos.x;
            draw.scissor_top = command.ClipRect.y - data.DisplayPos.y;
            draw.scissor_right = command.ClipRect.z - data.DisplayPos.x;
            draw.scissor_bottom = command.ClipRect.w - data.DisplayPos.y;
            immediate_drawer_->Draw(draw);
        }
        immediate_drawer_->EndDrawBatch();
    }
    immediate_drawer_->End();
}

// Maps ImGui's named keys to slots of KeysDown. UpdateKey fills that array by SDL scan code, so
// both must use the same numbering.
void ImGuiDrawer::SetupKeyMap() {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

void ImGuiDrawer::UpdateKey(const KeyEvent& event) {
    CurrentContext current(context_);
    ImGuiIO& io = ImGui::GetIO();
    // A scan code past the array has no slot and is dropped; the modifiers are still taken from
    // the event.
    if (event.scan_code < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[event.scan_code] = event.is_down;
    io.KeyShift = event.shift;
    io.KeyCtrl = event.ctrl;
    io.KeyAlt = event.alt;
    io.KeySuper = event.super;
}

// The drawer only listens: the keys and the mouse still reach the listeners below it.
bool ImGuiDrawer::OnKeyDown(KeyEvent& event) {
    UpdateKey(event);
    return false;
}

void ImGuiDrawer::OnKeyUp(KeyEvent& event) { UpdateKey(event); }

void ImGuiDrawer::OnTextInput(TextInputEvent& event) {
    CurrentContext current(context_);
    ImGui::GetIO().AddInputCharactersUTF8(event.text.c_str());
}

void ImGuiDrawer::OnMouseDown(MouseEvent& event) {
    CurrentContext current(context_);
    ImGuiIO& io = ImGui::GetIO();
    // The position is set along with the button, so a click lands in the right place even if no
    // move came before it.
    io.MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
    if (const int index = MouseButtonIndex(event.button); index >= 0) io.MouseDown[index] = true;
}

void ImGuiDrawer::OnMouseUp(MouseEvent& event) {
    CurrentContext current(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
    if (const int index = MouseButtonIndex(event.button); index >= 0) io.MouseDown[index] = false;
}

void ImGuiDrawer::OnMouseMove(MouseEvent& event) {
    CurrentContext current(context_);
    ImGui::GetIO().MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
}

void ImGuiDrawer::OnMouseWheel(MouseEvent& event) {
    CurrentContext current(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Added up because several wheel events can arrive before a frame, and ImGui zeroes the sum
    // when the frame ends: 1, 1 and -1 scroll by 1.
    io.MouseWheel += event.wheel_y;
    io.MouseWheelH += event.wheel_x;
}

}  // namespace rex::ui
