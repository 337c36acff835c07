// The widescreen fix: 3D views widened by the aspect factor, the 2D layer kept at 16:9 in the centre,
// and black bars at the sides of the menus.
#include "src/widescreen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "runtime/cvar_define.h"
#include "runtime/logging.h"
#include "runtime/ui/imgui_dialog.h"
#include "src/fix_support.h"
#include "src/hook_sites.h"

// One number, the aspect factor, ties the parts together: SetOutputSize derives it, and the hooks
// and the bars read it afresh at each use. The frustum hook multiplies the horizontal bounds of 3D
// views by it, while the 2D hooks rewrite x positions and widths in guest memory, divided by it
// about x = 640, so that the later stretch of the image cancels out. The 2D hooks act only after
// TwoDLayerBase has returned a base. Two time stamps, left by the note batch and quad hooks, tell
// a song from a menu; the bars and the overlay exception depend on them.
REX_DEFINE_bool(stagefire_menu_bars, true, "Stagefire",
                "With ultrawide: black bars at the sides outside a song (the menus, the loading screens and the "
                "videos were made for 16:9); in a song the stage fills the screen");
REX_DEFINE_bool(stagefire_ultrawide, false, "Stagefire",
                "Ultrawide on the Xenos path: the game's 3D views see as much more at the sides as the window is "
                "wider than 16:9 (anamorphic, the presenter stretches the 1280x720 image; needs present_letterbox "
                "= false). With DevuvoZAvezirod, devuvo_z_avezirod_fill_screen does this instead");
REX_DEFINE_bool(stagefire_ultrawide_hud, true, "Stagefire",
                "With stagefire_ultrawide: keep the HUD, the menus and the videos at 16:9 in the center (false = "
                "stretched)");
REX_DEFINE_bool(stagefire_ultrawide_overlays, true, "Stagefire",
                "With ultrawide, in a song: a 2D overlay over the whole screen (the red border while the "
                "cheerdial is red) covers the whole width; false = kept at 16:9 in the center with the HUD");

