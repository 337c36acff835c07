#pragma once
// A state tracker over real guest memory: a device object laid out by the title's profile, a command
// buffer in the 0xE0000000 view, and helpers that play the game's side of a call (shadows, dirty
// masks, packets, the write position) and read back the register-write runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/state.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/pm4_writer.h"
#include "src/renderer_profile.h"

namespace tracker_test {

namespace dza = devuvo_z_avezirod;
using standin::Pm4Writer;

constexpr dza::CallKind kDrawVertices = 1, kBeginVertices = 3, kEndVertices = 5, kSetViewport = 16,
                        kSetVertexShader = 18, kSetPixelShader = 19, kSetTexture = 23, kVertexBufferLock = 26, kKickSegment = 32, kNewSegment = 33,
                        kQueryIssue = 35;

constexpr std::uint32_t kDevice = 0x40100000;  // in the virtual heap
constexpr std::uint32_t kRing = 0xE0200000;    // physical 0x201000
// Physical memory the packets name (microcode, constants), and where it lies in the uncached view.
constexpr std::uint32_t kDataPhysical = 0x00400000;
constexpr std::uint32_t kData = 0xA0000000 + kDataPhysical;

// Device offsets of the title's profile.
constexpr std::uint32_t kVsDirty = 0x0, kPsDirty = 0x8, kFetchDirty = 0x18, kWrite = 0x30, kFetch = 0x480,
                        kVsFloat = 0x780, kPsFloat = 0x1780, kBoolLoop = 0x2780, kInlineEnd = 0x3484;

// One register-write run, values in host order whatever the run's mode.
struct WriteRun {
    std::uint32_t mode = 0;
    std::uint32_t first = 0;
    std::vector<std::uint32_t> values;
    bool operator==(const WriteRun&) const = default;
};
void PrintTo(const WriteRun& run, std::ostream* out);

// The runs of a list; a malformed list fails the test.
std::vector<WriteRun> ParseRuns(const std::vector<std::uint32_t>& words);
// The first register and count of each run.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Spans(const std::vector<WriteRun>& runs);

class TrackerTest : public testing::Test {
protected:
    void SetUp() override;

    // A fresh tracker for `profile_` (after a test changed it), renderer on, observer off.
    void MakeTracker();

    void Store32(std::uint32_t address, std::uint32_t value);
    void Store64(std::uint32_t address, std::uint64_t value);
    std::uint32_t Load32(std::uint32_t address) const;
    void Shadow(std::uint32_t offset, std::uint32_t value) { Store32(kDevice + offset, value); }

    // The guest address where the device's next packet goes, and moving it.
    std::uint32_t NextPacket() const { return Load32(kDevice + kWrite) + 4; }
    void SetNextPacket(std::uint32_t address) { Store32(kDevice + kWrite, address - 4); }
    // Writes packets at the device's write position, as the game's call would, and moves it past them.
    void Emit(const std::function<void(Pm4Writer&)>& write);

    // One outermost tracked call; `inside` plays the call's body (packets, nested calls).
    dza::CapturedCall* Call(dza::CallKind kind, const std::function<void()>& inside = {});
    // A nested call inside the current one.
    void Nested(dza::CallKind kind, const std::function<void()>& inside = {});
    // A first call that loads the (zero or prepared) shadows, its runs taken and dropped.
    void LoadShadows();

    // The runs recorded since the last take.
    std::vector<WriteRun> TakeRuns();

    std::unique_ptr<rex::memory::Memory> memory_;
    std::uint8_t* base_ = nullptr;
    dza::Profile profile_ = stagefire::MakeRendererProfile();
    std::unique_ptr<dza::StateTracker> tracker_;
};

}  // namespace tracker_test
