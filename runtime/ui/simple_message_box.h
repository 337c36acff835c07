#pragma once
// A modal notice with one OK button, titled with the executable's file name. Without a display the
// text goes to stderr.
#include <string_view>

namespace rex {

enum class SimpleMessageBoxType : int {
    kInformation = 0,
    kWarning = 1,
    kError = 2,
};

void ShowSimpleMessageBox(SimpleMessageBoxType type, std::string_view text);

}  // namespace rex
