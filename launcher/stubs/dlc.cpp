// Stands in for the DLC page until it is built: an empty page, no content search.
#include "launcher/shell/app.h"

namespace launcher {

void App::DlcPage(const ImRect&) {}
void App::SetDlcFolder(const std::string&) { ++stand_in_calls.dlc_folders; }
void App::PollDlc() {}

}  // namespace launcher
