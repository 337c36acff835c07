/*
 * Gives a test its own folder and environment, and holds the file helpers built on top of it. The
 * fixture's constructor clears and makes the folder, then swaps the environment variables; its
 * destructor undoes both in reverse order. ScopedEnvironment remembers what it replaced, so scopes
 * may be nested as long as the inner one ends first.
 */
#include "store_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace launcher::test {

namespace fs = std::filesystem;

ScopedEnvironment::ScopedEnvironment(const Variables& values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        // Copied into a string before the variable changes, because setenv may invalidate the
        // pointer from getenv. A variable that was not set is remembered as nullopt, so the
        // destructor unsets it and does not leave it empty.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

ScopedEnvironment::~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

StoreTest::StoreTest() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Suite, test name and process id together keep tests that run at the same time in separate
    // processes apart.
    folder_ = fs::path(::testing::TempDir()) /
              ("profile_store_" + std::string(test->test_suite_name()) + "_" + test->name() + "_" +
               std::to_string(::getpid()));
    std::error_code ignored;
    // Clears what an interrupted run with the same process id may have left; the error_code form
    // does not throw.
    fs::remove_all(folder_, ignored);
    fs::create_directories(folder_ / "home");
    // Comes after folder_ is set, since the values are built from it. It is made in place because
    // a ScopedEnvironment cannot be copied.
    environment_.emplace(ScopedEnvironment::Variables{
        {"HOME", (folder_ / "home").string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"VELMORA_RECOMPS_DIR", root().string()},
    });
}

StoreTest::~StoreTest() {
    // The variables go back first, so they do not name a folder that is already gone.
    environment_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A fatal assertion only leaves this helper: the calling test is marked as failed but runs on.
    ASSERT_TRUE(out.good()) << path;
}

std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

SyntheticInstallation BuildSyntheticInstallation(const fs::path& folder) {
    SyntheticInstallation installation{folder, folder / "B13EBABEBABEBABE" / "51A70C3E",
                                       folder / "51A70C3E" / "profile" / "User", folder / "achievements" / "51A70C3E.toml"};
    WriteFile(installation.saves / "save.dat", "the installation's save");
    fs::create_directories(folder / "B13EBABEBABEBABE" / "51a70c3e" / "slot" / "empty");
    WriteFile(folder / "B13EBABEBABEBABE" / "notes" / "x.txt", "not a save");
    WriteFile(installation.settings / "settings.bin", "the installation's settings");
    WriteFile(installation.achievements, "# Achievement unlock state - managed by ZoDUzad runtime\n\n[unlocked.3]\nfiletime = " +
                                             std::to_string(kInstallationUnlockTime) + "\n\n[unlocked.12]\nfiletime = 0\n\n");
    WriteFile(folder / "achievements" / "51A70C3E.info.toml", "[achievements]\n");
    // Differs from the real file only in the case of its ending, so the tree needs a file system
    // that tells letter case apart; otherwise this write would replace the unlock state.
    WriteFile(folder / "achievements" / "51A70C3E.TOML", "[unlocked.1]\nfiletime = 1\n");
    return installation;
}

std::string ReadTestData(const fs::path& name) {
    const std::optional<std::string> bytes = ReadFile(fs::path(PROFILE_STORE_TEST_DATA_DIR) / name);
    // Not an ASSERT, which cannot be used in a function that returns a value; the caller gets an
    // empty string after the failure.
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(std::string());
}

}  // namespace launcher::test
