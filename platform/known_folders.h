#pragma once
// The user's folders as the freedesktop.org conventions place them. Each answers an empty path when
// the environment gives no home to derive it from.
#include <filesystem>

namespace platform {

// Roaming and local application data: $XDG_DATA_HOME when set and absolute, else $HOME/.local/share.
std::filesystem::path DataHomeFolder();

// Documents: $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of $XDG_CONFIG_HOME/user-dirs.dirs
// ($HOME/.config by default), else $HOME/Documents.
std::filesystem::path DocumentsFolder();

// The running program's own file, from /proc/self/exe; empty when it cannot be read.
std::filesystem::path ExecutablePath();

}  // namespace platform
