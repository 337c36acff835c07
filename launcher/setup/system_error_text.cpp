/*
 * Gives file errors a readable text, covering the launcher's own end-of-file value as well as
 * errno values.
 */
#include "launcher/setup/system_error_text.h"

#include <cstring>
#include <string_view>

namespace launcher {

std::string SystemErrorText(int error) {
    std::string text;
    if (error == kEndOfFileError) {
        text = "Reached the end of the file";
    } else {
        char buffer[256];
        text = ::strerror_r(error, buffer, sizeof buffer);  // the GNU form: returns the text
        // The C library answers "Unknown error N" for numbers it has no text for; those get the
        // shorter form.
        if (text.empty() || std::string_view(text).starts_with("Unknown error")) {
            text = "Error " + std::to_string(static_cast<unsigned>(error));
        }
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == '.')) text.pop_back();
    return text;
}

}  // namespace launcher
