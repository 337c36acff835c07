#pragma once
// What the start-up tests share: a fresh executable folder per test (the runtime answers it as the
// program's own), the lines the "core" category logs, and small file helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

#include "store_fixture.h"

namespace stagefire::test {

struct LoggedLine {
    spdlog::level::level_enum level = spdlog::level::info;
    std::string text;
};

// Lines of the "core" category logged since construction, oldest first. Logging starts on first use.
class CoreLog {
public:
    CoreLog();
    std::vector<LoggedLine> Lines() const;
    // The texts logged at `level`.
    std::vector<std::string> Texts(spdlog::level::level_enum level) const;
    bool Contains(spdlog::level::level_enum level, std::string_view text) const;

private:
    std::uint64_t start_ = 0;
};

// A folder of its own for every test, answered by rex::filesystem::GetExecutableFolder while the test runs.
class ExecutableFolderTest : public ::testing::Test {
protected:
    ExecutableFolderTest();
    ~ExecutableFolderTest() override;

    const std::filesystem::path& folder() const { return folder_; }
    CoreLog log_;

private:
    std::filesystem::path folder_;
};

// The profile store's test helpers: WriteFile makes the folders, ReadFile answers nothing for no file.
using launcher::test::ReadFile;
using launcher::test::WriteFile;

}  // namespace stagefire::test
