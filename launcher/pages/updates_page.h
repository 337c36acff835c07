#pragma once
// The Updates page's texts that the tests check without a window.
#include <string>
#include <string_view>

#include "launcher/shell/language.h"

namespace launcher {

// A release's publication ("2024-03-05T23:30:00Z", UTC) as a local date in the language's order; a
// text of another form as its first ten characters.
std::string PublicationDate(std::string_view published_at, LanguageCode language);
// The text cut back to whole characters so that it fits a buffer of `bytes` with its terminator.
std::string CapBytes(std::string text, std::size_t bytes);

}  // namespace launcher
