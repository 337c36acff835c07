#pragma once
// How key values read from text and print back. Independent of the process locale: "." is the only
// decimal point, so files written on one machine read on any other.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rex::cvar {

// True exactly for "1", "yes" and "true" (letter case counts).
bool ParseBoolText(std::string_view text);
// An optional "-" and decimal digits from the first character; what follows the digits is ignored
// ("120fps" is 120). Nothing when there is no digit or the value does not fit.
std::optional<std::int32_t> ParseInt32Text(std::string_view text);
// Decimal digits from the first character, no sign.
std::optional<std::uint32_t> ParseUint32Text(std::string_view text);
// Leading blanks, sign, exponent, hexadecimal, inf and nan as strtod reads them in the "C" locale;
// nothing when the text is empty or anything follows the number.
std::optional<double> ParseDoubleText(std::string_view text);

std::string PrintBool(bool value);
std::string PrintInt(std::int64_t value);
std::string PrintDouble(double value);  // six decimals, "0.000000"

}  // namespace rex::cvar

namespace rex {

// Reads "0x1F", "1Fh" and "31" alike (hexadecimal when forced, after "0x" or before a final "h"); a
// leading "-" negates, and so does a second one after the prefix. Characters after the digits are
// ignored; no digit or a value outside the signed 32-bit range gives 0.
std::int32_t ParseIntegerText(std::string_view text, bool force_hex);

}  // namespace rex
