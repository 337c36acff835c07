// The image-test harness itself: a difference is reported at its pixel with the pictures left behind,
// and every format it reads round-trips through the device.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gpu_image_test.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace postprocess_test {
namespace {

// Checks the tools the other image tests lean on: the comparison and the pictures it writes, the
// synthetic scenes, the bilinear sampler, and upload and read-back per format. Tests that look for
// written pictures start from a folder emptied here, so files of an earlier run cannot satisfy
// them. Pictures reach that folder either through the current directory, when a comparison fails,
// or through STAGEFIRE_PP_DUMP, even when it passes.
std::filesystem::path FreshFolder(const std::string& name) {
    const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// An empty file gives false, while a missing one makes file_size throw, which also fails the
// calling test.
bool HasPictures(const std::filesystem::path& folder, const std::string& label) {
    const std::string name = ComparisonName(label);
    for (const char* kind : {".actual.png", ".expected.png", ".difference.png"}) {
        if (std::filesystem::file_size(folder / (name + kind)) == 0) return false;
    }
    return true;
}

TEST(ImageHarness, AFailureNamesTheFirstDifferingPixelAndLeavesThePictures) {
    const Image expected = Gradient(37, 23);
    Image actual = expected;
    actual.at(12, 7).g += 0.25f;
    const std::filesystem::path folder = FreshFolder("failure");
    // The current directory belongs to the whole process, so it is put back right after the
    // failing comparison; later relative paths would otherwise land in this folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // Passes only if the comparison raises exactly one non-fatal failure whose message contains
    // the pixel, so the expected failure does not fail this test.
    EXPECT_NONFATAL_FAILURE(ExpectImagesNear(actual, expected, 0.01f, "one_pixel"), "at (12, 7)");
    std::filesystem::current_path(previous);
    EXPECT_TRUE(HasPictures(folder, "one_pixel"));
    const ImageDifference d = CompareImages(actual, expected, 0.01f);
    // The error is kept per channel: only green (index 1) was changed, so red (index 0) must stay
    // at exactly zero.
    EXPECT_FLOAT_EQ(d.max_error[1], 0.25f);
    EXPECT_EQ(d.max_error[0], 0.0f);
    EXPECT_LT(d.psnr, 60.0);
    EXPECT_TRUE(ExpectImagesNear(expected, expected, 0.0f, "equal"));
    EXPECT_FALSE(std::filesystem::exists(folder / (ComparisonName("equal") + ".actual.png")));
}

TEST(ImageHarness, TheDumpFolderGetsEveryComparison) {
    const std::filesystem::path folder = FreshFolder("dump");
    stagefire::test::ScopedEnvironment environment({}, {{"STAGEFIRE_PP_DUMP", folder.string()}});
    const Image image = Checkerboard(37, 23, 4);
    // Equal pictures cannot take the failure path, so the files found next can only come from the
    // dump setting.
    EXPECT_TRUE(ExpectImagesNear(image, image, 0.0f, "passing"));
    EXPECT_TRUE(HasPictures(folder, "passing"));
}

TEST(ImageHarness, SyntheticPicturesAreSeededAndShowTheirFeatures) {
    EXPECT_EQ(Noise(37, 23, 4).pixels[100].r, Noise(37, 23, 4).pixels[100].r);
    EXPECT_NE(Noise(37, 23, 4).pixels[100].r, Noise(37, 23, 5).pixels[100].r);
    const Image blocks = FourColorBlocks(37, 23);
    EXPECT_EQ(blocks.at(0, 0).r, 1.0f);
    EXPECT_EQ(blocks.at(36, 22).a, 0.4f);
    // Swapping x and y would exchange these two corners, so their alphas have to differ for the
    // mistake to be visible.
    EXPECT_NE(blocks.at(36, 0).a, blocks.at(0, 22).a) << "a transposition must show";
    const Image lines = ThinLines(37, 23, 5);
    EXPECT_EQ(lines.at(5, 1).r, 1.0f);
    EXPECT_EQ(lines.at(6, 1).r, 0.0f);
    const Image stairs = Staircase(37, 23, 0.5f);
    EXPECT_EQ(stairs.at(0, 0).r, 1.0f);
    EXPECT_EQ(stairs.at(36, 22).r, 0.0f);
    // Bilinear reads at a texel centre give the texel; halfway between two, their mean.
    const Image gradient = Gradient(37, 23);
    // Positions count in texels with centres at .5: (3.5, 4.5) is texel (3, 4), and x = 4.0 lies
    // midway between columns 3 and 4.
    EXPECT_FLOAT_EQ(SampleBilinear(gradient, 3.5f, 4.5f).r, gradient.at(3, 4).r);
    EXPECT_FLOAT_EQ(SampleBilinear(gradient, 4.0f, 4.5f).r, (gradient.at(3, 4).r + gradient.at(4, 4).r) / 2);
    EXPECT_FLOAT_EQ(SampleBilinear(gradient, -3.0f, 4.5f).r, gradient.at(0, 4).r) << "edges clamp";
}

// Only the tests on this fixture use a device; the plain tests above run on the CPU alone.
class ImageHarnessDevice : public GpuImageTest {};

TEST_F(ImageHarnessDevice, EveryReadFormatRoundTripsThroughTheDevice) {
    constexpr gfx::TEXTURE_FORMAT kFormats[] = {
        gfx::TEX_FORMAT_RGBA8_UNORM, gfx::TEX_FORMAT_BGRA8_UNORM, gfx::TEX_FORMAT_RGBA16_FLOAT,
        gfx::TEX_FORMAT_RG16_FLOAT,  gfx::TEX_FORMAT_R32_FLOAT,  gfx::TEX_FORMAT_RG8_UNORM,
        gfx::TEX_FORMAT_R8_UNORM,    gfx::TEX_FORMAT_D32_FLOAT,  gfx::TEX_FORMAT_D24_UNORM_S8_UINT,
    };
    Image image = Glyphs(37, 23);
    const Image noise = Noise(37, 23, 8);
    // Green gets seeded noise of its own, so that a mix-up with another channel shows.
    for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i].g = noise.pixels[i].g;
    for (const gfx::TEXTURE_FORMAT format : kFormats) {
        SCOPED_TRACE("format " + std::to_string(format));
        const Image stored = StoredAs(image, format);
        // The upload gets the unrounded picture and converts it itself; at zero tolerance its
        // result must agree with StoredAs in every rounding.
        gfx::Ref<gfx::Texture> texture = UploadImage(d(), image, format);
        ExpectImagesNear(ReadImage(d(), *texture), stored, 0.0f, "format_" + std::to_string(format));
    }
    Image words(5, 3);
    // Values stay below 65536, which a float holds exactly. For i = 7, 7000021 % 65536 gives
    // 53205, the value read back below.
    for (std::uint32_t i = 0; i < 15; ++i) words.pixels[i].r = static_cast<float>(i * 1000003u % 65536u);
    gfx::Ref<gfx::Texture> uints = UploadImage(d(), words, gfx::TEX_FORMAT_R32_UINT);
    EXPECT_EQ(ReadImage(d(), *uints).pixels[7].r, words.pixels[7].r);
}

}  // namespace
}  // namespace postprocess_test
