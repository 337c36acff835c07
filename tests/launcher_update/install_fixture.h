#pragma once
// An installation folder for update tests: files with bytes and modes, snapshots of the whole tree,
// release archives served by a loopback server, and a run of the update to its end with every state
// it went through.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/update/file_ops.h"
#include "launcher/update/update.h"
#include "loopback_server.h"
#include "zip_writer.h"

namespace stagefire::test {

struct FileImage {
    std::string bytes;  // "<folder>" for a folder
    mode_t mode = 0;
    bool operator==(const FileImage&) const = default;
};
using TreeSnapshot = std::map<std::string, FileImage>;  // by path relative to the root, '/'-separated

// A fresh folder of its own below the process's scratch folder.
std::filesystem::path UniqueFolder(const std::string& stem);
void PutFile(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644);
TreeSnapshot Snapshot(const std::filesystem::path& root);

// SHA-256 of bytes in memory, lower-case hex.
std::string Sha256Hex(const void* data, std::size_t size);

struct ArchiveFile {
    std::string name;
    std::string bytes;
};
std::vector<std::uint8_t> MakeArchive(const std::vector<ArchiveFile>& files);

// A release of `archive` served at "/<archive name>", with the archive's digest in the list.
launcher::Release ServeRelease(LoopbackServer& server, const std::vector<std::uint8_t>& archive,
                               const std::string& name = "Stagefire-0.2.0.zip");

// A release list at "/releases" naming v0.2.0 (notes "new", published 2024-03-05 at noon UTC) and its
// archive "/Stagefire.zip" of just under 24 MiB: the two programs (the launcher's bytes given) and a
// large stored entry, sent in two halves with `pause` before each.
void ServeTrickledRelease(LoopbackServer& server, const std::string& launcher, std::chrono::milliseconds pause);

struct UpdateRun {
    std::vector<launcher::UpdateState> states;  // each state as it was entered
    launcher::UpdateProgress last;
};
// Starts an update and waits until it ends (Done, Failed or Cancelled) and its worker has finished.
UpdateRun RunUpdate(const launcher::Release& release, const std::filesystem::path& folder);

// Makes the `call`-th operation of kind `op` (counted from 1 while this lives) fail with `error`.
class FailNthFileOp {
public:
    FailNthFileOp(launcher::FileOp op, int call, int error);
    ~FailNthFileOp() { launcher::SetFileOpFaultForTests({}); }
    FailNthFileOp(const FailNthFileOp&) = delete;
    FailNthFileOp& operator=(const FailNthFileOp&) = delete;
};

// Makes every removal of a path whose file name is one of `names` fail with EBUSY while this lives.
class Undeletable {
public:
    explicit Undeletable(std::vector<std::string> names);
    ~Undeletable() { launcher::SetFileOpFaultForTests({}); }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
};

}  // namespace stagefire::test
