#pragma once
// The player of the renderer's program tests: runs the program with the stand-in title for a long
// while, looks at its window once the title reached a frame until it shows the scene's model, then
// closes it.
#include <string>
#include <vector>

#include "support/program_fixture.h"
#include "support/standin_picture.h"
#include "x11_window_tool.h"

namespace stagefire::test {

struct Shown {
    bool reached = false;  // the title journaled the frame
    bool captured = false;
    bool closed = false;
    WindowImage image;
    PictureDifference difference;
    std::string error;
};

// Runs the program with `arguments`. Once the title reached `frame` (journaled: 1, then every 600th)
// the player looks at the window until it shows the model (or long enough that it never will), then
// closes it.
ProgramRun RunAndCapture(ProgramFolder& program, const std::vector<std::string>& arguments, const ModelPicture& model,
                         Shown& shown, const std::string& frame = "600");

}  // namespace stagefire::test
