// Counting the game's run into the active profile: the time gathers against a monotonic mark and is
// handed to the play-time file once a minute and at the end, placed in calendar time by the wall clock.
#include "launcher/profiles/play_session.h"

#include "launcher/setup/data_root.h"
#include "launcher/shell/app.h"
#include "profile_store/play_time.h"

namespace launcher {
namespace {

constexpr std::uint64_t kUnitsPerSecond = 10000000;
constexpr std::uint64_t kFlushInterval = 60 * kUnitsPerSecond;
constexpr std::uint64_t kShortestSession = 10 * kUnitsPerSecond;

}  // namespace

void ProfilesState::StartPlaySession(App& app) {
    session.folder.clear();
    if (store.newer_schema) return;
    const std::optional<ActiveProfile> active = ProfileStore::ActiveProfileFor(ResolveDataRoot(app.InstallFolder()));
    if (!active) return;
    session.folder = active->folder;
    session.mark = interrupt_time();
    session.written = false;
}

bool ProfilesState::HandOnPlayTime(App& app, std::uint64_t elapsed) {
    const std::uint64_t seconds = elapsed / kUnitsPerSecond;
    const std::int64_t now = app.WallClock();
    if (!AddPlayTime(session.folder, kGameTitleId, now - static_cast<std::int64_t>(seconds), now, !session.written)) {
        return false;
    }
    session.written = true;
    session.mark += seconds * kUnitsPerSecond;
    return true;
}

void ProfilesState::FlushPlaySession(App& app) {
    if (session.folder.empty()) return;
    const std::uint64_t elapsed = interrupt_time() - session.mark;
    if (elapsed < kFlushInterval) return;
    HandOnPlayTime(app, elapsed);
}

void ProfilesState::EndPlaySession(App& app) {
    if (session.folder.empty()) return;
    const std::uint64_t elapsed = interrupt_time() - session.mark;
    // A run that never reached the shortest session is not recorded at all, neither time nor count.
    if ((session.written || elapsed >= kShortestSession) && elapsed >= kUnitsPerSecond) HandOnPlayTime(app, elapsed);
    session.folder.clear();
}

}  // namespace launcher
