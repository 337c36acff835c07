/*
 * Imitates a package install by reading two fields from the package's header, then writing a
 * zero-filled content file of the stated size and a small header file under the title's folder.
 * The environment picks the mode, which decides how much content is written, whether the header
 * file follows, and how the run ends. Content is written before the header file in each mode that
 * writes both.
 */
#include "fake_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace stagefire::fake_game {
namespace {

namespace fs = std::filesystem;

std::vector<char> Start(const fs::path& file, std::size_t bytes) {
    std::ifstream in(file, std::ios::binary);
    // Zero-filled first, so a missing or short package yields zeros at the unread offsets instead
    // of an error.
    std::vector<char> start(bytes, '\0');
    in.read(start.data(), static_cast<std::streamsize>(bytes));
    return start;
}

std::uint64_t BigAt(const std::vector<char>& bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise sign-extend
    // and overwrite the higher bits. Bytes 0B B8 give 0x0B << 8 | 0xB8 = 3000.
    for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

void AppendZeros(const fs::path& file, std::uint64_t bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    const std::vector<char> zeros(static_cast<std::size_t>(bytes), '\0');
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// The pause between two parts of a slow install: a byte from the test's gate if it gave one, else a
// fixed time. A gate with no writer (the test has let go) reads as the end at once.
class Pause {
public:
    Pause() {
        const char* gate = std::getenv("FAKE_STAGEFIRE_INSTALL_GATE");
        if (!gate || !*gate) return;
        // Without O_NONBLOCK, opening a FIFO would block until a writer appears. The flag is
        // cleared next so that reads do wait. A failed open leaves fd_ at -1, which means timed
        // pauses.
        fd_ = ::open(gate, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~Pause() {
        if (fd_ >= 0) ::close(fd_);
    }
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    void Wait() {
        if (fd_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return;
        }
        char byte = 0;
        // Only an interrupted read is retried; a byte of whatever value, the end or another error
        // finishes the pause.
        while (::read(fd_, &byte, 1) < 0 && errno == EINTR) {
        }
    }

private:
    int fd_ = -1;
};

}  // namespace

int InstallContent(const fs::path& program_folder, const std::string& package) {
    const char* chosen = std::getenv("FAKE_STAGEFIRE_INSTALL");
    std::string mode = chosen && *chosen ? chosen : "ok";
    const char* failing = std::getenv("FAKE_STAGEFIRE_INSTALL_FAILING");
    if (failing && fs::path(package).filename() == failing) mode = "exit3";
    // Where the real run mode writes: the data root beside the program, the game's content folder.
    const fs::path title = program_folder / "userdata" / "0000000000000000" / "51A70C3E";
    const std::string name = fs::path(package).filename().string();
    const fs::path folder = title / "00000002" / name;
    // 0x491 is the end of the last range copied from the header below.
    const std::vector<char> header = Start(package, 0x491);
    const std::uint64_t size = BigAt(header, 0x34C, 8);
    fs::create_directories(folder / "data");
    const fs::path content = folder / "data" / "content.bin";
    const auto write_header = [&] {
        fs::create_directories(title / "Headers" / "00000002");
        // 264 bytes: 8 zeros, the 128 copied ones, then 128 zeros.
        std::vector<char> bytes(8 + 256, '\0');
        std::copy(header.begin() + 0x411, header.begin() + 0x491, bytes.begin() + 8);
        std::ofstream(title / "Headers" / "00000002" / (name + ".header"), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    if (mode == "slow") {
        Pause pause;
        for (int part = 0; part < 4; ++part) {
            // The last part takes the division's remainder: 4003 bytes go as 1000, 1000, 1000 and
            // 1003. The pause follows the last part too, so a gated install needs four bytes
            // before its header file appears.
            AppendZeros(content, size / 4 + (part == 3 ? size % 4 : 0));
            pause.Wait();
        }
        write_header();
        return 0;
    }
    if (mode == "hang") {
        AppendZeros(content, size / 2);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (mode == "exit3") {
        AppendZeros(content, size / 2);
        write_header();
        return 3;
    }
    // An unrecognised mode also ends up here and behaves as ok.
    AppendZeros(content, size);
    if (mode != "no_header") write_header();
    return 0;
}

}  // namespace stagefire::fake_game
