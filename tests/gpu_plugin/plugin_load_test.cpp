// The loader looks beside the executable, so each case runs a copy of this test program from a
// temporary program folder holding the files that case needs; the copy runs the "InProgramFolder"
// test named by PLUGIN_CASE and answers through its exit code and its log on stderr.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>

#include "platform/known_folders.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/logging.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

const char* Case() {
    const char* value = std::getenv("PLUGIN_CASE");
    return value ? value : "";
}

struct FolderCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // from the build folder → as named here
    const char* plugin;
    const char* backend;
    bool loads;
    const char* log_text;
    const char* faults = "";  // REXTEST_FAULTS of the program
};

const std::vector<FolderCase>& Cases() {
    static const std::vector<FolderCase> cases = {
        {"loads", {{"rexgpu-xenos.so", "rexgpu-xenos.so"}}, "xenos", "any", true, "[gpu] loaded"},
        {"vulkan", {{"rexgpu-xenos.so", "rexgpu-xenos.so"}}, "xenos", "vulkan", true, "[gpu] loaded"},
        {"debug name", {{"rexgpu-xenos.so", "rexgpu-xenosd.so"}}, "xenos", "any", true, "rexgpu-xenosd.so"},
        {"no file", {}, "xenos", "any", false, "no rexgpu-xenos.so, rexgpu-xenosrd.so or rexgpu-xenosd.so"},
        {"no factory", {{"libgpu_plugin_bare.so", "rexgpu-xenos.so"}}, "xenos", "any", false, "exports no rex_create_graphics_system"},
        {"d3d12", {{"rexgpu-xenos.so", "rexgpu-xenos.so"}}, "xenos", "d3d12", false, "does not drive the backend 'd3d12'"},
        {"not a library", {{"gpu_plugin.load", "rexgpu-xenos.so"}}, "xenos", "any", false, "was not loaded"},
        {"a path for a name", {{"rexgpu-xenos.so", "rexgpu-xenos.so"}}, "../xenos", "any", false, "not a plain plugin name"},
        {"load refused", {{"rexgpu-xenos.so", "rexgpu-xenos.so"}}, "xenos", "any", false, "failure injected", "gpu.load"},
        {"set-up fails", {{"rexgpu-xenos.so", "rexgpu-xenos.so"}}, "xenos", "any", true, "[gpu] loaded", "gpu.setup"},
        {"no presenter", {{"rexgpu-xenos.so", "rexgpu-xenos.so"}}, "xenos", "any", true, "[gpu] loaded", "gpu.no_presenter"},
        {"no provider", {{"rexgpu-xenos.so", "rexgpu-xenos.so"}}, "xenos", "any", true, "[gpu] loaded", "gpu.no_provider"},
    };
    return cases;
}

TEST(GpuPlugin, LoadsFromTheProgramFolderOrSaysWhyNot) {
    const std::filesystem::path build_bin = platform::ExecutablePath().parent_path();
    for (const FolderCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / c.name;
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // A program folder as it ships: the program and the runtime's library beside it.
        std::filesystem::copy_file(platform::ExecutablePath(), folder / "program");
        std::filesystem::copy_file(build_bin / "rexruntime.so", folder / "rexruntime.so");
        for (const auto& [from, to] : c.files) std::filesystem::copy_file(build_bin / from, folder / to);
        const std::filesystem::path journal = folder / "journal.txt";
        const stagefire::test::CommandResult result = stagefire::test::RunCommand(
            "PLUGIN_CASE='" + std::string(c.name) + "' REXTEST_FAULTS='" + c.faults + "' REXTEST_JOURNAL='" +
            journal.string() + "' '" + (folder / "program").string() + "' --gtest_filter=GpuPlugin.InProgramFolder 2>&1");
        EXPECT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find(c.log_text), std::string::npos) << result.output;
        // The loader's line and, once loaded, the plugin's own land in the program's one journal.
        std::ifstream file(journal);
        const std::string lines((std::istreambuf_iterator<char>(file)), {});
        EXPECT_NE(lines.find("gpu.load"), std::string::npos) << lines;
        if (c.loads) {
            EXPECT_NE(lines.find("gpu.setup"), std::string::npos) << lines;
        }
        if (c.loads && !*c.faults) {
            EXPECT_NE(lines.find("gpu.offer draw_observer yes"), std::string::npos) << lines;
            for (const char* offer : {"gpu.offer host_rendering yes", "gpu.offer signal_gate yes",
                                      "gpu.offer occlusion_query yes", "gpu.offer swap_callback yes"}) {
                EXPECT_NE(lines.find(offer), std::string::npos) << offer << "\n" << lines;
            }
        }
    }
}

