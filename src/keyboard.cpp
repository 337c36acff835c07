// The keyboard tap gate, open while the game runs a song.
#include "src/keyboard.h"

#include <atomic>
#include <cstdint>

#include "runtime/input/input_system.h"
#include "src/fix_support.h"
#include "src/hook_sites.h"

namespace stagefire {
namespace {

constexpr std::int64_t kSongWindowNs = 250'000'000;

// Written by the guest thread that runs the song, read by whatever thread asks the gate: relaxed, a
// stale stamp only shifts the window. 0: no song yet.
std::atomic<std::int64_t> song_frame{0};

}  // namespace

void MarkSongFrame() { song_frame.store(NowNs(), std::memory_order_relaxed); }

bool TapGateOpen() {
    const std::int64_t stamp = song_frame.load(std::memory_order_relaxed);
    return stamp != 0 && NowNs() - stamp < kSongWindowNs;
}

void InstallTapGate() { rex::input::mnk::SetTapGate(&TapGateOpen); }

}  // namespace stagefire
