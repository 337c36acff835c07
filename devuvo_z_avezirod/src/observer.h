#pragma once
// The verify observer's face toward the call entry: compares the tracked state of each draw with what
// the GPU plugin's command processor executes, for a few frames, and logs the differences.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "profile.h"
#include "state.h"

namespace rex::system {
class IGraphicsSystem;
struct DrawObservation;
struct ShaderConstantUse;
}  // namespace rex::system

namespace devuvo_z_avezirod::observer {

// A captured draw's constants: the fetch constants (0x4800..), the float constants (0x4000..), then
// the bool and loop constants (0x4900..).
inline constexpr std::uint32_t kConstantCount = 2280;
inline constexpr std::uint32_t kFloatConstantsAt = 192;
inline constexpr std::uint32_t kBoolConstantsAt = 2240;
inline constexpr std::uint32_t kLoopConstantsAt = 2248;
// The registers of a first execution: 0x2000 to 0x4927.
inline constexpr std::uint32_t kExecutionFirst = 0x2000;
inline constexpr std::uint32_t kExecutionRegisters = 0x4928 - 0x2000;
// Captures end with the frame in progress once this many draws are held.
inline constexpr std::uint32_t kCapturedDrawLimit = 16384;

struct CapturedDraw {
    std::uint32_t draw_number = 0;
    CallKind kind = 0;
    std::uint32_t frame = 0;
    std::uint32_t begin = 0;  // the call's packet range, as captured
    std::uint32_t end = 0;
    std::vector<std::uint32_t> profile_registers;  // the profile's register groups, in its order
    std::vector<std::uint32_t> constants;          // kConstantCount
    std::uint8_t packets_not_fully_read = 0;
    std::uint64_t vertex_hash = 0;
    std::uint64_t pixel_hash = 0;
    std::uint8_t vertex_inline = 0;
    std::uint8_t pixel_inline = 0;
    std::uint32_t executions = 0;
    std::vector<std::uint32_t> first_execution;  // kExecutionRegisters once executed
};

struct CallSpan {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    CallKind kind = 0;
};

// A draw packet of the GPU that matched no captured draw.
struct GpuPacket {
    std::uint32_t address = 0;
    std::uint32_t draw_initiator = 0;
    std::uint32_t surface_info = 0;
    std::uint32_t color_info = 0;
    std::uint32_t depth_info = 0;
    std::uint32_t mode_control = 0;
    std::uint64_t vertex_hash = 0;
    std::uint64_t pixel_hash = 0;
    std::uint32_t last_in_range = 0;
};

struct MismatchTally {
    struct Entry {
        std::uint32_t count = 0;
        std::uint32_t cpu = 0;  // the first occurrence's values and draw: the report's example
        std::uint32_t gpu = 0;
        std::uint32_t draw = 0;
    };
    std::map<std::uint32_t, Entry> entries;

    void Add(std::uint32_t key, std::uint32_t cpu, std::uint32_t gpu, std::uint32_t draw);
    // The entries by count, highest first, at most `limit`, each on a line of its own; " none" when empty.
    std::string List(std::size_t limit, const std::function<std::string(std::uint32_t)>& key_name) const;
};

struct ProgramMismatches {
    static constexpr std::size_t kPairLimit = 8;
    std::uint32_t draws = 0;
    std::uint32_t inline_draws = 0;
    std::set<std::pair<std::uint64_t, std::uint64_t>> pairs;  // (tracker hash, command-processor hash)

    void Add(std::uint64_t tracker, std::uint64_t processor, bool inline_program);
};

// True when the observer is on.
bool Initialize(const Profile& profile, rex::system::IGraphicsSystem* graphics);
void OnCallCaptured(const CapturedCall& call, const StateTracker& tracker);
void OnFrameEnd(std::uint32_t frame);
// The draw observer given to the GPU plugin; `user` is not used.
void OnGpuDraw(const void* user, const rex::system::DrawObservation* observation);
// Run by OnFrameEnd under the observer's lock; they take it themselves when called from elsewhere.
void Report();
void Reset();

// "NAME(XXXX)" for a named register, "XXXX" for another.
std::string RegisterName(std::uint32_t register_number);

// Compares the float constants `use` reads (from constant base `base`) of the captured draw with the
// command processor's registers into `tally`, counting the compared ones in `compared`; the first
// difference's text goes to `text` when it is empty.
void CompareFloatConstants(const CapturedDraw& draw, const std::uint32_t* registers,
                           const rex::system::ShaderConstantUse* use, std::uint32_t base, MismatchTally& tally,
                           std::uint64_t& compared, const char* label, std::string& text);

}  // namespace devuvo_z_avezirod::observer
