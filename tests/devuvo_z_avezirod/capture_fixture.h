#pragma once
// The capture over the real state tracker and guest memory: each call is played in the call entry's
// order (tracker begin, the renderer's begin, the call's packets, tracker end, the renderer's capture)
// and the queue runs unthreaded with an executor that keeps a copy of every command.
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "devuvo_z_avezirod/src/render_command.h"
#include "devuvo_z_avezirod/src/renderer.h"
#include "devuvo_z_avezirod/src/renderer_state.h"
#include "tests/state_tracker/tracker_fixture.h"

namespace devuvo_z_avezirod {
void PrintTo(const GuestSurface& surface, std::ostream* out);
}  // namespace devuvo_z_avezirod

namespace capture_test {

namespace dza = devuvo_z_avezirod;
using dza::RenderCommand;
using dza::RenderCommandKind;
using tracker_test::Pm4Writer;

constexpr dza::CallKind kDrawVerticesUP = 2, kClearF = 9, kResolve = 10, kBeginTiling = 11, kEndTiling = 12,
                        kSetTexture = 23, kPresent = 38;

// Where the title's profile keeps the device's render-target and depth-stencil pointers.
constexpr std::uint32_t kColorTargets = 0x30A0, kDepthTarget = 0x30B0;
// Guest objects the tests lay out, in the virtual heap, and the guest stack of the calls.
constexpr std::uint32_t kObjects = 0x40200000;
constexpr std::uint32_t kStack = kObjects + 0x8000;

class CaptureTest : public tracker_test::TrackerTest {
protected:
    void SetUp() override;

    // One outermost call; `inside` plays the call's body (packets, nested calls).
    void Play(dza::CallKind kind, const std::function<void()>& inside = {});
    // A call made from inside the current one.
    void PlayNested(dza::CallKind kind);

    // A surface object of the title's layout at `address`; returns the record it should read as.
    dza::GuestSurface MakeSurface(std::uint32_t address, std::uint32_t width, std::uint32_t height, bool depth);
    // Four colour targets and a depth surface bound in the device, each of its own size.
    void BindTargets();
    void StoreWords(std::uint32_t address, const std::vector<std::uint32_t>& words);
    // `count` commands that carry nothing, to bring the ring round to a slot again.
    void Fill(int count);

    PPCContext context_{};
    // Off: the executor only counts, as a test of allocations needs.
    bool keep_copies_ = true;
    std::uint64_t executed_ = 0;
    std::uint32_t last_inline_buffers_ = 0;  // of the last command executed
    std::vector<RenderCommand> commands_;    // copies, in execution order
    // Where each executed command's register-write list lay in its slot.
    std::vector<const std::uint32_t*> list_storage_;
    dza::GuestSurface targets_[dza::kSurfaceCount];
};

}  // namespace capture_test
