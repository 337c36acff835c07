/*
 * Turns the way the last run ended into the banner's text and flags. A signal is tested first,
 * then the code of a declined start, then a clean exit, and the first match decides.
 */
#include "launcher/pages/game_end_notice.h"

#include "launcher/pages/play_page.h"
#include "launcher/shell/game_process.h"
#include "launcher/shell/text_ids.h"
#include "launcher/shell/texts.h"
#include "platform/game_exit_codes.h"

namespace launcher {
namespace {

constexpr int kTextClosedWithError = 299;  // "The game closed with an error (code %s)."

}  // namespace

std::optional<GameEndNotice> GameEndNoticeOf(std::uint32_t exit_code, int end_signal, LanguageCode language) {
    // The code is not looked at here, so a run ended by signal 11 with code 0 still gets a red
    // notice.
    if (end_signal != 0) {
        return GameEndNotice{
            FillText(ExtraTexts(language)[kExtraEndedBySignal], {std::to_string(end_signal), SignalName(end_signal)}),
            true, true};
    }
    if (exit_code == platform::kGameStartDeclinedExitCode) {
        return GameEndNotice{ExtraTexts(language)[kExtraStartDeclined]};
    }
    if (exit_code == 0) return std::nullopt;
    return GameEndNotice{FillText(Texts(language)[kTextClosedWithError], {ExitCodeText(exit_code)}), true, true};
}

}  // namespace launcher