namespace stagefire {

std::atomic<double> AspectFactor{1.0};

namespace {

constexpr double kWide = 16.0 / 9.0;
constexpr std::int64_t kStampWindowNs = 250'000'000;
constexpr std::uint32_t kDeviceAddress = 0x82D9D7F0;
constexpr std::uint32_t kRenderTarget0 = 0x30A0;
constexpr std::uint32_t kSurfaceSize = 0x24;
constexpr std::uint32_t kScreenSurfaceSize = 0x13FC1678;  // 1280 x 720, low three bits cleared
constexpr std::uint32_t kVertexRun = 0x3488;
constexpr std::uint32_t kVertexRunWords = 0x3490;
// Byte offsets into the device of two floats that StagefireWidthsHook rewrites: the first is moved
// as a position, the second divided as a length.
constexpr std::uint32_t kDeviceX = 1920;
constexpr std::uint32_t kDeviceXScale = 1932;

// Written on the game's render thread, read by the UI thread and other guest threads: relaxed, as a
// stale stamp only shifts the 250 ms window.
std::atomic<std::int64_t> song_stamp{0};
std::atomic<std::int64_t> quad_stamp{0};

// Each set by exchange when its message is logged: one line per run.
std::atomic<bool> taller_output_logged{false};
std::atomic<bool> overlay_logged{false};
std::atomic<bool> views_logged{false};
std::atomic<bool> layer_logged{false};

// Guest data at base + guest address, big-endian, as the fixes' host code addresses it (generated
// code's extra page for the top views does not apply here).
std::uint32_t Word(const std::uint8_t* base, std::uint32_t address) {
    std::uint32_t bits;
    std::memcpy(&bits, base + address, sizeof(bits));
    return __builtin_bswap32(bits);
}
void SetWord(std::uint8_t* base, std::uint32_t address, std::uint32_t value) {
    value = __builtin_bswap32(value);
    std::memcpy(base + address, &value, sizeof(value));
}
float Float(const std::uint8_t* base, std::uint32_t address) { return std::bit_cast<float>(Word(base, address)); }
// Takes a double so that the arithmetic of the callers is rounded to float once, here at the
// store.
void SetFloat(std::uint8_t* base, std::uint32_t address, double value) {
    SetWord(base, address, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
}

// Callers load it again after TwoDLayerBase has checked it, so it can change in between; a factor
// that has gone back to 1.0 then leaves x where it was. SetOutputSize stores nothing below 1.0, so
// dividing by it is defined.
double Factor() { return AspectFactor.load(std::memory_order_relaxed); }

// A stamp of 0 means never drawn. A stamp that another thread stores after `now` was taken gives a
// negative difference and still counts as recent.
bool Recent(const std::atomic<std::int64_t>& stamp, std::int64_t now) {
    const std::int64_t at = stamp.load(std::memory_order_relaxed);
    return at != 0 && now - at < kStampWindowNs;
}

// The guest base when the 2D layer is narrowed now: a factor, the key, and the game drawing into its
// 1280 x 720 screen rather than into an off-screen target. Null otherwise.
std::uint8_t* TwoDLayerBase() {
    std::uint8_t* const base = GuestBase();
    // The HUD key counts whichever source the factor came from, the renderer or the window's
    // aspect.
    if (base == nullptr || Factor() == 1.0 || !FLAGS_stagefire_ultrawide_hud) return nullptr;
    const std::uint32_t device = Word(base, kDeviceAddress);
    // A zero pointer has to end the walk here and below: the next read would otherwise land at a
    // low guest address, not inside a device or surface.
    if (device == 0) return nullptr;
    const std::uint32_t surface = Word(base, device + kRenderTarget0);
    if (surface == 0) return nullptr;
    return (Word(base, surface + kSurfaceSize) & ~7u) == kScreenSurfaceSize ? base : nullptr;
}

// With a factor of 4/3, x = 0 goes to 160, 640 stays and 1280 goes to 1120: 960 units, which the
// stretch by 4/3 brings back to the proportions of 1280.
double Narrowed(double x, double factor) { return (x - 640.0) / factor + 640.0; }

// An overlay over the whole screen: touching two edges and covering at least half of each side.
bool CoversTheScreen(std::uint8_t* base, std::uint32_t first, std::uint32_t stride) {
    double min_x = 1e9, max_x = -1e9, min_y = 1e9, max_y = -1e9;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t vertex = first + i * stride;
        const double x = Float(base, vertex);
        const double y = Float(base, vertex + 4);
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
    }
    // One edge in each direction is enough, so a quad over a quarter of the screen, 0 to 640 by 0
    // to 360, passes too. The half unit allows for edges that are slightly off.
    return (min_x <= 0.5 || max_x >= 1279.5) && (min_y <= 0.5 || max_y >= 719.5) && max_x - min_x >= 639.5 &&
           max_y - min_y >= 359.5;
}

}  // namespace

void SetOutputSize(std::uint32_t width, std::uint32_t height) {
    double factor = 1.0;
    // While this renderer is on, its own widening decides and the ultrawide key is not consulted;
    // width and height then serve only the log line.
    if (devuvo_z_avezirod::RendererOn()) {
        const double widening = devuvo_z_avezirod::CameraWidening();
        if (widening > 1.0) {
            factor = widening;
        } else if (widening < 1.0 && !taller_output_logged.exchange(true)) {
            REX_LOG_WARN("[ultrawide] DevuvoZAvezirod fills an output taller than 16:9 ({:.4f}); the game's hooks "
                         "only widen views, so the image is stretched vertically (devuvo_z_avezirod_fill_screen = "
                         "false keeps 16:9 with bars)",
                         widening);
        }
    } else if (FLAGS_stagefire_ultrawide && width != 0 && height != 0) {
        // 2560 x 1080 gives 2.3704 / 1.7778 = 1.3333. A size of 0 x 0 never gets here, which
        // avoids the division by zero and puts the factor back to 1.0.
        const double aspect = static_cast<double>(width) / static_cast<double>(height);
        if (aspect > kWide) factor = aspect / kWide;
    }
    // Resizes that keep the factor, such as from one 16:9 size to another, end here without a log
    // line.
    if (AspectFactor.exchange(factor) == factor) return;
    REX_LOG_INFO("[ultrawide] output {}x{}: aspect factor {:.4f}", width, height, factor);
}

bool InSong() { return Recent(song_stamp, NowNs()); }

bool InSongWithoutQuads() {
    // One reading of the clock serves both stamps, so both windows end at the same instant.
    const std::int64_t now = NowNs();
    return Recent(song_stamp, now) && !Recent(quad_stamp, now);
}

// Works in place and is not idempotent: a second pass over the same vertices with 4/3 would move x
// = 0 to 160 and then to 280. Each run of vertices must therefore come through once per time the
// game writes it.
void NarrowVertices(std::uint8_t* base, double factor, std::uint32_t first, std::uint32_t count,
                    std::uint32_t stride) {
    if (!layer_logged.exchange(true, std::memory_order_relaxed)) {
        REX_LOG_INFO("[ultrawide] 2D layer kept at 16:9 in the center ({:.4f})", factor);
    }
    std::uint32_t vertex = first;
    std::uint32_t i = 0;
    // Two vertices a step, their divisions in one instruction (the same IEEE quotients); only where
    // the second x lies apart from the first's store.
    if (stride >= 4) {
        using Pair = double __attribute__((vector_size(16)));
        for (; i + 2 <= count; i += 2, vertex += 2 * stride) {
            // Both x are read before either is stored. With a stride of 0 the second read would
            // miss the first store, so such strides are left to the loop below.
            const Pair x = {Float(base, vertex), Float(base, vertex + stride)};
            const Pair narrowed = (x - 640.0) / factor + 640.0;
            SetFloat(base, vertex, narrowed[0]);
            SetFloat(base, vertex + stride, narrowed[1]);
        }
    }
    // Takes the vertex left over from the pairs, the fifth of five, or all of them when the stride
    // is below 4.
    for (; i < count; ++i, vertex += stride) {
        SetFloat(base, vertex, Narrowed(Float(base, vertex), factor));
    }
}

namespace {

// Covers the sides outside a song, so that only the centred 16:9 area of the menus shows.
class MenuBarsDialog final : public rex::ui::ImGuiDialog {
public:
    explicit MenuBarsDialog(rex::ui::ImGuiDrawer* drawer) : rex::ui::ImGuiDialog(drawer) {}

