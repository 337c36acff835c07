#include "launcher/shell/game_process.h"

#include <signal.h>
#include <string.h>

#include "launcher/pages/play_page.h"
#include "launcher/shell/texts.h"

namespace launcher {
namespace {

constexpr int kTextEndedBySignal = 36;   // "The game was ended by signal %s (%s)."
constexpr int kTextStartDeclined = 37;   // "The game did not start: you chose not to start ..."
constexpr int kTextClosedWithError = 299;  // "The game closed with an error (code %s)."

}  // namespace

std::string SignalName(int signal_number) {
    if (signal_number >= SIGRTMIN && signal_number <= SIGRTMAX) {
        return "SIGRTMIN+" + std::to_string(signal_number - SIGRTMIN);
    }
    if (const char* name = sigabbrev_np(signal_number)) return std::string("SIG") + name;
    return "SIG" + std::to_string(signal_number);
}

std::optional<GameEndNotice> GameEndNoticeOf(std::uint32_t exit_code, int end_signal, LanguageCode language) {
    if (end_signal != 0) {
        return GameEndNotice{
            FillText(ExtraTexts(language)[kTextEndedBySignal], {std::to_string(end_signal), SignalName(end_signal)}),
            true, true};
    }
    if (exit_code == kGameStartDeclinedExitCode) return GameEndNotice{ExtraTexts(language)[kTextStartDeclined]};
    if (exit_code == 0) return std::nullopt;
    return GameEndNotice{FillText(Texts(language)[kTextClosedWithError], {ExitCodeText(exit_code)}), true, true};
}

bool GameProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                        const std::filesystem::path& folder) {
    platform::ChildOptions options;
    options.kill_with_launcher = true;
    options.suspended = true;
    if (!process.Start(program, arguments, folder, options)) return false;
    if (!process.Resume()) {
        process.Close();
        return false;
    }
    return true;
}

int GameProcess::WaitForExit() {
    if (!process.Wait(-1)) return 0;
    return process.ExitCode().value_or(0);
}

}  // namespace launcher
