// The aspect factor from the output size, with the renderer off and with the recording renderer's
// widening in its place.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "devuvo_z_avezirod/src/profile.h"
#include "runtime/cvar.h"
#include "src/widescreen.h"
#include "startup_fixture.h"
#include "tests/devuvo_z_avezirod/fake_consumers.h"

namespace {

// Compared as a whole line, so the ratio must be printed with four decimals.
constexpr const char* kTallerWarning =
    "[ultrawide] DevuvoZAvezirod fills an output taller than 16:9 (0.9000); the game's hooks only widen views, so "
    "the image is stretched vertically (devuvo_z_avezirod_fill_screen = false keeps 16:9 with bars)";

// Adds one for each line equal to the text; a line that merely contains it does not count.
int Count(const std::vector<std::string>& texts, const std::string& text) {
    int count = 0;
    for (const std::string& line : texts) count += line == text;
    return count;
}

TEST(OutputSize, GivesTheFactorAndLogsEachChange) {
    struct Step {
        const char* what;
        bool renderer;
        double widening;
        bool ultrawide;
        std::uint32_t width, height;
        double factor;
        std::optional<std::string> line;  // the output line of a change
    };
    // The order matters, because a line is expected when the factor differs from the step before,
    // not when the size does. 3840x1600 with the key off follows a factor of 1.0 and logs nothing;
    // with the key on it gives 2.4 / 1.7778 = 1.35 and logs. 1280x1024 would give about 0.70 and
    // is held at 1.0. With the renderer on, its widening is the factor, whatever the size and the
    // key say.
    const Step kSteps[] = {
        {"2560 x 1080", false, 1.0, true, 2560, 1080, 1.3333, "[ultrawide] output 2560x1080: aspect factor 1.3333"},
        {"the same size again", false, 1.0, true, 2560, 1080, 1.3333, std::nullopt},
        {"16:9", false, 1.0, true, 1920, 1080, 1.0, "[ultrawide] output 1920x1080: aspect factor 1.0000"},
        {"wider but the key off", false, 1.0, false, 3840, 1600, 1.0, std::nullopt},
        {"narrower than 16:9", false, 1.0, true, 1280, 1024, 1.0, std::nullopt},
        {"a window wider again", false, 1.0, true, 3840, 1600, 1.35, "[ultrawide] output 3840x1600: aspect factor 1.3500"},
        {"hidden", false, 1.0, true, 0, 0, 1.0, "[ultrawide] output 0x0: aspect factor 1.0000"},
        {"the renderer widening", true, 1.25, false, 1280, 720, 1.25, "[ultrawide] output 1280x720: aspect factor 1.2500"},
        {"the renderer without widening", true, 1.0, true, 2560, 1080, 1.0, "[ultrawide] output 2560x1080: aspect factor 1.0000"},
    };
    const stagefire::test::CoreLog log;
    for (const Step& step : kSteps) {
        SCOPED_TRACE(step.what);
        fakes::Start(devuvo_z_avezirod::Profile{}, false, false, step.renderer);
        fakes::script.camera_widening = step.widening;
        ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_ultrawide", step.ultrawide ? "true" : "false"));
        // The log keeps growing over the steps, so the count taken here separates this step's
        // lines from earlier ones.
        const std::size_t before = log.Texts(spdlog::level::info).size();
        stagefire::SetOutputSize(step.width, step.height);
        // The table rounds to four decimals, and 4/3 differs from 1.3333 by about 0.00003, just
        // inside this tolerance.
        EXPECT_NEAR(stagefire::AspectFactor.load(), step.factor, 5e-5);
        std::vector<std::string> texts = log.Texts(spdlog::level::info);
        texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(before));
        // Starting the renderer and setting the key may log as well; what counts is the lines with
        // this prefix.
        std::erase_if(texts, [](const std::string& text) { return !text.starts_with("[ultrawide]"); });
        EXPECT_EQ(texts, step.line ? std::vector<std::string>{*step.line} : std::vector<std::string>{});
    }
}

// At 2560x1080 the hooks alone would use 1.3333. The renderer's 0.9 must win over that without
// becoming the factor, since a value below 1 would narrow the views, so 1.0 is expected exactly.
// The two key values share one warning.
TEST(OutputSize, ARendererFillingATallerOutputWarnsOnceAndWidensNothing) {
    const stagefire::test::CoreLog log;
    fakes::Start(devuvo_z_avezirod::Profile{}, false, false, true);
    fakes::script.camera_widening = 0.9;
    for (const char* ultrawide : {"true", "false"}) {
        ASSERT_TRUE(rex::cvar::SetFlagByName("stagefire_ultrawide", ultrawide));
        stagefire::SetOutputSize(2560, 1080);
        EXPECT_EQ(stagefire::AspectFactor.load(), 1.0) << ultrawide;
    }
    EXPECT_EQ(Count(log.Texts(spdlog::level::warn), kTallerWarning), 1);
}

}  // namespace
