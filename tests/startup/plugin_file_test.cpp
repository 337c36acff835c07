#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/options.h"
#include "startup_fixture.h"

namespace {

namespace fs = std::filesystem;
using stagefire::FindGpuPluginFile;
using stagefire::test::WriteFile;

class PluginFileTest : public stagefire::test::ExecutableFolderTest {};

TEST_F(PluginFileTest, FirstExistingNameInOrderElseTheFirstName) {
    struct Case {
        const char* name;
        std::vector<std::string> present;
        std::string found;
    };
    const Case cases[] = {
        {"none", {}, "rexgpu-xenos.so"},
        {"only the debug name", {"rexgpu-xenosd.so"}, "rexgpu-xenosd.so"},
        {"the release-with-debug and debug names", {"rexgpu-xenosrd.so", "rexgpu-xenosd.so"}, "rexgpu-xenosrd.so"},
        {"all three", {"rexgpu-xenos.so", "rexgpu-xenosrd.so", "rexgpu-xenosd.so"}, "rexgpu-xenos.so"},
        {"a Windows name is not looked for", {"rexgpu-xenos.dll", "rexgpu-xenosd.so"}, "rexgpu-xenosd.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::directory_entry& entry : fs::directory_iterator(folder())) fs::remove_all(entry.path());
        for (const std::string& name : c.present) WriteFile(folder() / name, "plugin");
        EXPECT_EQ(FindGpuPluginFile(), folder() / c.found);
    }
}

TEST_F(PluginFileTest, NameThatCannotBeCheckedIsAFailure) {
    WriteFile(folder() / "rexgpu-xenosd.so", "plugin");
    fs::create_symlink(folder() / "rexgpu-xenosrd.so", folder() / "rexgpu-xenosrd.so");
    EXPECT_EQ(FindGpuPluginFile(), fs::path());
    const std::vector<std::string> errors = log_.Texts(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("[startup] cannot check " + (folder() / "rexgpu-xenosrd.so").string() + ": "));
}

}  // namespace