TEST(GpuPlugin, InProgramFolder) {
    if (!*Case()) GTEST_SKIP() << "runs in a program folder only";
    const auto found = std::find_if(Cases().begin(), Cases().end(), [](const FolderCase& c) { return c.name == std::string(Case()); });
    ASSERT_NE(found, Cases().end());
    rex::InitLoggingEarly();
    std::unique_ptr<rex::system::IGraphicsSystem> system = rex::system::LoadGpuPlugin(found->plugin, found->backend);
    ASSERT_EQ(system != nullptr, found->loads);
    if (!system) return;
    const std::string faults = std::getenv("REXTEST_FAULTS") ? std::getenv("REXTEST_FAULTS") : "";
    if (faults == "gpu.setup") {
        EXPECT_TRUE(rex::XFailed(system->Setup(nullptr)));
        return;
    }
    EXPECT_EQ(system->Setup(nullptr), rex::X_STATUS_SUCCESS);
    EXPECT_EQ(system->presenter() != nullptr, faults != "gpu.no_presenter");
    EXPECT_EQ(system->immediate_drawer_provider() != nullptr, faults != "gpu.no_provider");
    // Its command processor offers the draw observer and every operation of the renderer.
    EXPECT_TRUE(system->SetDrawObserver(nullptr, nullptr));
    EXPECT_TRUE(system->SetHostRendering(false));
    EXPECT_TRUE(system->SetSignalGate(nullptr, nullptr));
    EXPECT_TRUE(system->SetOcclusionQueryCallback(nullptr, nullptr));
    system->SetSwapCallback(nullptr, nullptr);
    std::uint64_t issued = 7, executed = 7;
    EXPECT_TRUE(system->GetSwapCounters(&issued, &executed));
    EXPECT_EQ(issued, 0u);
    EXPECT_EQ(executed, 0u);
    // The ramp is the default one, the identity in both forms.
    rex::system::GammaRamp ramp{};
    ramp.version = 99;
    ASSERT_TRUE(system->GetGammaRamp(&ramp));
    EXPECT_EQ(ramp.version, 0u);
    for (std::uint32_t i = 0; i < 256; ++i) {
        const std::uint32_t level = static_cast<std::uint32_t>(std::lround(i * 1023.0 / 255.0));
        EXPECT_EQ(ramp.table[i], level << 20 | level << 10 | level) << "table entry " << i;
    }
    for (std::uint32_t s = 0; s < 128; ++s) {
        for (std::uint32_t channel = 0; channel < 3; ++channel)
            EXPECT_EQ(ramp.segments[s][channel], 512u << 16 | 512u * s) << "segment " << s << " channel " << channel;
    }
}

TEST(GpuPlugin, UsesTheProgramsOneConfigurationRegistry) {
    // A plugin with copies of its own would keep its cached key values when the program starts a new
    // generation of them (the renderer does at every frame end) or changes a key.
    const std::filesystem::path plugin = platform::ExecutablePath().parent_path() / "rexgpu-xenos.so";
    void* handle = ::dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    for (const char* symbol : {"_ZN3rex4cvar21CachedValueGenerationEv", "_ZN3rex4cvar22InvalidateCachedValuesEv",
                               "_ZN3rex4cvar13SetFlagByNameESt17basic_string_viewIcSt11char_traitsIcEES4_"}) {
        SCOPED_TRACE(symbol);
        void* found = ::dlsym(handle, symbol);  // the plugin itself first, then what it links
        ASSERT_NE(found, nullptr);
        Dl_info info{};
        ASSERT_NE(::dladdr(found, &info), 0);
        EXPECT_EQ(std::filesystem::path(info.dli_fname).filename(), "rexruntime.so") << info.dli_fname;
    }
    ::dlclose(handle);
}

}  // namespace
