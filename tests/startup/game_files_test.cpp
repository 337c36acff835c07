/*
 * Tests the check of default.xex at startup: CheckGameFiles compares the file's CRC32 with an
 * expected value and answers kStart, kDeclined or kNotFound. A mismatch asks the player in a
 * warning box, and a file that is absent or unusable brings an error box. The fixture hooks the
 * message box, so a call records its boxes in boxes_ and gets answer_ back at once. Tests set
 * answer_ and the file first, then call, then read the result, the boxes and the log.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "game_files_crc.h"
#include "platform/message_box.h"
#include "src/startup.h"
#include "startup_fixture.h"

namespace {

namespace fs = std::filesystem;
using platform::MessageBoxAnswer;
using platform::MessageBoxKind;
using stagefire::test::WriteFile;
using stagefire::GameFilesCheck;

// Owns its strings because the hook is handed views, which need not outlive the call.
struct Box {
    std::string title;
    std::string text;
    MessageBoxKind kind;
};

// Every box is recorded and answered from the script, never shown.
class GameFilesTest : public stagefire::test::ExecutableFolderTest {
protected:
    GameFilesTest() {
        platform::SetMessageBoxHook([this](std::string_view title, std::string_view text, MessageBoxKind kind) {
            boxes_.push_back({std::string(title), std::string(text), kind});
            return answer_;
        });
    }
    // The hook captures this, so it must go before the fixture does; a later box would otherwise
    // write into a destroyed object.
    ~GameFilesTest() override { platform::SetMessageBoxHook({}); }

    fs::path root() const { return folder() / "assets"; }
    fs::path executable() const { return root() / "default.xex"; }

    std::vector<Box> boxes_;
    MessageBoxAnswer answer_ = MessageBoxAnswer::No;
};

// 0xCBF43926 is the CRC-32 of the nine characters "123456789", the algorithm's usual check value,
// so the expected number does not depend on the code under test.
TEST_F(GameFilesTest, ExpectedBuildStartsWithoutABox) {
    WriteFile(executable(), "123456789");
    EXPECT_EQ(stagefire::detail::CheckGameFiles(root(), 0xCBF43926u), GameFilesCheck::kStart);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(log_.Contains(spdlog::level::info,
                              "[startup] " + executable().string() + ": CRC32 CBF43926 (expected version)"));
}

TEST_F(GameFilesTest, OtherBuildAsksAndTheAnswerDecides) {
    struct Case {
        const char* name;
        std::string content;
        std::uint32_t expected;
        std::uint32_t crc;
        MessageBoxAnswer answer;
        GameFilesCheck check;  // No is the player's choice, told apart from files that are not there
    };
    // The CRC32 of no bytes is 0, so in the third row the numbers are equal and the box must still
    // come: a comparison of the two values alone would start the game.
    const Case cases[] = {
        {"empty file, Yes", "", 0xCBF43926u, 0, MessageBoxAnswer::Yes, GameFilesCheck::kStart},
        {"empty file, No", "", 0xCBF43926u, 0, MessageBoxAnswer::No, GameFilesCheck::kDeclined},
        {"empty file never matches, even 0", "", 0, 0, MessageBoxAnswer::No, GameFilesCheck::kDeclined},
        {"other bytes, No", "123456780", 0xCBF43926u, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("123456780"), 9)),
         MessageBoxAnswer::No, GameFilesCheck::kDeclined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied per row, so that the count of one below belongs to this call.
        boxes_.clear();
        answer_ = c.answer;
        // A log of its own for each row: the two rows with an empty file and the same expected
        // value log the same text, and one could pass on the other's line.
        const stagefire::test::CoreLog log;
        WriteFile(executable(), c.content);
        EXPECT_EQ(stagefire::detail::CheckGameFiles(root(), c.expected), c.check);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, "Stagefire");
        EXPECT_EQ(boxes_[0].kind, MessageBoxKind::Warning);
        // {:08X} pads to eight digits, so the CRC of the empty file reads 00000000.
        EXPECT_EQ(boxes_[0].text,
                  fmt::format("default.xex is not the version this build was recompiled from (CRC32 {:08X}, expected "
                              "{:08X}).\nThe game will most likely crash.\n\nStart anyway?",
                              c.crc, c.expected));
        EXPECT_TRUE(log.Contains(spdlog::level::warn,
                                 fmt::format("[startup] {}: CRC32 {:08X}, expected {:08X}: a different version of the game",
                                             executable().string(), c.crc, c.expected)));
    }
}

TEST_F(GameFilesTest, MissingOrUnreadableFileStopsWithTheErrorBoxThatSaysWhatIsThere) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> place;  // nothing: no file
        std::string what;                            // empty: reported as not there
    };
    // The dangling link counts as no file because its target is absent. The other entries exist,
    // and the message must say what they are.
    const Case cases[] = {
        {"no file", {}, ""},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("elsewhere.xex", p); }, ""},
        {"a folder named default.xex", [](const fs::path& p) { fs::create_directories(p); }, "a folder"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "a FIFO, not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "a device, not a regular file"},
        {"a 20 GiB sparse file",
         [](const fs::path& p) {
             // ftruncate sets the length without writing data, so the 20 GiB take almost no disk
             // space. off_t{20} makes the shift 64 bits wide where off_t is: 20 << 30 is
             // 21474836480, too large for an int.
             const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::ftruncate(fd, off_t{20} << 30), 0);
             ::close(fd);
         },
         "larger than 512 MiB (21474836480 bytes)"},
    };
    const std::string advice = "Copy the files of your Stagefire (Xbox 360) disc into:\n" + root().string() +
                               "\n\nso that this file exists:\n" + executable().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        // Clears what the last row left at the same name, be it a folder, a FIFO or a link;
        // creating the next entry would fail on it.
        fs::remove_all(root());
        fs::create_directories(root());
        // The first row has no function, and calling an empty std::function throws.
        if (c.place) c.place(executable());
        const stagefire::test::CoreLog log;
        // answer_ stays at No here, yet the result is kNotFound and not kDeclined: the error box
        // asks nothing.
        EXPECT_EQ(stagefire::detail::CheckGameFiles(root(), 0xCBF43926u), GameFilesCheck::kNotFound);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, "Stagefire");
        EXPECT_EQ(boxes_[0].kind, MessageBoxKind::Error);
        if (c.what.empty()) {
            EXPECT_EQ(boxes_[0].text, "Game files not found.\n\n" + advice);
            EXPECT_TRUE(log.Contains(spdlog::level::err,
                                     "[startup] Game files not found: " + executable().string() + " does not exist"));
        } else {
            EXPECT_EQ(boxes_[0].text, "Game files not usable: " + executable().string() + " is " + c.what + ".\n\n" + advice);
            EXPECT_TRUE(log.Contains(spdlog::level::err,
                                     "[startup] Game files not usable: " + executable().string() + " is " + c.what));
        }
    }
}

TEST_F(GameFilesTest, CrcOverBlocksEqualsTheCrcOfTheWholeFile) {
    // Sizes around the 1 MiB read block: a block boundary must neither lose nor repeat bytes.
    for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) + 17}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // Each byte is bits 13 to 20 of the product. A step of 1 MiB adds 2^20 times an odd
        // number, which flips bit 20, so neighboring blocks differ and reading one twice in place
        // of the other changes the data.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        WriteFile(executable(), bytes);
        // One zlib call over the whole buffer gives the reference value; crc32(0, Z_NULL, 0) is
        // zlib's way to get the starting value.
        const auto whole = static_cast<std::uint32_t>(
            crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        // kStart alone proves the match, since answer_ is No and a mismatch would give kDeclined.
        EXPECT_EQ(stagefire::detail::CheckGameFiles(root(), whole), GameFilesCheck::kStart);
        EXPECT_TRUE(boxes_.empty());
    }
}

TEST_F(GameFilesTest, BuiltInValueIsTheGeneratedOne) {
    WriteFile(executable(), "123456789");
    // Yes gives kStart whether or not the built-in value matches the file, so the test holds for
    // any STAGEFIRE_XEX_CRC32.
    answer_ = MessageBoxAnswer::Yes;
    EXPECT_EQ(stagefire::CheckGameFiles(root()), GameFilesCheck::kStart);
    // The box appears only on a mismatch, and its text is where the value used by the one-argument
    // overload can be seen.
    if (STAGEFIRE_XEX_CRC32 != 0xCBF43926u) {
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_NE(boxes_[0].text.find(fmt::format("expected {:08X})", STAGEFIRE_XEX_CRC32)), std::string::npos);
    }
}

}  // namespace
