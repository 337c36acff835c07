// The widescreen fix's song stamp: the game draws its batch of 20 only while a song is played, so its
// last run tells the other fixes whether one is.
#include "src/widescreen.h"

#include <atomic>
#include <cstdint>

#include "src/fix_support.h"
#include "src/hook_sites.h"

namespace stagefire {
namespace {

constexpr std::int64_t kSongWindowNs = 250'000'000;

// Written by the render thread's hook, read by any guest thread: one word, relaxed. 0: never.
std::atomic<std::int64_t> song_stamp{0};

}  // namespace

bool InSong() {
    const std::int64_t stamp = song_stamp.load(std::memory_order_relaxed);
    return stamp != 0 && NowNs() - stamp < kSongWindowNs;
}

}  // namespace stagefire

void StagefireBatch20Hook(std::uint64_t&) { stagefire::song_stamp.store(stagefire::NowNs(), std::memory_order_relaxed); }
