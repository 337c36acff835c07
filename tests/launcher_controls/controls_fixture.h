#pragma once
// What the Controls page's window tests share. SDL's disk audio driver as the microphone of a test: its one recording device reads a generated
// 48 kHz S16LE stereo file whose left side is a full-scale square (100 Hz) and whose right side is
// silent. Set before SDL's audio starts.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/launcher_page_harness.h"

namespace launcher::test {

inline void UseDiskRecording(const std::filesystem::path& folder) {
    std::vector<std::int16_t> samples;
    for (int frame = 0; frame < 4 * 48000; ++frame) {
        samples.push_back((frame / 240) % 2 == 0 ? std::int16_t{32767} : std::int16_t{-32768});
        samples.push_back(0);
    }
    std::ofstream(folder / "recording.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", (folder / "recording.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (folder / "playback.raw").c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);
}

// An App with its options file in `folder`, microphone 1 the default device, no update check, a
// fixed wall clock and `now` as its steady clock.
inline App& StartTestApp(stagefire::test::PageHarness& harness, const std::filesystem::path& folder,
                         const std::int64_t& now) {
    // The game's files are in place, so the App opens on its pages rather than the set-up screen.
    std::filesystem::create_directories(folder / "assets");
    std::ofstream(folder / "assets" / "default.xex") << "XEX2";
    Options options;
    options.path = folder / "stagefire_options.toml";
    options.values.launcher_check_updates = false;
    options.values.usb_microphone[0] = "default";
    AppEnvironment environment;
    environment.built_in_release_url = "http://127.0.0.1:9/none";
    environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
    App& app = harness.StartApp(std::move(options), 1, std::move(environment));
    app.steady_clock_ns = [&now] { return now; };
    return app;
}

}  // namespace launcher::test
