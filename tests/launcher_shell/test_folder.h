/*
 * Gives the launcher tests a temporary folder per process, with a named subfolder for each test,
 * and reads back the files written there. Both readers return an empty result for a file that
 * cannot be opened.
 */
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace launcher::test {

// A folder of this test process's own under the temporary folder, removed when the process ends.
inline std::filesystem::path TestFolder() {
    struct Folder {
        // The process id keeps test programs running at the same time out of each other's folders.
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("launcher_tests_" + std::to_string(getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ignored;
            // The error_code form does not throw on a file system error, which matters in a
            // destructor.
            std::filesystem::remove_all(path, ignored);
        }
    };
    // Made on the first call and destroyed at a normal exit; _exit leaves the folder in place.
    static const Folder folder;
    return folder.path;
}

// Empties what an earlier use of the same name left, so two callers must not share a name.
inline std::filesystem::path FreshFolder(const std::string& name) {
    const std::filesystem::path folder = TestFolder() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Binary mode keeps a "\r" at the end of a line.
inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace launcher::test
