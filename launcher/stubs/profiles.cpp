// Stands in for the profile screens until they are built: no profile is chosen, no dialog opens and
// nothing was played.
#include "launcher/shell/app.h"

namespace launcher {

void App::ChooseProfileAtStart() { ++stand_in_calls.profile_choices; }
void App::ProfilesDialog(ImVec2) {}
void App::ApplyProfileGames() {}
std::string App::LastSessionText() const { return Text(384); }

}  // namespace launcher
