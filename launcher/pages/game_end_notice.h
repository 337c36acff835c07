#pragma once
// What the Play page's banner says about the game's last run.
#include <cstdint>
#include <optional>
#include <string>

#include "launcher/shell/language.h"

namespace launcher {

struct GameEndNotice {
    std::string text;
    bool attention = false;  // the red banner of a failure, else the quiet one
    bool logs_link = false;  // the banner links to the logs folder
};

// The notice of a run that ended with `exit_code`, or by the signal `end_signal` (0: none); none for
// a clean exit (code 0, which is also the code of a start that never happened).
std::optional<GameEndNotice> GameEndNoticeOf(std::uint32_t exit_code, int end_signal, LanguageCode language);

}  // namespace launcher
