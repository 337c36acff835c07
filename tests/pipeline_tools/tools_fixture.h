#pragma once
// What the tool-mode tests share: a program folder and a cache root of the test's own, the keys the
// modes read, the title's profile, every progress line written, and the files the modes leave.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pipeline_files_fixtures.h"
#include "profile.h"
#include "renderer_device_fixture.h"
#include "runtime/filesystem.h"
#include "tools.h"

namespace devuvo_z_avezirod::tools_test {

namespace fs = std::filesystem;
using test::kError;
using test::kInfo;
using test::kWarning;
using test::RendererLog;
using test::ScopedKey;

inline constexpr std::uint32_t kTitle = 0x51A70C3E;

// On `Base`: a plain test, or the renderer's device test with the validation layer on every device made.
template <typename Base>
class ToolFixture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        root_ = pipeline_files_test::FreshFolder();
        program_ = root_ / "program";
        cache_root_ = root_ / "cache";
        fs::create_directories(program_);
        fs::create_directories(cache_folder());
        rex::filesystem::testing::SetExecutableFolder(program_);
        tools_testing::SetProgressRecorder([this](const std::string& line) { Record(line); });
        RendererLog::Get().Clear();
        profile_.title_id = kTitle;
        profile_.shader_files = kShaderFiles;
        profile_.shader_file_count = 1;
    }
    void TearDown() override {
        tools_testing::SetProgressRecorder({});
        tools_testing::SetHardwareThreads(std::nullopt);
        tools_testing::SetTranslatorFactory({});
        rex::filesystem::testing::SetExecutableFolder({});
        Base::TearDown();
    }
    fs::path cache_folder() const { return cache_root_ / "devuvo_z_avezirod"; }
    fs::path base(const char* suffix) const { return cache_folder() / (std::string("51A70C3E") + suffix); }
    fs::path progress() const { return root_ / "51A70C3E.prepare_progress"; }
    // The keys under which the prepare mode has something to do, and the progress file it writes.
    std::vector<std::unique_ptr<ScopedKey>> PrepareKeys() {
        std::vector<std::unique_ptr<ScopedKey>> keys;
        keys.push_back(std::make_unique<ScopedKey>("devuvo_z_avezirod", "true"));
        keys.push_back(std::make_unique<ScopedKey>("devuvo_z_avezirod_prepare_pipelines", progress().string()));
        return keys;
    }

    void Record(const std::string& line) {
        lines_.push_back(line);
        times_.push_back(std::chrono::steady_clock::now());
    }
    void ClearLines() {
        lines_.clear();
        times_.clear();
    }
    // "compiling" lines after the first come at least 100 ms after the one before them.
    ::testing::AssertionResult CompilingLinesApart() const {
        std::optional<std::chrono::steady_clock::time_point> previous;
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].rfind("compiling ", 0) != 0) continue;
            if (previous && times_[i] - *previous < std::chrono::milliseconds(100)) {
                return ::testing::AssertionFailure()
                       << "line " << i << " \"" << lines_[i] << "\" came "
                       << std::chrono::duration<double, std::milli>(times_[i] - *previous).count()
                       << " ms after the compiling line before it";
            }
            previous = times_[i];
        }
        return ::testing::AssertionSuccess();
    }

    static constexpr const char* kShaderFiles[] = {"shaders.bin"};
    fs::path root_, program_, cache_root_;
    Profile profile_;
    std::vector<std::string> lines_;
    std::vector<std::chrono::steady_clock::time_point> times_;  // when each of `lines_` was written
};

using ToolModes = ToolFixture<::testing::Test>;

}  // namespace devuvo_z_avezirod::tools_test
