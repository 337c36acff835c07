// The review sheets as a new user makes them: the gallery program run into a fresh folder writes
// every sheet, each a real picture of its size; the sheets are kept in the build tree for review.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <string>

#include "support/run_command.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Runs the gallery as a separate process into a temporary folder, then loads each PNG back and
// checks its size and that enough of it is bright. A failed run or an unreadable picture ends the
// test at once, so the final copy into the build tree happens only when all files could be loaded.
TEST(Gallery, WritesEverySheet) {
    const fs::path out = stagefire::test::ProcessTempFolder() / "sheets";
    // The quotes keep a path with spaces together as one argument.
    const auto result = stagefire::test::RunCommand(std::string("'") + STAGEFIRE_GALLERY + "' '" + out.string() + "'");
    ASSERT_EQ(result.exit_code, 0) << result.output;
    struct Sheet {
        const char* name;
        int width;  // 0: any
        int height;
    };
    // The order counts: the English sheet at scale 1 must come before the one at scale 2, which is
    // compared with its height.
    constexpr Sheet kSheets[] = {
        {"fonts-en-1x.png", 1200, 0}, {"fonts-en-2x.png", 2400, 0}, {"fonts-de-1x.png", 1200, 0},
        {"fonts-de-2x.png", 2400, 0}, {"icons.png", 0, 0},          {"art-1200x760.png", 1200, 760},
        {"art-600x380.png", 600, 380},  {"widgets-1x.png", 1100, 1180}, {"widgets-2x.png", 2200, 2360},
    };
    int font_height_1x = 0;
    for (const Sheet& sheet : kSheets) {
        SCOPED_TRACE(sheet.name);
        int width = 0, height = 0, channels = 0;
        // Asks for four channels whatever the file holds, so a pixel is always four bytes in the
        // loop below.
        stbi_uc* pixels = stbi_load((out / sheet.name).c_str(), &width, &height, &channels, 4);
        ASSERT_NE(pixels, nullptr);
        if (sheet.width) {
            EXPECT_EQ(width, sheet.width);
        }
        if (sheet.height) {
            EXPECT_EQ(height, sheet.height);
        }
        if (std::string(sheet.name) == "fonts-en-1x.png") font_height_1x = height;
        if (std::string(sheet.name) == "fonts-en-2x.png") {
            // Line heights may round differently at the two scales, so doubling is only expected
            // to within 2 pixels.
            EXPECT_NEAR(height, 2 * font_height_1x, 2);
        }
        int lit = 0;
        // A pixel counts as lit when red or green passes 128; blue alone does not count.
        for (int i = 0; i < width * height; ++i) lit += pixels[i * 4] > 128 || pixels[i * 4 + 1] > 128;
        stbi_image_free(pixels);
        // One pixel in 400: the 1200 x 760 artwork needs more than 2280 lit ones.
        EXPECT_GT(lit, width * height / 400) << "next to nothing drawn";
    }
    std::error_code ignored;
    fs::create_directories(STAGEFIRE_GALLERY_KEEP, ignored);
    // Keeping the sheets is a convenience, so an error in copying is dropped and does not fail the
    // test.
    fs::copy(out, STAGEFIRE_GALLERY_KEEP, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ignored);
}

}  // namespace
