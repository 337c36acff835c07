/*
 * Reads a whole record file through the platform's bounded read and turns each kind of refusal
 * into text for the log. A path with nothing at it is also flagged on its own, so a caller can
 * tell it from a file that is there but cannot be used.
 */
#include "record_bytes.h"

#include <fmt/format.h>

#include "platform/bounded_read.h"

namespace devuvo_z_avezirod {

std::optional<std::string> ReadRecordFile(const std::filesystem::path& path, std::uint64_t size_limit,
                                          RecordFileError* error) {
    RecordFileError ignored;
    // Binding to a local when the caller passes no error lets the branches below write without a
    // null check.
    RecordFileError& failure = error ? *error : ignored;
    // Cleared before the read, so a reused object keeps nothing from an earlier call, on success
    // either.
    failure = RecordFileError();
    platform::ReadFailure read_failure;
    std::optional<std::string> bytes = platform::ReadBoundedFile(path, size_limit, &read_failure);
    if (bytes) return bytes;
    switch (read_failure.refusal) {
        case platform::ReadRefusal::kMissing:
            failure.missing = true;
            failure.text = read_failure.system_text;
            break;
        case platform::ReadRefusal::kFolder:
            failure.text = "a folder, not a file";
            break;
        case platform::ReadRefusal::kFifo:
            failure.text = "a FIFO, not a file";
            break;
        case platform::ReadRefusal::kDevice:
            failure.text = "a device, not a file";
            break;
        case platform::ReadRefusal::kTooLarge:
            // The shift turns bytes into whole MiB: a limit of 536870912 is shown as 512.
            failure.text = fmt::format("{} bytes, more than such a file may hold ({} MiB)", read_failure.size,
                                       size_limit >> 20);
            break;
        case platform::ReadRefusal::kSystemError:
            failure.text = read_failure.system_text;
            break;
        case platform::ReadRefusal::kOther:
        case platform::ReadRefusal::kNone:
            failure.text = "not a regular file";
            break;
    }
    return std::nullopt;
}

}  // namespace devuvo_z_avezirod
