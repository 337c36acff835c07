#pragma once
// A scratch folder of this process's own, so that test programs of several build trees can run at
// the same time without sharing files. Removed with everything in it when the process exits.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace stagefire::test {

inline const std::filesystem::path& ProcessTempFolder() {
    static const struct Folder {
        Folder() {
            const char* base = std::getenv("TMPDIR");
            path = std::filesystem::path(base && *base ? base : "/tmp") / ("stagefire-test-" + std::to_string(::getpid()));
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        std::filesystem::path path;
    } folder;
    return folder.path;
}

}  // namespace stagefire::test
