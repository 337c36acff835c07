#pragma once
#include <string>

namespace launcher {

// A file that ended before the bytes its listing promised; not an errno value.
inline constexpr int kEndOfFileError = -1;

// The system's text for an errno value (or kEndOfFileError), without trailing CR, LF or periods;
// "Error N" when the system has none.
std::string SystemErrorText(int error);

}  // namespace launcher
