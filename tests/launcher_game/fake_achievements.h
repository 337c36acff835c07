#pragma once
// The fake game's `--achievements_cache_only=true` mode, chosen by FAKE_STAGEFIRE_ACHIEVEMENTS:
//   copy:<folder>  writes that folder's list and icons into userdata/achievements/ and ends
//   hang           never ends by itself
//   none (or unset) ends at once, writing nothing
#include <string>
#include <vector>

// False when the arguments ask for another mode; else `exit_code` is the mode's.
bool RunAchievementsCacheOnly(const std::vector<std::string>& arguments, int& exit_code);
