#pragma once
// Saving the options file and telling the player when that did not happen: a failed save once per
// process, a read-only file once per run (the pages then say so in place of "saved").
#include <filesystem>

#include "launcher/options/options.h"
#include "launcher/shell/language.h"

namespace launcher {

class OptionsSaving {
public:
    // What stands in the file's way is known at start: the footer says "saved" only while a save
    // would write.
    explicit OptionsSaving(const Options& options);

    void Save(Options& options, LanguageCode language);
    // How the last save went; before any, written, or read-only when the file was so at start.
    const SaveOutcome& Last() const { return last_; }

private:
    SaveOutcome last_;
    bool read_only_told_ = false;
};

// The error box of a failed save of the options (the file's path and the reason), once per process.
void ReportSaveFailure(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language);

}  // namespace launcher
