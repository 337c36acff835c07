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
inline constexpr std::size_t kTextOptionsDamaged = 26;     // "Some settings could not be read ... %s"
inline constexpr std::size_t kTextOptionsReadOnly = 39;     // "%s is read-only: changes will not be kept."
inline constexpr std::size_t kTextChangesNotSaved = 40;     // "Changes are not being saved."
inline constexpr std::size_t kTextAccessDenied = 41;
inline constexpr std::size_t kTextFolderInPlace = 42;
inline constexpr std::size_t kTextDiskFull = 43;
inline constexpr std::size_t kTextReadOnlyDrive = 44;
inline constexpr std::size_t kTextSystemSays = 45;          // "The system says: %s."
inline constexpr std::size_t kTextNotWritten = 46;
inline constexpr std::size_t kTextOptionsUnreadable = 49;   // "%s could not be read: %s Its settings show ..."
inline constexpr std::size_t kTextTooLarge = 50;
inline constexpr std::size_t kTextFifoInPlace = 51;
inline constexpr std::size_t kTextDeviceInPlace = 52;
inline constexpr std::size_t kTextDanglingLink = 53;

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
