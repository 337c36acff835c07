#pragma once
// The statuses the runtime's calls answer, in the console's numbering. A status of 0x40000000 or more
// is a failure (either of its two top bits set).
#include <cstdint>

namespace rex {

using X_STATUS = std::uint32_t;

constexpr X_STATUS X_STATUS_SUCCESS = 0x00000000;
constexpr X_STATUS X_STATUS_TIMEOUT = 0x00000102;
constexpr X_STATUS X_STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr X_STATUS X_STATUS_NO_MEMORY = 0xC0000017;
constexpr X_STATUS X_STATUS_NO_SUCH_FILE = 0xC0000034;
constexpr X_STATUS X_STATUS_INVALID_IMAGE_FORMAT = 0xC000007B;

constexpr bool XFailed(X_STATUS status) { return status >= 0x40000000u; }

}  // namespace rex
