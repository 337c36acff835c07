#pragma once
// Folders and files of the profile tests: every folder new and the process's own.
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace launcher::test {

inline std::filesystem::path FreshFolder(const std::string& name) {
    static int number = 0;
    const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / (name + std::to_string(++number));
    std::filesystem::create_directories(folder);
    return folder;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A launcher folder with the game's files in place, so that the launcher opens on its pages.
inline std::filesystem::path LauncherWithGame() {
    const std::filesystem::path folder = FreshFolder("launcher");
    WriteFile(folder / "assets" / "default.xex", "XEX2");
    return folder;
}

}  // namespace launcher::test
