// The renderer's end: the teardown the application calls once the title has ended, while the runtime
// and its guest memory still stand, and the exit handler that stands in for it when an exit did not go
// through it.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "devuvo_z_avezirod.h"
#include "draw.h"
#include "renderer.h"
#include "renderer_hooks.h"
#include "renderer_state.h"
#include "renderer_statics.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/logging.h"
#include "runtime/test_seams.h"

namespace devuvo_z_avezirod::renderer {
namespace {

// Longer than any one command runs: a draw waits at most three seconds for its translations and its
// pipeline together.
constexpr std::chrono::milliseconds kTeardownGrace{10000};

// The render thread still runs a command on the objects that would be destroyed next, and on guest
// memory that would go after them: the process ends here, its log written, with an exit code that tells
// whoever started it that the end did not go well.
[[noreturn]] void EndTheProcessNow(int status) {
    rex::FlushLogging();
    std::fflush(nullptr);
    _exit(status != 0 ? status : 1);
}

// What the run made for the next one, written once nothing executes render commands any more.
void KeepForTheNextRun() {
    if (draw_path) draw_path->KeepForTheNextRun();
}

// The command processor calls none of them once this returns (a removal waits for a call in flight).
void RemoveGraphicsCallbacks(const RendererState& state) {
    rex::system::IGraphicsSystem* graphics = state.graphics;
    if (!graphics) return;
    if (state.threaded) graphics->SetSignalGate(nullptr, nullptr);
    if (state.present_with_swaps) graphics->SetSwapCallback(nullptr, nullptr);
    if (state.occlusion_queries_measured) graphics->SetOcclusionQueryCallback(nullptr, nullptr);
}

// Registered once the Device exists, so that it runs before the driver's exit handlers. By then the
// runtime may be gone with the graphics system and guest memory: neither is touched.
void TearDownAtExit(int status, void*) {
    if (!StopCapture()) return;  // the teardown ran
    if (State().queue.Stop()) {
        REX_LOG_ERROR("[devuvo_z_avezirod] the renderer's thread did not end within {} ms of the process's exit: the "
                      "process ends without the rest of its teardown",
                      RenderQueue::kStopGrace.count());
        EndTheProcessNow(status);
    }
    KeepForTheNextRun();
    // Its watches are registered with guest memory that may no longer exist: the draw path, and with it
    // everything else, is left to the end of the process, its threads ended.
    if (draw_path && draw_path->guest_memory()) {
        draw_path->StopThreads();
        return;
    }
    DestroyStatics();
}

// Ends the render thread once the capture has stopped; the process ends when it does not end in time.
void StopTheRenderThread() {
    if (State().queue.Stop(kTeardownGrace)) {
        REX_LOG_ERROR("[devuvo_z_avezirod] the renderer's thread did not end within {} s of the title's end: the "
                      "process ends without the rest of its teardown",
                      kTeardownGrace.count() / 1000);
        EndTheProcessNow(1);
    }
}

}  // namespace

void Shutdown() {
    RendererState& state = State();
    if (!StopCapture()) return;
    StopTheRenderThread();
    // The render thread makes the draw path at its first draw: only once it is joined may this thread
    // look at it.
    rex::seams::Journal("renderer.teardown", draw_path ? "draw path" : "no draw path");
    KeepForTheNextRun();
    RemoveGraphicsCallbacks(state);
    DestroyStatics();
}

void FinishRunBeforeExit() {
    if (!StopCapture()) return;
    StopTheRenderThread();
    rex::seams::Journal("renderer.finish_run", draw_path ? "draw path" : "no draw path");
    KeepForTheNextRun();
}

void TearDownAtExitBeforeTheDriver() {
    static const bool registered = on_exit(&TearDownAtExit, nullptr) == 0;
    (void)registered;
}

}  // namespace devuvo_z_avezirod::renderer

namespace devuvo_z_avezirod {

// Here rather than beside the entry's other steps: tests that put consumers of their own in place of
// the renderer's capture link the entry without the renderer's teardown.
void Shutdown() { renderer::Shutdown(); }
void FinishRunBeforeExit() { renderer::FinishRunBeforeExit(); }

}  // namespace devuvo_z_avezirod
