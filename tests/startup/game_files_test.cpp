#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <filesystem>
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
    ~GameFilesTest() override { platform::SetMessageBoxHook({}); }

    fs::path root() const { return folder() / "assets"; }
    fs::path executable() const { return root() / "default.xex"; }

    std::vector<Box> boxes_;
    MessageBoxAnswer answer_ = MessageBoxAnswer::No;
};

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
    const Case cases[] = {
        {"empty file, Yes", "", 0xCBF43926u, 0, MessageBoxAnswer::Yes, GameFilesCheck::kStart},
        {"empty file, No", "", 0xCBF43926u, 0, MessageBoxAnswer::No, GameFilesCheck::kDeclined},
        {"empty file never matches, even 0", "", 0, 0, MessageBoxAnswer::No, GameFilesCheck::kDeclined},
        {"other bytes, No", "123456780", 0xCBF43926u, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("123456780"), 9)),
         MessageBoxAnswer::No, GameFilesCheck::kDeclined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.clear();
        answer_ = c.answer;
        const stagefire::test::CoreLog log;
        WriteFile(executable(), c.content);
        EXPECT_EQ(stagefire::detail::CheckGameFiles(root(), c.expected), c.check);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, "Stagefire");
        EXPECT_EQ(boxes_[0].kind, MessageBoxKind::Warning);
        EXPECT_EQ(boxes_[0].text,
                  fmt::format("default.xex is not the version this build was recompiled from (CRC32 {:08X}, expected "
                              "{:08X}).\nThe game will most likely crash.\n\nStart anyway?",
                              c.crc, c.expected));
        EXPECT_TRUE(log.Contains(spdlog::level::warn,
                                 fmt::format("[startup] {}: CRC32 {:08X}, expected {:08X}: a different version of the game",
                                             executable().string(), c.crc, c.expected)));
    }
}

TEST_F(GameFilesTest, MissingOrUnreadableFileStopsWithTheErrorBox) {
    for (const bool folder_in_the_way : {false, true}) {
        SCOPED_TRACE(folder_in_the_way ? "a folder named default.xex" : "no file");
        boxes_.clear();
        fs::remove_all(root());
        if (folder_in_the_way) fs::create_directories(executable());
        const stagefire::test::CoreLog log;
        EXPECT_EQ(stagefire::detail::CheckGameFiles(root(), 0xCBF43926u), GameFilesCheck::kNotFound);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].title, "Stagefire");
        EXPECT_EQ(boxes_[0].kind, MessageBoxKind::Error);
        EXPECT_EQ(boxes_[0].text, "Game files not found.\n\nCopy the files of your Stagefire (Xbox 360) disc into:\n" +
                                      root().string() + "\n\nso that this file exists:\n" + executable().string());
        EXPECT_TRUE(log.Contains(spdlog::level::err,
                                 "[startup] Game files not found: " + executable().string() + " does not exist"));
    }
}

TEST_F(GameFilesTest, CrcOverBlocksEqualsTheCrcOfTheWholeFile) {
    // Sizes around the 1 MiB read block: a block boundary must neither lose nor repeat bytes.
    for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{3} << 20) + 17}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        WriteFile(executable(), bytes);
        const auto whole = static_cast<std::uint32_t>(
            crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        EXPECT_EQ(stagefire::detail::CheckGameFiles(root(), whole), GameFilesCheck::kStart);
        EXPECT_TRUE(boxes_.empty());
    }
}

TEST_F(GameFilesTest, BuiltInValueIsTheGeneratedOne) {
    WriteFile(executable(), "123456789");
    answer_ = MessageBoxAnswer::Yes;
    EXPECT_EQ(stagefire::CheckGameFiles(root()), GameFilesCheck::kStart);
    if (STAGEFIRE_XEX_CRC32 != 0xCBF43926u) {
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_NE(boxes_[0].text.find(fmt::format("expected {:08X})", STAGEFIRE_XEX_CRC32)), std::string::npos);
    }
}

}  // namespace
