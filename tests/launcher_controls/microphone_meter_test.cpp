// The microphone's level meter in the App on a real window, recording through SDL's disk driver from
// a generated 48 kHz S16LE stereo file (left a full-scale square, right silence), on a made-up clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "launcher/controls/microphones.h"
#include "tests/launcher_controls/controls_fixture.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;

class MicrophoneMeterTest : public testing::Test {
protected:
    void SetUp() override {
        const fs::path folder = stagefire::test::ProcessTempFolder() / ("meter" + std::to_string(++folders_));
        fs::create_directories(folder);
        test::UseDiskRecording(folder);
        std::string error;
        ASSERT_TRUE(harness_.Open(640, 480, error)) << error;
        test::StartTestApp(harness_, folder, now_);
        harness_.DrawTestPage([this] { harness_.app().controls.UpdateMicrophoneMeter(harness_.app()); });
    }
    App& app() { return harness_.app(); }
    MicrophoneMeter& meter() { return app().controls.meter; }
    // Frames on a still clock until the level has seen the recording's loudest samples. The disk
    // driver reads faster than real time, so each reading starts the recording again.
    float SettledLevel() {
        app().controls.StopMicrophoneMeter();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        float level = 0;
        int quiet_checks = 0;
        while (std::chrono::steady_clock::now() < deadline && quiet_checks < 5) {
            harness_.Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            quiet_checks = meter().level > 0 && meter().level == level ? quiet_checks + 1 : 0;
            level = meter().level;
        }
        return level;
    }

    PageHarness harness_;
    std::int64_t now_ = 10'000'000'000;
    static inline int folders_ = 0;
};

TEST_F(MicrophoneMeterTest, LevelFollowsTheChannelAndGainAndDecays) {
    struct Case {
        const char* name;
        int channel;
        int gain;
        float level;
    };
    const Case cases[] = {
        {"left at the default gain", 1, -12, 0.2512f},
        {"all channels of a mono device", 0, -12, 0.2512f},
        {"a channel beyond the device's follows the last", 3, -12, 0.2512f},
        {"+6 dB", 1, 6, 1.0f},
    };
    // The device by its name: the disk driver tells its format only so, as one channel (the file's
    // samples are read one after the other, left and right alike).
    harness_.Frame();
    const std::vector<RecordingDevice> devices = ListRecordingDevices();
    ASSERT_EQ(devices.size(), 1u);
    app().options().values.usb_microphone[0] = devices[0].name;
    harness_.Frame();
    ASSERT_TRUE(meter().stream_open);
    ASSERT_EQ(meter().channels, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app().options().values.usb_microphone_channel[0] = c.channel;
        app().options().values.usb_microphone_gain[0] = c.gain;
        EXPECT_NEAR(SettledLevel(), c.level, 2e-3f);
    }
    EXPECT_EQ(meter().updated_frame, ImGui::GetFrameCount());

    // Half a second later the level is at a quarter.
    app().options().values.usb_microphone[0] = "";
    harness_.Frame();
    EXPECT_FALSE(meter().stream_open) << "no microphone, no stream";
    meter().level = 0.8f;
    now_ += 500'000'000;
    harness_.Frame();
    EXPECT_NEAR(meter().level, 0.2f, 1e-5f);
}

TEST_F(MicrophoneMeterTest, AMissingDeviceIsTriedOnceASecondAndStoppingResets) {
    app().options().values.usb_microphone[0] = "no such microphone";
    harness_.Frame();
    EXPECT_FALSE(meter().stream_open);
    EXPECT_EQ(meter().retry_at_ns, now_ + 1'000'000'000);
    now_ += 999'000'000;
    app().options().values.usb_microphone[0] = "default";
    harness_.Frame();
    EXPECT_FALSE(meter().stream_open) << "not yet";
    now_ += 1'000'000;
    harness_.Frame();
    EXPECT_TRUE(meter().stream_open);
    EXPECT_EQ(meter().device, "default");

    app().controls.StopMicrophoneMeter();
    EXPECT_FALSE(meter().stream_open);
    EXPECT_EQ(meter().stream, nullptr);
    EXPECT_EQ(meter().device, "");
    EXPECT_EQ(meter().level, 0.0f);
}

}  // namespace
}  // namespace launcher
