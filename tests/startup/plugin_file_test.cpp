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

// A loop of links at a name stands there as a FIFO would: it is the plugin found, which then cannot be
// loaded and says so; the start never takes a later name for it.
TEST_F(PluginFileTest, ALoopOfLinksAtANameIsFoundAsAnyFileThere) {
    WriteFile(folder() / "rexgpu-xenosd.so", "plugin");
    fs::create_symlink(folder() / "rexgpu-xenosrd.so", folder() / "rexgpu-xenosrd.so");
    EXPECT_EQ(FindGpuPluginFile(), folder() / "rexgpu-xenosrd.so");
    EXPECT_TRUE(log_.Texts(spdlog::level::err).empty());
}

}  // namespace
