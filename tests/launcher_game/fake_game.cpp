// A stand-in for StagefireRecomp in launcher tests: it answers the run modes the launcher starts,
// records its arguments (to FAKE_STAGEFIRE_RECORD when set, one line per run), and acts as told.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fake_install.h"

int main(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) line += (i > 1 ? " " : "") + std::string(argv[i]);
    if (const char* record = std::getenv("FAKE_STAGEFIRE_RECORD"); record && *record) {
        std::ofstream(record, std::ios::app) << line << '\n';
    }
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::string install = "--install_content=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind(install, 0) == 0) {
            return stagefire::fake_game::InstallContent(folder, argument.substr(install.size()));
        }
    }
    return 0;
}
