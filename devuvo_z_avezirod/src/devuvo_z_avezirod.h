#pragma once
// The renderer's entry: the catalogue of the game's Direct3D calls it knows, the start-up that chooses
// its consumers (trace, verify observer, renderer), and the begin and end of every hooked call, which
// keep the per-thread nesting and hand each call to the consumers in a fixed order.
#include <cstdint>
#include <filesystem>

#include "call_kind.h"
#include "profile.h"
#include "runtime/ppc_context.h"

namespace rex::system {
class IGraphicsSystem;
}
namespace rex::ui {
class Window;
}

namespace devuvo_z_avezirod {

struct CallInfo {
    const char* name;
    const char* argument_names;  // blank-separated, from r3 on; a leading "." marks the float argument
    std::uint8_t flags;          // CallFlags
    std::uint8_t device_call;    // 1 when the first argument is the device
};

enum CallFlags : std::uint8_t {
    kCallDraw = 0x1,
    kCallPresent = 0x2,
    kCallQuery = 0x4,
    kCallBeginsInline = 0x8,
    kCallEndsInline = 0x10,
};

inline constexpr CallKind kEndVertices = 5;
inline constexpr CallKind kQueryIssue = 35;
inline constexpr CallKind kPresent = 38;
inline constexpr int kCallKindCount = 39;

extern const CallInfo CallCatalogue[kCallKindCount];

// `kind` must be a catalogue row.
const CallInfo& CallInfoOf(CallKind kind);
// "?" for a kind past the catalogue.
const char* CallName(CallKind kind);
const char* VersionText();

// 1 when any consumer is on; the hook wrappers read it once per call and skip the entry at 0. Written
// by Initialize before the game's threads start, only read afterwards.
extern std::uint8_t CaptureGate;

// Hooked calls open on this thread, and whether the outermost one goes to the tracker and renderer.
extern thread_local std::int32_t CallDepth;
extern thread_local bool CallFollowed;

// Once, when the runtime is ready: starts the consumers and, when the renderer or the observer is on,
// the state tracker (replacing one made before).
void Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics, rex::ui::Window* window,
                const std::filesystem::path& cache_folder);
// Once the title has ended, while the runtime and its guest memory still stand: the renderer stops and
// tears down (renderer::Shutdown); the calls that follow still reach the other consumers.
void Shutdown();
// When the process is to end at once instead (the window closed, a signal), while the title's threads
// may still run: the renderer writes what the run made for the next one (renderer::FinishRunBeforeExit).
void FinishRunBeforeExit();
bool RendererOn();
// The renderer's horizontal widening of the game's cameras; 1.0 with the renderer off.
double CameraWidening();

// Around every hooked call, on the calling guest thread.
void OnCallBegin(CallKind kind, PPCContext& context, std::uint8_t* base);
void OnCallEnd(CallKind kind, PPCContext& context, std::uint8_t* base);

// View entries: passed to the renderer when it is on.
void OnCameraWidened(std::int32_t value);
void OnBeginView(const float* view_matrix);  // 4x4, or null
void OnEndViewGeometry();

}  // namespace devuvo_z_avezirod
