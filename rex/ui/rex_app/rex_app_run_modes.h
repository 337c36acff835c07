#pragma once
// The two run modes: each builds a bare runtime only to load the executable, logs its outcome and
// returns; the initialisation then quits through the loop.
#include <string>

namespace rex {

class ReXApp;

// The runtime writes the title's achievement list while it loads the executable.
void WriteAchievementCacheOnly(ReXApp& app);
// Installs the content package named by `package_text` for the title.
void InstallContentOnly(ReXApp& app, const std::string& package_text);

}  // namespace rex
