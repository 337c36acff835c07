/*
 * Records what the renderer logs and makes Devices with validation switched on, so that an
 * unexpected error line fails the test. SetUp empties the log and installs a hook that edits the
 * creation record; Make then creates the Device through that record, and TearDown checks the log
 * before it removes the hooks. The log is shared by the whole process, so a test that provokes
 * errors has to clear them before it ends. GpuHold stalls the GPU on an event that the host sets
 * later.
 */
#include "renderer_device_fixture.h"

#include <dlfcn.h>

#include <spdlog/sinks/base_sink.h>

#include "gfx_test_device.h"
#include "runtime/cvar.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod::test {
namespace {

class RecordingSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    // The payload is a view without a terminating zero, valid only during this call, so the text
    // is built from pointer and size as a copy.
    void sink_it_(const spdlog::details::log_msg& message) override {
        const std::string text(message.payload.data(), message.payload.size());
        RendererLog::Get().Add({static_cast<int>(message.level), text});
    }
    void flush_() override {}
};

// The loader unloads the driver and the layer with their instance; kept loaded, the leak checker
// can name the allocations they keep until exit.
void KeepVulkanLibrariesLoaded() {
    for (const char* name : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) {
        dlopen(name, RTLD_NOW | RTLD_NODELETE);
    }
}

}  // namespace

RendererLog& RendererLog::Get() {
    // The initializer runs once, and other threads that call first wait for it, so the sink is
    // added once and no line is recorded twice.
    static RendererLog* log = [] {
        auto* made = new RendererLog;  // lives to the end: threads may log during exit
        rex::InitLoggingEarly();
        rex::AddSink(std::make_shared<RecordingSink>());
        return made;
    }();
    return *log;
}

void RendererLog::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void RendererLog::Add(LogLine line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

std::vector<LogLine> RendererLog::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

int RendererLog::Count(int level, const std::string& text) const {
    int n = 0;
    for (const LogLine& line : Lines()) n += line.level == level && line.text == text;
    return n;
}

int RendererLog::CountContaining(int level, const std::string& part) const {
    int n = 0;
    // An empty `part` is found at position 0 of any text, so CountContaining(kError, "") counts
    // every line of level 4 or above.
    for (const LogLine& line : Lines()) n += line.level >= level && line.text.find(part) != std::string::npos;
    return n;
}

std::string RendererLog::All() const {
    std::string all;
    for (const LogLine& line : Lines()) all += std::to_string(line.level) + " " + line.text + "\n";
    return all;
}

ScopedKey::ScopedKey(std::string name, const std::string& text) : name_(std::move(name)) {
    // Read before the change, so that nested keys of one name unwind in reverse order.
    old_ = rex::cvar::GetFlagByName(name_);
    EXPECT_TRUE(rex::cvar::SetFlagByName(name_, text)) << name_;
}

ScopedKey::~ScopedKey() { rex::cvar::SetFlagByName(name_, old_); }

void RendererDeviceTest::SetUp() {
    KeepVulkanLibrariesLoaded();
    RendererLog::Get().Clear();
    device_testing::SetCreateInfoHook([this](gfx::EngineVkCreateInfo& info) {
        info.EnableValidation = true;
        info.Mask = mask_;
        seen_ = info;
        seen_.pDeviceExtensionFeatures = nullptr;  // points into Create's frame
    });
}

void RendererDeviceTest::TearDown() {
    ExpectCleanLog();
    device_testing::SetCreateInfoHook(nullptr);
    device_testing::SetDeviceMadeHook(nullptr);
    device_testing::SetProbeLoader(nullptr);
}

std::unique_ptr<Device> RendererDeviceTest::Make(const rex::ui::NativeWindowHandle* window, bool half_float,
                                                 std::uint32_t compile_threads) {
    auto device = std::make_unique<Device>();
    // The Device is returned even when Create fails, so a test can look at what a failed creation
    // leaves behind.
    created = device->Create(window, half_float, compile_threads);
    return device;
}

void RendererDeviceTest::ExpectCleanLog() const {
    EXPECT_EQ(RendererLog::Get().CountContaining(kError, ""), 0) << RendererLog::Get().All();
}

GpuHold::GpuHold(Device& device) : device_(device) {
    gfx::RenderDevice& dev = *device_.render_device;
    VkEventCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_EVENT_CREATE_INFO;
    dev.vk().vkCreateEvent(dev.GetVkDevice(), &info, nullptr, &event_);
    gfx::test::TestDevice held;
    held.device = device_.render_device;
    held.context = device_.context;
    gfx::test::HoldTheGpu(held, event_);
}

void GpuHold::Release() {
    gfx::RenderDevice& dev = *device_.render_device;
    if (event_) dev.vk().vkSetEvent(dev.GetVkDevice(), event_);
}

GpuHold::~GpuHold() {
    // The event has to be set first: WaitForIdle would not return while the GPU still waits on it.
    // It is destroyed only after the GPU is idle and no longer uses it.
    Release();
    gfx::RenderDevice& dev = *device_.render_device;
    device_.context->WaitForIdle();
    dev.vk().vkDestroyEvent(dev.GetVkDevice(), event_, nullptr);
}

}  // namespace devuvo_z_avezirod::test
