#pragma once
// The statuses the runtime's calls answer, in the console's numbering. A status of 0x40000000 or more
// is a failure (either of its two top bits set).
#include <cstdint>
#include <string_view>

namespace rex {

using X_STATUS = std::uint32_t;

constexpr X_STATUS X_STATUS_SUCCESS = 0x00000000;
constexpr X_STATUS X_STATUS_TIMEOUT = 0x00000102;
constexpr X_STATUS X_STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr X_STATUS X_STATUS_NO_MEMORY = 0xC0000017;
constexpr X_STATUS X_STATUS_NO_SUCH_FILE = 0xC0000034;
constexpr X_STATUS X_STATUS_OBJECT_TYPE_MISMATCH = 0xC0000024;
constexpr X_STATUS X_STATUS_INVALID_IMAGE_FORMAT = 0xC000007B;
constexpr X_STATUS X_STATUS_FILE_IS_A_DIRECTORY = 0xC00000BA;
constexpr X_STATUS X_STATUS_FILE_TOO_LARGE = 0xC0000904;

constexpr bool XFailed(X_STATUS status) { return status >= 0x40000000u; }

// The status in words, for the lines and boxes that show a status to the player next to its code.
constexpr std::string_view XStatusText(X_STATUS status) {
    switch (status) {
        case X_STATUS_SUCCESS: return "success";
        case X_STATUS_TIMEOUT: return "timed out";
        case X_STATUS_UNSUCCESSFUL: return "unsuccessful";
        case X_STATUS_NO_MEMORY: return "not enough memory";
        case X_STATUS_NO_SUCH_FILE: return "no such file";
        case X_STATUS_OBJECT_TYPE_MISMATCH: return "not a regular file";
        case X_STATUS_INVALID_IMAGE_FORMAT: return "not an executable of this format";
        case X_STATUS_FILE_IS_A_DIRECTORY: return "a folder, not a file";
        case X_STATUS_FILE_TOO_LARGE: return "the file is too large";
        default: return "an unknown status";
    }
}

}  // namespace rex
