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
    folder_ = fs::path(::testing::TempDir()) /
              ("profile_store_" + std::string(test->test_suite_name()) + "_" + test->name() + "_" +
               std::to_string(::getpid()));
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::create_directories(folder_ / "home");
    environment_.emplace(ScopedEnvironment::Variables{
        {"HOME", (folder_ / "home").string()},
        {"XDG_DATA_HOME", data_home().string()},
        {"VELMORA_RECOMPS_DIR", root().string()},
    });
}

StoreTest::~StoreTest() {
    environment_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string ReadTestData(const fs::path& name) {
    const std::optional<std::string> bytes = ReadFile(fs::path(PROFILE_STORE_TEST_DATA_DIR) / name);
    EXPECT_TRUE(bytes.has_value()) << name;
    return bytes.value_or(std::string());
}

}  // namespace launcher::test
