// The launcher's preparation run of the built program, then its staleness check of the stamp that run
// wrote: both sides agree on the stamp, the identities and the progress file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "launcher/setup/pipeline_preparation.h"
#include "launcher/setup/pipelines.h"
#include "support/program_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;

TEST(PipelinesRoundTrip, PreparedByTheProgramThenCurrentUntilItChanges) {
    stagefire::test::ProgramFolder program;
    PipelinePreparation preparation;
    preparation.Start(program.path(), {"--devuvo_z_avezirod=true"});
    // Generous, since the built program does real work here. If the time runs out the state is
    // still Running and the assertion below stops the test.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (preparation.Progress().state == PipelinePreparationState::Running &&
           std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const PipelineProgress end = preparation.Progress();
    ASSERT_EQ(end.state, PipelinePreparationState::Compiled) << end.message;

    // Has to come before the checks, which take the gathered identities as the devices of this
    // machine.
    GatherVulkanDeviceIdentities();
    const fs::path cache = PipelineCacheFolder(program.path());
    const PipelineStampCheck fresh = CheckPipelineStamp(program.path(), cache, VulkanDeviceIdentities());
    EXPECT_FALSE(fresh.needed) << fresh.reason;
    EXPECT_EQ(fresh.reason, "");
    std::ifstream stamp(cache / "51A70C3E.prepared");
    std::string line;
    std::string driver;
    while (std::getline(stamp, line)) {
        // "driver " is 7 characters long, so the rest of the line is the identity. Without such a
        // line the text stays empty and is not found among the gathered ones.
        if (line.starts_with("driver ")) driver = line.substr(7);
    }
    const std::vector<std::string>& identities = VulkanDeviceIdentities();
    EXPECT_NE(std::find(identities.begin(), identities.end(), driver), identities.end()) << driver;

    const fs::path executable = program.path() / "StagefireRecomp";
    // Neither size nor contents change, so the time alone has to make the stamp stale. Three whole
    // seconds remain visible on file systems that store times coarsely.
    fs::last_write_time(executable, fs::last_write_time(executable) + std::chrono::seconds(3));
    const PipelineStampCheck changed = CheckPipelineStamp(program.path(), cache, VulkanDeviceIdentities());
    EXPECT_TRUE(changed.needed);
    // The same stamp passed above, so the reason can come from nothing but the new time.
    EXPECT_EQ(changed.reason, "pipelines: StagefireRecomp changed since the last preparation");
}

}  // namespace
