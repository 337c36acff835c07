#include "launcher/shell/options_saving.h"

#include <atomic>
#include <string>

#include "launcher/options/save_words.h"
#include "launcher/profiles/profile_views.h"
#include "launcher/shell/log.h"
#include "launcher/shell/text_ids.h"
#include "launcher/shell/texts.h"
#include "launcher/shell/watchdog.h"
#include "platform/message_box.h"

namespace launcher {
namespace {

// One flag for the whole process: the options' save and the save after an update check report a
// failure once between them.
std::atomic<bool> save_failure_reported{false};

}  // namespace

void ReportSaveFailure(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language) {
    if (save_failure_reported.exchange(true)) return;
    std::string text = SaveFailureMessage(outcome, path, language);
    CutToWholeCharacters(text, 1023);
    Log("error shown: %s", text.c_str());
    SetWatchdogPaused(true);
    platform::ShowMessageBox("Stagefire Launcher", text, platform::MessageBoxKind::Error);
    SetWatchdogPaused(false);
}

OptionsSaving::OptionsSaving(const Options& options) : last_(options.SaveRefusal()) {
    if (options.read_only) {
        last_.written = false;
        last_.read_only = true;
    }
}

void OptionsSaving::Save(Options& options, LanguageCode language) {
    last_ = options.SaveFile();
    if (last_.written) return;
    if (!last_.read_only) {
        Log("options: %s could not be saved: %s%s%s", ToUtf8(options.path).c_str(),
            SaveFailureReason(last_, kEnglish).c_str(), last_.detail.empty() ? "" : " ", last_.detail.c_str());
        ReportSaveFailure(last_, options.path, language);
        return;
    }
    // The player made the file read-only to keep it as it is; that is no error, but every change
    // made here is lost with the run, which the player must know before making more.
    if (read_only_told_) return;
    read_only_told_ = true;
    if (last_.unreadable != platform::ReadRefusal::kNone) {
        // Not the player's read-only file but something else in its place: named as it is.
        Log("options: %s is no file the launcher can read; changes are not written", ToUtf8(options.path).c_str());
        ReportSaveFailure(last_, options.path, language);
        return;
    }
    const std::string text = FillText(ExtraTexts(language)[kExtraOptionsReadOnly], {ToUtf8(options.path)});
    Log("options: %s is read-only; changes are not written", ToUtf8(options.path).c_str());
    SetWatchdogPaused(true);
    platform::ShowMessageBox("Stagefire Launcher", text, platform::MessageBoxKind::Information);
    SetWatchdogPaused(false);
}

}  // namespace launcher
