// The program started as a player would, with game files in place and the trace keys on its command
// line: the log holds the start line, the summaries at the interval, the automatically dumped frame
// call by call, and the frame the trace key dumps in the window.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/program_fixture.h"
#include "app_program/x11_window_tool.h"
#include "support/file_lines.h"

namespace stagefire::test {
namespace {

using namespace std::chrono_literals;

// The texts after "[devuvo_z_avezirod] " in the output, in order.
std::vector<std::string> TraceTexts(const std::string& output) { return TextsAfter(output, "[devuvo_z_avezirod] "); }

bool Has(const std::vector<std::string>& texts, const std::string& prefix) { return AnyStartsWith(texts, prefix); }

TEST(TraceProgram, LogsSummariesAndTheDumpedFrameOfTheStandInsFrames) {
    ProgramFolder program;
    program.WriteGameFiles();
    // The stand-in draws a frame every 10 ms while it runs; a loaded machine under a sanitizer has taken
    // over 30 ms a frame, so its run leaves room for ten times that before frame 10.
    const ProgramRun run = program.Run({"--devuvo_z_avezirod_trace=true", "--devuvo_z_avezirod_trace_interval=5",
                                        "--devuvo_z_avezirod_trace_dump_at=3"},
                                       {{"STAGEFIRE_STAND_IN_RUN_MS", "3000"}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> texts = TraceTexts(run.output);
    EXPECT_TRUE(Has(texts, "trace on: summary every 5 frames, F9 (bind_devuvo_z_avezirod_trace) dumps 1 frame(s), "
                           "automatic dump at frame 3"))
        << run.output;
    EXPECT_TRUE(run.Journaled("ui.bind.register bind_devuvo_z_avezirod_trace"));
    const std::regex start(R"(trace: dumping frames 3\.\.3 \(device 0x[0-9a-f]+, render thread \d+\))");
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return std::regex_match(t, start); }))
        << run.output;
    // Frame 3 begins with the segment kicked after frame 2's Present and ends with its own Present.
    const auto first = std::find_if(texts.begin(), texts.end(), [](const std::string& t) { return t.starts_with("#0 "); });
    ASSERT_NE(first, texts.end()) << run.output;
    EXPECT_TRUE(first->starts_with("#0 KickSegment  -> 0x20 from ")) << *first;
    const auto end = std::find(first, texts.end(), "trace: end of dumped frame 3 (39 calls)");
    ASSERT_NE(end, texts.end()) << run.output;
    EXPECT_EQ(end - first, 39);
    EXPECT_TRUE((end - 1)->starts_with("#38 Present params=0x")) << *(end - 1);
    EXPECT_TRUE((end - 2)->starts_with("#37   Swap ")) << *(end - 2);
    // Summaries at frames 5 and 10, and at the dumped frame.
    for (const char* frame : {"3", "5", "10"}) {
        EXPECT_TRUE(Has(texts, std::string("trace frame ") + frame + " (engine+internal(i)+other threads(t)): "
                                                                     "DrawIndexedVertices=2 DrawVertices=6"))
            << frame;
    }
    EXPECT_FALSE(Has(texts, "trace frame 4 "));
}

TEST(TraceProgram, TraceKeyInTheWindowDumpsTheNextFrame) {
    ProgramFolder program;
    program.WriteGameFiles();
    bool pressed = false;
    bool closed = false;
    std::string error;
    std::thread player([&] {
        const bool running = WaitForFileLine(
                                 program.journal_file(),
                                 [](const std::string& line) { return line.starts_with("standin.entry"); }, 20s)
                                 .has_value();
        pressed = running && PressKeyByTitle("Stagefire", "F9", 20s, error);
        // The next frames come within a few tens of milliseconds; then the player closes the window.
        if (pressed) std::this_thread::sleep_for(500ms);
        closed = CloseWindowByTitle("Stagefire", 20s, error);
    });
    const ProgramRun run = program.Run({"--devuvo_z_avezirod_trace=true", "--devuvo_z_avezirod_trace_interval=0"},
                                       {{"STAGEFIRE_STAND_IN_RUN_MS", "20000"}});
    player.join();
    ASSERT_TRUE(pressed) << error;
    EXPECT_TRUE(closed) << error;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.Journaled("ui.bind.fire bind_devuvo_z_avezirod_trace")) << run.output;
    const std::vector<std::string> texts = TraceTexts(run.output);
    const std::regex start(R"(trace: dumping frames (\d+)\.\.\1 \(device 0x[0-9a-f]+, render thread \d+\))");
    std::smatch match;
    const auto started = std::find_if(texts.begin(), texts.end(),
                                      [&](const std::string& t) { return std::regex_match(t, match, start); });
    ASSERT_NE(started, texts.end()) << run.output;
    const std::string frame = match[1];
    EXPECT_NE(std::find(started, texts.end(), "trace: end of dumped frame " + frame + " (39 calls)"), texts.end())
        << run.output;
}

}  // namespace
}  // namespace stagefire::test
