#include "program_capture.h"

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "support/file_lines.h"

namespace stagefire::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWindowWait = 20s;
// The renderer's thread may show its frames well behind the title's, the more so at the guest's swaps.
constexpr auto kPictureWait = 60s;
const std::map<std::string, std::string> kLongTitle = {{"STAGEFIRE_STAND_IN_RUN_MS", "300000"}};

}  // namespace

ProgramRun RunAndCapture(ProgramFolder& program, const std::vector<std::string>& arguments, const ModelPicture& model,
                         Shown& shown, const std::string& frame) {
    // The title's frames come as fast as the machine lets them (slowly on a loaded one under a
    // sanitizer): the player waits for the frame as long as the program runs, which the title's own
    // run length ends.
    std::atomic<bool> ended{false};
    std::thread player([&] {
        while (!shown.reached && !ended.load()) {
            shown.reached = WaitForFileLine(
                                program.journal_file(),
                                [&](const std::string& line) { return line == "standin.frame " + frame; }, 1s)
                                .has_value();
        }
        const auto deadline = std::chrono::steady_clock::now() + kPictureWait;
        while (shown.reached) {
            shown.captured = CaptureWindowByTitle("Stagefire", kWindowWait, shown.image, shown.error);
            if (!shown.captured) break;
            shown.difference = ComparePicture(model, shown.image.rgb, 3);
            if (shown.difference.differing == 0 || std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(500ms);
        }
        shown.closed = CloseWindowByTitle("Stagefire", kWindowWait, shown.error);
    });
    ProgramRun run = program.Run(arguments, kLongTitle);
    ended.store(true);
    player.join();
    return run;
}

}  // namespace stagefire::test
