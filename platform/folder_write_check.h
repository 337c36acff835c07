#pragma once
// Why a folder takes no new file, in the system's words: for a message that must say more than
// "could not be saved".
#include <filesystem>
#include <string>

namespace platform {

// Makes the folder (with its parents) and a new file in it, then removes the file. Empty when both
// could be made; else the system's reason for the step that failed ("Permission denied", "Not a
// directory", "No space left on device").
std::string FolderWriteRefusal(const std::filesystem::path& folder);

}  // namespace platform
