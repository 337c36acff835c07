// Stands in for the DLC page's drawing until it is built: an empty page that reads the listing of
// installed content when it is first shown, as the page will.
#include "launcher/shell/app.h"

namespace launcher {

void App::DlcPage(const ImRect&) {
    if (!dlc.listing_requested) RefreshInstalledDlc();
}

}  // namespace launcher
