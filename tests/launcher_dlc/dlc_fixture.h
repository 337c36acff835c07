#pragma once
// What the content package tests share: a launcher folder of each test's own, packages written by
// the header writer, and installed content laid out as the installation run mode leaves it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/setup/data_root.h"
#include "launcher/setup/dlc_packages.h"
#include "support/scoped_environment.h"
#include "support/stfs_package_writer.h"
#include "support/temp_folder.h"

namespace launcher::dlc_test {

namespace fs = std::filesystem;

inline fs::path FreshFolder() {
    static int next = 0;
    const fs::path folder = stagefire::test::ProcessTempFolder() / ("dlc-" + std::to_string(++next));
    fs::create_directories(folder);
    return folder;
}

inline void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A package header of `content_size` bytes of content named `display_name` in its first slot.
inline std::vector<std::uint8_t> PackageBytes(const std::u16string& display_name, std::uint64_t content_size = 1000,
                                              std::uint32_t content_type = 2) {
    stagefire::test::StfsPackage package;
    package.display_names = {display_name};
    package.content_size = content_size;
    package.content_type = content_type;
    return stagefire::test::WriteStfsHeader(package);
}

// The header file the run mode writes: the display name as big-endian UTF-16 from byte 8 on.
inline std::vector<std::uint8_t> HeaderFileBytes(const std::u16string& display_name, std::size_t size = 264) {
    std::vector<std::uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < display_name.size() && 8 + 2 * i + 1 < size; ++i) {
        bytes[8 + 2 * i] = static_cast<std::uint8_t>(display_name[i] >> 8);
        bytes[8 + 2 * i + 1] = static_cast<std::uint8_t>(display_name[i]);
    }
    return bytes;
}

// Holds the fake game's slow install (FAKE_STAGEFIRE_INSTALL=slow) in the test's hands, so that what
// the test must see during the install is seen however slowly the launcher runs: the install writes
// its first part and then one more part for each Step(); Release(), or the gate's end, lets the rest
// go. A FIFO the fake game reads: once the test lets go (also by failing), the install ends by itself.
class InstallGate {
public:
    explicit InstallGate(const fs::path& fifo)
        : environment_({}, {{"FAKE_STAGEFIRE_INSTALL_GATE", fifo.string()}}) {
        // Read and write, so that neither side's open waits for the other.
        if (::mkfifo(fifo.c_str(), 0600) == 0) fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << "the install's gate at " << fifo;
    }
    ~InstallGate() { Release(); }
    InstallGate(const InstallGate&) = delete;
    InstallGate& operator=(const InstallGate&) = delete;
    void Step() { EXPECT_EQ(::write(fd_, "+", 1), 1) << "one more part of the install let through"; }
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    stagefire::test::ScopedEnvironment environment_;
    int fd_ = -1;
};

class DlcFolders : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = FreshFolder();
        launcher_ = root_ / "launcher";
        chosen_ = root_ / "chosen";
        fs::create_directories(launcher_);
        fs::create_directories(chosen_);
        content_ = DlcContentFolder(launcher_);
    }
    // An installed package: its content folder with one file of `bytes`, and its header file.
    void Install(const std::string& name, std::size_t bytes, const std::u16string& display_name = u"") {
        WriteFile(content_ / name / "data" / "content.bin", std::vector<std::uint8_t>(bytes, 7));
        if (!display_name.empty()) WriteFile(DlcHeaderPath(launcher_, name), HeaderFileBytes(display_name));
    }
    fs::path root_, launcher_, chosen_, content_;
};

}  // namespace launcher::dlc_test
