#pragma once
// What the launcher tells the player about a save of the options file that did not write it: the
// file and the reason, in the launcher's language.
#include <cstddef>
#include <filesystem>
#include <string>

#include "launcher/options/options.h"
#include "launcher/shell/language.h"

namespace launcher {

// Numbers in the extra text table.
inline constexpr std::size_t kTextOptionsReadOnly = 39;     // "%s is read-only: changes will not be kept."
inline constexpr std::size_t kTextChangesNotSaved = 40;     // "Changes are not being saved."
inline constexpr std::size_t kTextAccessDenied = 41;
inline constexpr std::size_t kTextFolderInPlace = 42;
inline constexpr std::size_t kTextDiskFull = 43;
inline constexpr std::size_t kTextReadOnlyDrive = 44;
inline constexpr std::size_t kTextSystemSays = 45;          // "The system says: %s."
inline constexpr std::size_t kTextNotWritten = 46;

// One sentence for why a write failed (the outcome's error).
std::string SaveFailureReason(const SaveOutcome& outcome, LanguageCode language);

// The error box of a failed save: text 301 with the file's full path, then the reason.
std::string SaveFailureMessage(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language);

// What the settings pages say in place of "saved automatically" after `outcome`; empty when the
// file was written.
std::string UnsavedNote(const SaveOutcome& outcome, const std::filesystem::path& path, LanguageCode language);

}  // namespace launcher
