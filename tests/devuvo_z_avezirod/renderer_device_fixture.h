#pragma once
// What the device tests share: the renderer's log lines as a test sees them, and a Device made on
// lavapipe with the validation layer on, whose every validation message arrives as an error line.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device.h"
#include "gfx/engine_factory.h"

namespace devuvo_z_avezirod::test {

struct LogLine {
    int level = 0;  // spdlog's numbers: 2 info, 3 warning, 4 error
    std::string text;
};

// Every line logged since the last Clear, in every category; installed once per process.
class RendererLog {
public:
    static RendererLog& Get();
    void Clear();
    std::vector<LogLine> Lines() const;
    // Lines of `level` equal to `text`.
    int Count(int level, const std::string& text) const;
    // Lines of `level` or worse that contain `part`.
    int CountContaining(int level, const std::string& part) const;
    std::string All() const;
    void Add(LogLine line);

private:
    mutable std::mutex mutex_;  // guards lines_: any thread logs
    std::vector<LogLine> lines_;
};

inline constexpr int kInfo = 2;
inline constexpr int kWarning = 3;
inline constexpr int kError = 4;

// Sets the keys' texts for a test and the defaults back at its end.
class ScopedKey {
public:
    ScopedKey(std::string name, const std::string& text);
    ~ScopedKey();

private:
    std::string name_;
    std::string old_;
};

// Each test makes its Devices through Make; the creation record gets the validation layer and `mask`.
class RendererDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A Device on lavapipe, Create's result in `created`.
    std::unique_ptr<Device> Make(const rex::ui::NativeWindowHandle* window = nullptr, bool half_float = false,
                                 std::uint32_t compile_threads = 0);
    // No error line (validation messages among them) since the test began.
    void ExpectCleanLog() const;

    gfx::CapabilityMask mask_;
    gfx::EngineVkCreateInfo seen_;  // the record as the last Make handed it to the layer
    bool created = false;
};

// Holds the GPU at the point the context has recorded so far, until Release.
class GpuHold {
public:
    explicit GpuHold(Device& device);
    ~GpuHold();
    void Release();

private:
    Device& device_;
    VkEvent event_ = VK_NULL_HANDLE;
};

}  // namespace devuvo_z_avezirod::test
