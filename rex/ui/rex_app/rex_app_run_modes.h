#pragma once
// The two run modes: each builds a bare runtime only to load the executable, logs its outcome in one
// line and answers whether it did what was asked; the initialisation then quits through the loop with
// exit code 1 for a failure, so that the launcher that ran the mode learns of it.
#include <string>

namespace rex {

class ReXApp;

// The runtime writes the title's achievement list while it loads the executable. A title without
// achievement definitions has nothing to write: that is said, and is not a failure.
bool WriteAchievementCacheOnly(ReXApp& app);
// Installs the content package named by `package_text` for the title.
bool InstallContentOnly(ReXApp& app, const std::string& package_text);

}  // namespace rex