    void OnDraw(ImGuiIO& io) override {
        const double factor = Factor();
        // A quad drawn during a song brings the bars back until 250 ms after the last one.
        if (factor <= 1.0 || !FLAGS_stagefire_menu_bars || InSongWithoutQuads()) return;
        const double width = io.DisplaySize.x;
        const double height = io.DisplaySize.y;
        // At 2560 x 1080 with a factor of 1.3333 this is 1080, so the picture is 1920 wide and
        // each bar 320. The cap at the display height matters when the display is wider than the
        // factor implies.
        const double visible_height = std::min(width / (factor * kWide), height);
        const float bar = std::floor(static_cast<float>((width - visible_height * kWide) * 0.5));
        if (bar <= 0) return;
        // The background list is drawn behind ImGui's windows, so the bars do not cover open
        // dialogs.
        ImDrawList* const list = ImGui::GetBackgroundDrawList();
        const auto w = static_cast<float>(width);
        const auto h = static_cast<float>(height);
        list->AddRectFilled(ImVec2(0, 0), ImVec2(bar, h), 0xFF000000);
        list->AddRectFilled(ImVec2(w - bar, 0), ImVec2(w, h), 0xFF000000);
    }
};

}  // namespace

std::unique_ptr<rex::ui::ImGuiDialog> CreateMenuBarsDialog(rex::ui::ImGuiDrawer* drawer) {
    if (drawer == nullptr) return nullptr;
    return std::make_unique<MenuBarsDialog>(drawer);
}

}  // namespace stagefire

using stagefire::Float;
using stagefire::NarrowVertices;
using stagefire::SetFloat;
using stagefire::SetWord;
using stagefire::Word;

void StagefireFrustumHook(double& f1, double& f2, double& f3, double& f4) {
    const double factor = stagefire::Factor();
    if (factor == 1.0 || f4 - f3 == 0.0) return;
    // The absolute value accepts bounds given in either order, such as top before bottom. A square
    // view has ratio 1 and is left alone.
    const double ratio = std::fabs((f2 - f1) / (f4 - f3));
    if (ratio < 1.7 || ratio > 1.86) return;  // not a 16:9 view
    if (!stagefire::views_logged.exchange(true)) REX_LOG_INFO("[ultrawide] 3D views widened ({:.4f})", factor);
    // Scaling both bounds by the same number keeps an off-centre view's proportions; -1.6 to 1.6
    // becomes -2.133 to 2.133 at 4/3.
    f1 *= factor;
    f2 *= factor;
}

void StagefireSpriteHook(std::uint64_t& r6, std::uint64_t& r7) {
    std::uint8_t* const base = stagefire::TwoDLayerBase();
    if (base == nullptr) return;
    const auto first = static_cast<std::uint32_t>(r6);
    const auto stride = static_cast<std::uint32_t>(r7);
    // The test comes before any narrowing, and a recent quad turns the exception off, so a
    // full-screen sprite behind a menu is narrowed with the rest.
    if (FLAGS_stagefire_ultrawide_overlays && stagefire::InSongWithoutQuads() &&
        stagefire::CoversTheScreen(base, first, stride)) {
        if (!stagefire::overlay_logged.exchange(true)) {
            REX_LOG_INFO("[ultrawide] a song's overlays over the whole screen cover the whole width");
        }
        return;
    }
    NarrowVertices(base, stagefire::Factor(), first, 4, stride);
}

