#pragma once
// The fake game's content installation run mode ("--install_content=<package>"): what it does is
// chosen by FAKE_STAGEFIRE_INSTALL, so launcher tests can install, fail, hang and go slowly.
#include <filesystem>
#include <string>

namespace stagefire::fake_game {

// Installs `package` beside `program_folder` as FAKE_STAGEFIRE_INSTALL says; the process's exit code.
//   ok (or unset)  the content folder with one file of the package's content size, then the header file
//   no_header      the content, no header file; exit 0
//   exit3          part of the content and the header file; exit 3
//   hang           part of the content, then never ends
//   slow           the content in four parts 0.3 s apart, then the header file; with
//                  FAKE_STAGEFIRE_INSTALL_GATE naming a FIFO, the pause after each part waits for a
//                  byte from it instead, and the rest goes at once when its last writer closes it (so
//                  a test holds the install as long as it needs, at any speed, and never leaves it hung)
// A package whose file name FAKE_STAGEFIRE_INSTALL_FAILING gives runs as exit3 whatever the mode.
int InstallContent(const std::filesystem::path& program_folder, const std::string& package);

}  // namespace stagefire::fake_game
