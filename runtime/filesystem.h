#pragma once
// Where the running program lies. The programs keep their configuration, the game's data and their
// libraries beside the executable, so these answer the folders every start-up file is found in.
#include <filesystem>

namespace rex::filesystem {

// The running program's own file; empty when the system cannot tell.
std::filesystem::path GetExecutablePath();

// The folder of GetExecutablePath, or the folder a test set in its place; empty when neither is known.
std::filesystem::path GetExecutableFolder();

namespace testing {
// Makes GetExecutableFolder answer `folder`; an empty path goes back to the real one.
void SetExecutableFolder(const std::filesystem::path& folder);
}  // namespace testing

}  // namespace rex::filesystem
