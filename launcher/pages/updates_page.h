#pragma once
// The Updates page's texts that the tests check without a window, and the state of the release
// check that the Play page's card tells as well.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/shell/language.h"
#include "launcher/shell/text_ids.h"
#include "launcher/shell/texts.h"
#include "launcher/update/release_check.h"

namespace launcher {

class App;

// What the release check has come to, the first that holds: one is running, the last result names
// a newer release, it failed, it read the list, or no check has finished in this run.
enum class CheckState { kRunning, kNewer, kFailed, kUpToDate, kNone };
CheckState CheckStateOf(bool checking, const std::optional<UpdateCheck>& result, const Version& running);

// Why the failed check has no list, in the language's words: the rate-limit text, else "Could not
// check for updates: <reason>". The check's English error is the log's.
std::string CheckFailureText(const UpdateCheck& check, const TextTable& texts, const ExtraTextTable& extra);

// The time of the last update check, as the pages tell it: date and time, or "never".
std::string LastUpdateCheckText(const App& app);

// A moment in seconds since 1970 as the pages tell a check's time: the local date in the language's
// order and " HH:MM"; "never" for 0 or less.
std::string CheckTimeText(std::int64_t seconds, const TextTable& texts, LanguageCode language);

// A release's publication ("2024-03-05T23:30:00Z", UTC) as a local date in the language's order; a
// text of another form as its first ten characters.
std::string PublicationDate(std::string_view published_at, LanguageCode language);
// The text cut back to whole characters so that it fits a buffer of `bytes` with its terminator.
std::string CapBytes(std::string text, std::size_t bytes);

}  // namespace launcher
