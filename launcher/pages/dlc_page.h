#pragma once
// What the DLC page shows, apart from drawing it: an installed entry's size and the install panel's
// status area for the state of the search and the installer.
#include <cstdint>
#include <string>

#include "launcher/pages/dlc_state.h"
#include "launcher/setup/dlc_installer.h"
#include "launcher/shell/texts.h"
#include "launcher/ui/colours.h"
#include "launcher/ui/icons.h"

namespace launcher {

// "%.0f MB" (at least 1) below 1 GiB, else "%.1f GB", with the language's decimal separator.
std::string DlcSizeText(std::uint64_t bytes, const TextTable& texts);

// The status area's content: its tone (outline and fill), icon (none: the spinner) and two lines.
struct DlcStatus {
    bool busy = false;
    ui::Colour tone = 0;  // the outline at 60 % and the fill at 8 %; 0: the neutral pair
    ui::Icon icon = ui::Icon::kNone;
    ui::Colour icon_colour = 0;
    std::string line1;
    std::string line2;
    ui::Colour line2_colour = ui::colour::kTextMuted;
    bool progress_bar = false;
    float fraction = 0;
};
DlcStatus DlcStatusOf(const DlcState& dlc, const DlcInstallProgress& progress, const TextTable& texts);

}  // namespace launcher
