#pragma once
// Facts about the running process and its system.
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// This process's arguments behind the program name, as it was started: /proc/self/cmdline split at
// its NUL bytes (so empty arguments and arguments with blanks stay whole). Empty when unreadable.
std::vector<std::string> ProcessArguments();

// The kernel release as "major.minor.patch" ("6.1.0-18-amd64" gives "6.1.0"); "?" when unreadable.
std::string OsVersionText();

// The numeric part of a kernel release text: up to three dot-separated numbers, missing ones 0;
// "?" when it does not begin with a number.
std::string KernelVersionFromRelease(std::string_view release);

}  // namespace platform
