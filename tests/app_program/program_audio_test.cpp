// The program's sound, as the player hears it: the stand-in title registers its audio callback with
// the kernel, the runtime's audio worker calls it for every frame SDL's device takes and plays what it
// submits. SDL's "disk" driver stands for the device: it writes what it plays (stereo 32-bit floats
// at 48 kHz) to a file, which must hold the title's tone. The audio-thread option decides whether
// FMOD's update runs on the title's thread or on the worker after each callback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "support/played_sound.h"
#include "support/program_fixture.h"

namespace stagefire::test {
namespace {

constexpr int kRate = 48000;
constexpr double kToneFrequency = 440.0;             // the stand-in's tone, in its centre channel
constexpr double kToneAmplitude = 0.5 * 0.70710678;  // the centre reaches each side at -3 dB
constexpr int kToneSamples = kRate;                   // one second

// The magnitude of `frequency` in `samples` (a single bin of a DFT), as the amplitude of a sine.
double AmplitudeAt(const std::vector<double>& samples, double frequency) {
    double re = 0, im = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(n) / kRate;
        re += samples[n] * std::cos(phase);
        im -= samples[n] * std::sin(phase);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(samples.size());
}

struct Heard {
    std::size_t sounding = 0;    // stereo samples not silent
    double frequency = 0;        // from the zero crossings of the tone's first half second
    double left = 0, right = 0;  // the tone's amplitude on each side
    double off_tone = 0;         // the amplitude 100 Hz beside it
};

// The samples that are not silent, in order: the device plays silence where the worker fell behind
// (a loaded machine), before the title's client and after its tone, and the tone is what remains.
Heard Listen(const std::vector<float>& played) {
    std::vector<float> stereo;
    for (std::size_t i = 0; i + 1 < played.size(); i += 2) {
        if (played[i] == 0 && played[i + 1] == 0) continue;
        stereo.push_back(played[i]);
        stereo.push_back(played[i + 1]);
    }
    Heard heard;
    heard.sounding = stereo.size() / 2;
    const std::size_t half = kRate / 2;
    if (heard.sounding < half) return heard;
    std::vector<double> left, right;
    int crossings = 0;
    for (std::size_t i = 0; i < half; ++i) {
        left.push_back(stereo[2 * i]);
        right.push_back(stereo[2 * i + 1]);
        if (i > 0 && (stereo[2 * i] >= 0) != (stereo[2 * i - 2] >= 0)) ++crossings;
    }
    heard.frequency = crossings / 2.0 / 0.5;
    heard.left = AmplitudeAt(left, kToneFrequency);
    heard.right = AmplitudeAt(right, kToneFrequency);
    heard.off_tone = AmplitudeAt(left, kToneFrequency + 100);
    return heard;
}

TEST(ProgramAudio, TheDeviceTakesTheTitlesToneAndTheOptionMovesFmodsUpdate) {
    struct Case {
        const char* option;
        // Where FMOD's update runs, in order: the title's thread, then (with the option) the worker.
        std::vector<std::string> update_threads;
    };
    const Case kCases[] = {
        {"false", {"GuestMain"}},
        {"true", {"GuestMain", "AudioWorker"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string("stagefire_fmod_on_audio_thread=") + c.option);
        ProgramFolder program;
        program.WriteGameFiles();
        const std::filesystem::path sound = program.path() / "sound.raw";
        const ProgramRun run = program.Run({std::string("--stagefire_fmod_on_audio_thread=") + c.option},
                                           {{"STAGEFIRE_STAND_IN_RUN_MS", "4000"},
                                            {"SDL_AUDIODRIVER", "disk"},
                                            {"SDL_DISKAUDIOFILE", sound.string()}});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        EXPECT_TRUE(run.Journaled("audio.create device disk")) << run.output;
        EXPECT_TRUE(run.Journaled("standin.sound register 00000000")) << run.output;
        EXPECT_TRUE(run.Journaled("standin.exit elapsed"));
        EXPECT_FALSE(run.Logged("is not implemented")) << run.output;

        // The callback runs on the worker only; the update where the option says.
        std::vector<std::string> callback_threads, update_threads;
        for (const std::string& line : run.journal) {
            if (line.starts_with("standin.audio_callback ")) callback_threads.push_back(line.substr(23));
            if (line.starts_with("standin.fmod_update ")) update_threads.push_back(line.substr(20));
        }
        EXPECT_EQ(callback_threads, std::vector<std::string>{"AudioWorker"});
        EXPECT_EQ(update_threads, c.update_threads);
        // The client was registered before the first callback and unregistered as the title ended.
        EXPECT_LT(run.JournalIndex("audio.register 82877408 "), run.JournalIndex("standin.audio_callback "));
        EXPECT_LT(run.JournalIndex("standin.audio_callback "), run.JournalIndex("audio.unregister 41550000"));
        EXPECT_LT(run.JournalIndex("audio.unregister 41550000"), run.JournalIndex("standin.exit"));

        const Heard heard = Listen(ReadPlayedSound(sound));
        // The tone's second, its first sample (a sine's 0) silent; then the title submits silence.
        EXPECT_EQ(heard.sounding, static_cast<std::size_t>(kToneSamples - 1));
        EXPECT_NEAR(heard.frequency, kToneFrequency, 4.0);
        EXPECT_NEAR(heard.left, kToneAmplitude, 0.01);
        EXPECT_NEAR(heard.right, kToneAmplitude, 0.01);
        EXPECT_LT(heard.off_tone, 0.01);
    }
}

// No device to open: one line says so, and the title runs its time silent.
TEST(ProgramAudio, WithoutADeviceTheTitleRunsSilent) {
    ProgramFolder program;
    program.WriteGameFiles();
    const ProgramRun run = program.Run({}, {{"STAGEFIRE_STAND_IN_RUN_MS", "500"}, {"SDL_AUDIODRIVER", "none"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.Journaled("audio.create no device"));
    EXPECT_EQ(TextsAfter(run.output, "[audio] no sound device").size(), 1u) << run.output;
    EXPECT_TRUE(run.Journaled("standin.sound register 00000000"));
    EXPECT_FALSE(run.Journaled("standin.audio_callback"));
    EXPECT_TRUE(run.Journaled("standin.exit elapsed"));
}

}  // namespace
}  // namespace stagefire::test
