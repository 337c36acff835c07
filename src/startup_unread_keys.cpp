// The settings of "stagefire.toml" that no part of this program reads.
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "profile_store/store_files.h"
#include "runtime/cvar.h"
#include "runtime/logging.h"
#include "src/startup.h"

namespace stagefire {

std::vector<std::string> UnreadKeys(const std::filesystem::path& config_file) {
    std::vector<std::string> unread;
    // Bounded like the registry's own read: the registry has said why it read nothing.
    const std::optional<toml::table> table = launcher::ParseTomlFile(config_file);
    if (!table) return unread;
    std::set<std::string, std::less<>> registered;
    for (const rex::cvar::FlagSummary& flag : rex::cvar::ListFlags()) registered.insert(flag.name);
    for (const auto& [key, node] : *table) {
        if (!registered.contains(key.str())) unread.emplace_back(key.str());
    }
    return unread;
}

void WarnOfUnreadKeys(const std::filesystem::path& config_file) {
    const std::vector<std::string> unread = UnreadKeys(config_file);
    if (unread.empty()) return;
    // One line for all: the player learns that these settings promise nothing, and the file keeps them
    // for a build that reads them.
    REX_LOG_WARN("[startup] {}: {} settings do nothing on this platform (kept in the file): {}", config_file.string(),
                 unread.size(), fmt::join(unread, ", "));
}

}  // namespace stagefire
