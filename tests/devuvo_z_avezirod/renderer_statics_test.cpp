// The renderer's statics over a whole program run: a child that holds GPU objects in them returns from
// main, and its statics must go without a graphics error, a sanitizer report or a crash, which is what
// destroying the Device before the objects made on it gives.
#include <gtest/gtest.h>

#include "support/run_command.h"

TEST(RendererStatics, AProgramThatHoldsGpuObjectsInThemEndsCleanly) {
    const stagefire::test::CommandResult run = stagefire::test::RunCommand(RENDERER_STATICS_CHILD " 2>&1");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output.find("graphics error"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("wrong state"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
}
