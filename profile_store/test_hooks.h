#pragma once
// Seams through which the tests reach what they cannot arrange from outside. Nothing in the programs
// sets them.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace launcher::test_hooks {

// Replaces the random seed of the next profile ids, so a test can occupy the first id beforehand.
void SetProfileIdSeed(std::optional<std::uint64_t> seed);

using FolderHook = std::function<void(const std::filesystem::path& folder)>;

// Called by CopyIntoProfile between copying into `folder` and checking the copy.
void SetBeforeCopyCheck(FolderHook hook);

// Called by CopyIntoProfile right after it removed the profile's `folder`, before it sees it gone.
void SetAfterFolderRemoval(FolderHook hook);

}  // namespace launcher::test_hooks
