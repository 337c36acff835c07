// The renderer's statics over a whole program run: a child that holds GPU objects in them ends, and its
// statics must go without a graphics error, a sanitizer report or a crash: in their order with the
// Device last, by the renderer's teardown while guest memory stands (a draw path drawing, its workers
// translating) or by the exit handler, which leaves a draw path alone once guest memory may be gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "storage.h"
#include "support/run_command.h"
#include "support/temp_folder.h"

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

// A draw path that stored what its draws met after its last frame end, torn down by the renderer's
// teardown or, with guest memory gone, left alone by the exit handler: either way the storage holds the
// child's one vertex and 48 pixel shaders afterwards, and the driver's pipeline cache is saved.
TEST(RendererStatics, WhatTheDrawPathQueuedAfterItsLastFrameEndIsWrittenAtTheEnd) {
    for (const char* mode : {"teardown", "memory_gone"}) {
        SCOPED_TRACE(mode);
        const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / (std::string("stored-") + mode);
        const stagefire::test::CommandResult run = stagefire::test::RunCommand(
            std::string(RENDERER_STATICS_CHILD) + " " + mode + " '" + folder.string() + "' 2>&1");
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(run.output.find("graphics error"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("wrong state"), std::string::npos) << run.output;
        const std::filesystem::path base = folder / "devuvo_z_avezirod" / "51A70C3E";
        std::vector<devuvo_z_avezirod::StoredShader> shaders;
        std::vector<devuvo_z_avezirod::StoredTranslation> translations;
        std::vector<devuvo_z_avezirod::PipelineKey> pipelines;
        ASSERT_TRUE(devuvo_z_avezirod::ReadPipelineStorage(base.string() + ".pipelines", shaders, translations,
                                                           pipelines))
            << run.output;
        EXPECT_EQ(shaders.size(), 49u) << run.output;
        EXPECT_FALSE(translations.empty()) << run.output;
        std::error_code error;
        EXPECT_GT(std::filesystem::file_size(base.string() + ".vkcache", error), 0u) << run.output;
        EXPECT_FALSE(error) << run.output;
    }
}

// The renderer's thread held inside a command past the grace period, at the renderer's teardown and at
// the exit: the process ends at once, with an exit code that is not success and the line that says why.
TEST(RendererStatics, ARenderThreadThatDoesNotEndEndsTheProcessWithAFailure) {
    const struct {
        const char* mode;
        const char* line;
    } cases[] = {
        {"held", "[devuvo_z_avezirod] the renderer's thread did not end within 10 s of the title's end: the process "
                 "ends without the rest of its teardown"},
        {"held_at_exit", "[devuvo_z_avezirod] the renderer's thread did not end within 1000 ms of the process's exit: "
                         "the process ends without the rest of its teardown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const stagefire::test::CommandResult run =
            stagefire::test::RunCommand(std::string(RENDERER_STATICS_CHILD) + " " + c.mode + " 2>&1");
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_NE(run.output.find(c.line), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("wrong state"), std::string::npos) << run.output;
    }
}
