#pragma once
// An Upscaler on the test device with the test runtime of the FidelityFX API beside a scratch
// "executable folder", a stepped clock, and the scenes its tests draw.
#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_fidelityfx/fake_fidelityfx.h"
#include "fsr.h"
#include "gpu_image_test.h"
#include "runtime/filesystem.h"
#include "support/temp_folder.h"
#include "upscaler.h"

namespace postprocess_test {

using devuvo_z_avezirod::Fsr;
using devuvo_z_avezirod::Upscaler;

inline std::filesystem::path NewFolder(const char* what) {
    static std::atomic<int> serial{0};
    std::filesystem::path folder = stagefire::test::ProcessTempFolder() / (std::string(what) + "-" +
                                                                            std::to_string(serial++));
    std::filesystem::create_directories(folder);
    return folder;
}

class UpscalerTest : public GpuImageTest {
protected:
    void SetUp() override {
        GpuImageTest::SetUp();
        if (HasFatalFailure()) return;
        // Held by the test too, so the binding's load finds the same copy and its state.
        fake_ = ::dlopen(FAKE_FFX_FULL, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(fake_, nullptr) << ::dlerror();
        fake_state_ = reinterpret_cast<FakeFfxStateFunction>(::dlsym(fake_, "fake_ffx_state"))();
        fake_state_->Reset();
        devuvo_z_avezirod::fsr_testing::ResetMessageCount();
        devuvo_z_avezirod::fsr_testing::SetClock([this] { return now_ns_; });
        UseRuntime(FAKE_FFX_FULL);
        upscaler_ = std::make_unique<Upscaler>();
    }
    void TearDown() override {
        upscaler_.reset();
        rex::filesystem::testing::SetExecutableFolder({});
        devuvo_z_avezirod::fsr_testing::SetClock({});
        GpuImageTest::TearDown();
        if (fake_) ::dlclose(fake_);
    }

    // A fresh executable folder holding a link named as the runtime to `library`, or nothing.
    void UseRuntime(const char* library) {
        const std::filesystem::path folder = NewFolder("executable");
        if (library) std::filesystem::create_symlink(library, folder / devuvo_z_avezirod::kFidelityFxLibrary);
        rex::filesystem::testing::SetExecutableFolder(folder);
    }

    bool InitializeFsr(std::uint32_t width, std::uint32_t height, std::uint32_t quality) {
        return upscaler_->Initialize(&device(), width, height, quality, Upscaler::kFsr);
    }

    // One frame's textures: the scene at the render size, its depth, and the output.
    struct Frame {
        gfx::Ref<gfx::Texture> color, depth, output;
    };
    Frame MakeFrame(gfx::TEXTURE_FORMAT color_format, gfx::TEXTURE_FORMAT output_format,
                    gfx::TEXTURE_FORMAT depth_format = gfx::TEX_FORMAT_D32_FLOAT, const Image* depth_image = nullptr) {
        Frame f;
        const std::uint32_t w = upscaler_->render_width, h = upscaler_->render_height;
        f.color = UploadImage(d(), Image(w, h, {0.2f, 0.4f, 0.6f, 1.0f}), color_format);
        f.depth = UploadImage(d(), depth_image ? *depth_image : Image(w, h, {0.5f, 0, 0, 1}), depth_format);
        f.output = device().CreateTexture({.Name = "test output", .Width = upscaler_->output_width,
                                           .Height = upscaler_->output_height, .Format = output_format,
                                           .BindFlags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET,
                                           .Usage = gfx::USAGE_DEFAULT});
        return f;
    }
    bool Apply(const Frame& f, const float* view_projection, float near_depth = 0.0f, float far_depth = 1.0f,
               const Upscaler::ObjectMotion& motion = {}, const double* vote = nullptr) {
        return upscaler_->Apply(&context(), f.color.get(), f.depth.get(),
                                f.depth->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE), f.output.get(),
                                view_projection, near_depth, far_depth, motion, vote);
    }

    std::vector<std::string> LinesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : CoreLines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    // The device's end passes the validation layer: nothing of the runtime outlived it. The counter's
    // messenger goes before the instance; the layer's own messenger still reports the end to the log.
    void ExpectCleanDeviceEnd() {
        EXPECT_NO_VALIDATION_ERRORS(d().validation);
        d().validation.Detach();
        d().context.reset();
        d().device.reset();
        EXPECT_EQ(gfx::test::MessageLog::Get().Count(gfx::DEBUG_MESSAGE_SEVERITY_ERROR), 0)
            << gfx::test::MessageLog::Get().All();
    }

    static constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    void* fake_ = nullptr;
    FakeFfxState* fake_state_ = nullptr;
    std::int64_t now_ns_ = 1'000'000'000;
    std::unique_ptr<Upscaler> upscaler_;
};

}  // namespace postprocess_test
