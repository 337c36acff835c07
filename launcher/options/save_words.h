#pragma once
// What the launcher tells the player about a save of the options file that did not write it: the
// file and the reason, in the launcher's language.
#include <cstddef>
#include <filesystem>
#include <string>

#include "launcher/options/options.h"
#include "launcher/shell/language.h"

namespace launcher {

// One sentence for why a write failed or was not made (the outcome's error, or what stands in the
// file's place).
std::string SaveFailureReason(const SaveOutcome& outcome, LanguageCode language);

// One sentence for what stands at the file's name instead of a file that can be read; empty for kNone.
std::string UnreadableReason(const platform::ReadFailure& failure, LanguageCode language);

// The Play page's notice at start for an options file that could not be read at all; empty when
// nothing stood in its way.
std::string UnreadableOptionsNotice(const Options& options, LanguageCode language);

// The Play page's notice at start for the options file: what could not be read at all, else that
// some settings could not be and where the file as found is kept; empty for a file read whole.
std::string DamagedOptionsNotice(const Options& options, LanguageCode language);

// The error box of a failed save: text 301 with the file's full path, then the reason.
std::string SaveFailureMessage(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language);

// What the settings pages say in place of "saved automatically" after `outcome`; empty when the
// file was written. Only a file the player made read-only is called read-only: anything else in its
// place is named.
std::string UnsavedNote(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language);

}  // namespace launcher
