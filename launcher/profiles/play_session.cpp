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

void App::StartPlaySession() {
    PlaySession& session = profiles.session;
    session.folder.clear();
    if (profiles.store.newer_schema) return;
    const std::optional<ActiveProfile> active = ProfileStore::ActiveProfileFor(ResolveDataRoot(install_folder_));
    if (!active) return;
    session.folder = active->folder;
    session.mark = profiles.interrupt_time();
    session.written = false;
}

bool App::HandOnPlayTime(std::uint64_t elapsed) {
    PlaySession& session = profiles.session;
    const std::uint64_t seconds = elapsed / kUnitsPerSecond;
    const std::int64_t now = wall_clock_seconds_();
    if (!AddPlayTime(session.folder, kGameTitleId, now - static_cast<std::int64_t>(seconds), now, !session.written)) {
        return false;
    }
    session.written = true;
    session.mark += seconds * kUnitsPerSecond;
    return true;
}

void App::FlushPlaySession() {
    PlaySession& session = profiles.session;
    if (session.folder.empty()) return;
    const std::uint64_t elapsed = profiles.interrupt_time() - session.mark;
    if (elapsed < kFlushInterval) return;
    HandOnPlayTime(elapsed);
}

void App::EndPlaySession() {
    PlaySession& session = profiles.session;
    if (session.folder.empty()) return;
    const std::uint64_t elapsed = profiles.interrupt_time() - session.mark;
    // A run that never reached the shortest session is not recorded at all, neither time nor count.
    if ((session.written || elapsed >= kShortestSession) && elapsed >= kUnitsPerSecond) HandOnPlayTime(elapsed);
    session.folder.clear();
}

}  // namespace launcher