void StagefireQuadHook(std::uint64_t& r6, std::uint64_t& r7) {
    // Stamped before the base is checked, so that the bars learn of a menu even when the 2D layer
    // is not being narrowed.
    stagefire::quad_stamp.store(stagefire::NowNs(), std::memory_order_relaxed);
    if (std::uint8_t* const base = stagefire::TwoDLayerBase()) {
        NarrowVertices(base, stagefire::Factor(), static_cast<std::uint32_t>(r6), 4, static_cast<std::uint32_t>(r7));
    }
}

namespace {
void NarrowCountedVertices(std::uint64_t count, std::uint64_t first, std::uint64_t stride) {
    if (std::uint8_t* const base = stagefire::TwoDLayerBase()) {
        NarrowVertices(base, stagefire::Factor(), static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(count),
                       static_cast<std::uint32_t>(stride));
    }
}

// An object's run of vertices: its address at +0x3488, its length in 32-bit words at +0x3490.
void NarrowVertexRun(std::uint64_t object, std::uint32_t words_per_vertex) {
    std::uint8_t* const base = stagefire::TwoDLayerBase();
    if (base == nullptr) return;
    const auto address = static_cast<std::uint32_t>(object);
    // The division drops an incomplete last vertex: 102 words at 5 per vertex are 20 vertices, 20
    // bytes apart.
    NarrowVertices(base, stagefire::Factor(), Word(base, address + stagefire::kVertexRun),
                   Word(base, address + stagefire::kVertexRunWords) / words_per_vertex, words_per_vertex * 4);
}
}  // namespace

void StagefireVerticesHookA(std::uint64_t& r5, std::uint64_t& r6, std::uint64_t& r7) { NarrowCountedVertices(r5, r6, r7); }
void StagefireVerticesHookB(std::uint64_t& r5, std::uint64_t& r6, std::uint64_t& r7) { NarrowCountedVertices(r5, r6, r7); }

void StagefireBatch20Hook(std::uint64_t& r3) {
    // The only place that marks a song as running; like the quad stamp, it does not depend on
    // narrowing being active.
    stagefire::song_stamp.store(stagefire::NowNs(), std::memory_order_relaxed);
    NarrowVertexRun(r3, 5);
}

void StagefireBatch8Hook(std::uint64_t& r3) { NarrowVertexRun(r3, 2); }

void StagefireRectHook(std::uint64_t& r4) {
    std::uint8_t* const base = stagefire::TwoDLayerBase();
    if (base == nullptr) return;
    const double factor = stagefire::Factor();
    const auto rect = static_cast<std::uint32_t>(r4);
    const auto left = static_cast<std::int32_t>(Word(base, rect));
    const auto right = static_cast<std::int32_t>(Word(base, rect + 8));
    // Left rounds down and right rounds up so that no partly covered pixel is lost: 101 to 201 at
    // 4/3 gives 235.75 to 310.75, stored as 235 to 311.
    const auto new_left = static_cast<std::int32_t>(std::floor(stagefire::Narrowed(left, factor)));
    const std::int32_t new_right =
        left < right ? static_cast<std::int32_t>(std::ceil(stagefire::Narrowed(right, factor))) : new_left;
    SetWord(base, rect, static_cast<std::uint32_t>(new_left));
    SetWord(base, rect + 8, static_cast<std::uint32_t>(new_right));
}

void StagefireWidthsHook(std::uint64_t& r5, std::uint64_t& r6, std::uint64_t& r7) {
    std::uint8_t* const base = stagefire::TwoDLayerBase();
    if (base == nullptr) return;
    const double factor = stagefire::Factor();
    auto value = static_cast<std::uint32_t>(r6);
    for (std::uint64_t i = 0; i < static_cast<std::uint32_t>(r5); ++i, value += static_cast<std::uint32_t>(r7)) {
        // These are lengths, not positions, so they are divided without the offset of 640: 100
        // becomes 75 at 4/3.
        SetFloat(base, value, Float(base, value) / factor);
    }
    // Not zero here, as TwoDLayerBase has just read its render target through the same pointer.
    const std::uint32_t device = Word(base, stagefire::kDeviceAddress);
    const std::uint32_t x = device + stagefire::kDeviceX;
    const std::uint32_t scale = device + stagefire::kDeviceXScale;
    SetFloat(base, x, stagefire::Narrowed(Float(base, x), factor));
    SetFloat(base, scale, Float(base, scale) / factor);
}
