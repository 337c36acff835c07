#pragma once
// Text helpers shared by every file of the profile store. Texts are UTF-8; a character is a code point,
// counted at every byte that is not a continuation byte (0x80 to 0xBF), without validating the text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher {

// The text as a TOML basic string with its quotation marks. Tab, line feed, carriage return, quotation
// mark and backslash get their short escapes, other bytes below 0x20 and 0x7F become "\u00XX"; all other
// bytes pass unchanged, so valid UTF-8 reads back through toml++ as it was.
std::string TomlQuote(std::string_view text);

// The path's bytes as UTF-8. A Linux path may hold bytes that are not UTF-8; each ill-formed sequence
// becomes U+FFFD, so the text can always be quoted into a file that toml++ accepts.
std::string PathToUtf8(const std::filesystem::path& path);

// The text's bytes as a path, unchanged.
std::filesystem::path Utf8ToPath(std::string_view text);

// Without the spaces, tabs, carriage returns and line feeds at both ends; other blanks stay.
std::string Trim(std::string_view text);

// The first `count` characters; a character is never cut in the middle.
std::string Utf8Prefix(std::string_view text, std::size_t count);

std::size_t Utf8Length(std::string_view text);

// Exactly eight hexadecimal digits of either case, the form of a title id in folder and file names.
bool IsTitleIdName(const std::filesystem::path& name);

// "%08X": the form in which title ids name folders and files.
std::string TitleIdText(std::uint32_t title_id);

}  // namespace launcher
