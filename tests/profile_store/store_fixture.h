#pragma once
// What the profile store's tests share: a private folder per test with the environment pointing the store
// at it, and small file helpers. Later components' tests reuse it through the target
// `profile_store_test_support`.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::test {

// Sets the named environment variables (nullopt unsets one) and restores every one of them on exit.
class ScopedEnvironment {
public:
    using Variables = std::map<std::string, std::optional<std::string>>;
    explicit ScopedEnvironment(const Variables& values);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh folder for the running test, with HOME and XDG_DATA_HOME inside it and VELMORA_RECOMPS_DIR
// naming its "root" (not created), removed again when the test ends.
class StoreTest : public ::testing::Test {
protected:
    StoreTest();
    ~StoreTest() override;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path root() const { return folder_ / "root"; }
    std::filesystem::path data_home() const { return folder_ / "home" / ".local" / "share"; }

private:
    std::filesystem::path folder_;
    std::optional<ScopedEnvironment> environment_;
};

// The installation that the migration tests and later components' tests use, built under `folder`:
//   B13EBABEBABEBABE/51A70C3E/save.dat         a save folder
//   B13EBABEBABEBABE/51a70c3e/                 only empty sub-folders: not a save
//   B13EBABEBABEBABE/notes/x.txt               not a title id: not a save
//   51A70C3E/profile/User/settings.bin         the settings
//   achievements/51A70C3E.toml                 unlock state for ids 3 and 12
//   achievements/51A70C3E.info.toml, achievements/51A70C3E.TOML   distractors
struct SyntheticInstallation {
    std::filesystem::path folder;
    std::filesystem::path saves;         // B13EBABEBABEBABE/51A70C3E
    std::filesystem::path settings;      // 51A70C3E/profile/User
    std::filesystem::path achievements;  // achievements/51A70C3E.toml
};
SyntheticInstallation BuildSyntheticInstallation(const std::filesystem::path& folder);

// The unlock state file of the synthetic installation: id 3 at this time, id 12 with time 0.
inline constexpr std::int64_t kInstallationUnlockTime = 133000000000000000;

// Writes `bytes` to `path`, making its folders.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& path);

// A test data file's bytes (tests/<component>/data).
std::string ReadTestData(const std::filesystem::path& name);

}  // namespace launcher::test
