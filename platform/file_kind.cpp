/*
 * Turns a mode's file type into a phrase for messages; the types exclude each other, so the tests'
 * order is free.
 */
#include "platform/file_kind.h"

namespace platform {

std::string_view KindOfNonFile(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISLNK(mode)) return "a symlink";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return kNotARegularFile;
}

}  // namespace platform
