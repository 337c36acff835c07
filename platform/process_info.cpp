/*
 * Reads the program's own command line from /proc and turns the kernel release reported by uname
 * into a plain dotted number. OsVersionText only fetches the text; the parsing works on a string
 * passed in, so it needs no system call.
 */
#include "platform/process_info.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace platform {

std::vector<std::string> ProcessArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    bool program_name = true;
    // Every argument, the last one included, ends with a NUL byte.
    for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start)) {
        // The range stops before the NUL, so two NULs in a row give an empty argument.
        if (!program_name) arguments.emplace_back(bytes, start, end - start);
        program_name = false;
        start = end + 1;
    }
    return arguments;
}

std::string KernelVersionFromRelease(std::string_view release) {
    std::string text;
    for (int part = 0; part < 3; ++part) {
        std::size_t digits = 0;
        while (digits < release.size() && release[digits] >= '0' && release[digits] <= '9') ++digits;
        if (digits == 0) {
            if (part == 0) return "?";
            // "6.1-rc1" takes "6" and "1", then the rest is dropped at the hyphen, so the third
            // round finds no digits and the result is "6.1.0".
            text += ".0";
            continue;
        }
        if (part > 0) text += '.';
        text.append(release.substr(0, digits));
        release.remove_prefix(digits);
        // Only a dot followed by a digit continues the number; "-rc1" or "+" ends it.
        if (release.size() >= 2 && release[0] == '.' && release[1] >= '0' && release[1] <= '9') {
            release.remove_prefix(1);
        } else {
            release = {};
        }
    }
    return text;
}

std::string OsVersionText() {
    utsname name{};
    if (uname(&name) != 0) return "?";
    return KernelVersionFromRelease(name.release);
}

}  // namespace platform
