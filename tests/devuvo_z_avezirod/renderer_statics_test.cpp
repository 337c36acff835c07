// The renderer's statics over a whole program run: a child that holds GPU objects in them ends, and its
// statics must go without a graphics error, a sanitizer report or a crash: in their order with the
// Device last, by the renderer's teardown while guest memory stands (a draw path drawing, its workers
// translating) or by the exit handler, which leaves a draw path alone once guest memory may be gone.
#include <gtest/gtest.h>

#include <string>

#include "support/run_command.h"

TEST(RendererStatics, AProgramThatHoldsGpuObjectsInThemEndsCleanly) {
    for (const char* mode : {"exit", "teardown", "memory_gone"}) {
        SCOPED_TRACE(mode);
        const stagefire::test::CommandResult run =
            stagefire::test::RunCommand(std::string(RENDERER_STATICS_CHILD) + " " + mode + " 2>&1");
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output.find("graphics error"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("wrong state"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
    }
}
