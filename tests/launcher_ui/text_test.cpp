// The kit's colours and text operations without a window: metrics against the font atlas baked at
// the same pixel size, wrapping and shortening through the text record, upper-casing and the
// fallback font choice.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/ui/colours.h"
#include "launcher/ui/fallback_fonts.h"
#include "launcher/ui/font_data.h"
#include "launcher/ui/glyph_cache.h"
#include "launcher/ui/text.h"
#include "launcher/ui/utf8.h"
#include "ui_frame.h"

namespace launcher::ui {
namespace {

// Colours are packed as 0xAARRGGBB, so the expected values show ScaleAlpha changing the top byte
// alone and Lighten the three lower bytes alone.
TEST(Colours, AlphaScalingAndLightening) {
    struct Case {
        Colour colour;
        float factor;
        Colour scaled;
    };
    // The first row also pins the rounding: 114.75 must become 115, which is 0x73, where cutting
    // off the fraction would give 0x72. A negative factor stops at alpha 0 and still keeps the
    // colour bytes.
    constexpr Case kScaled[] = {
        {colour::kAccent, 0.45f, 0x739a3dff},  // 255 x 0.45 = 114.75
        {colour::kAccent, 2.0f, 0xff9a3dff},   // clamped at 255, colour kept
        {colour::kHairline, 0.5f, 0x0affffff},
        {colour::kText, -1.0f, 0x00efeded},
    };
    for (const Case& c : kScaled) {
        SCOPED_TRACE(c.factor);
        EXPECT_EQ(ScaleAlpha(c.colour, c.factor), c.scaled);
    }
    EXPECT_EQ(Lighten(colour::kAccent), 0xffb146ffu);      // 61 -> 70, 154 -> 177, 255 stays
    EXPECT_EQ(Lighten(colour::kHeaderFill), 0xe00f0c0cu);  // alpha kept
}

// A font baked by the library itself at `pixel_size`, for its own text width.
class AtlasFont {
public:
    AtlasFont(Font font, float pixel_size) {
        // Pairs of first and last character, ended by 0. The atlas keeps the pointer and reads it
        // while building, hence static. The ellipsis of the test texts, U+2026, lies in the third
        // pair.
        static const ImWchar kRanges[] = {0x0020, 0x00FF, 0x0100, 0x017F, 0x2000, 0x206F, 0x2190, 0x22FF, 0};
        const EmbeddedFont data = EmbeddedFontData(static_cast<int>(font));
        ImFontConfig config;
        // The atlas would otherwise free the embedded bytes when it is destroyed. It does not
        // write to them either, which makes the const_cast below acceptable.
        config.FontDataOwnedByAtlas = false;
        font_ = atlas_.AddFontFromMemoryTTF(const_cast<unsigned char*>(data.bytes), static_cast<int>(data.size),
                                            pixel_size, &config, kRanges);
        // Building rasterises on the CPU and fills in the advances and the ascent that Width and
        // Ascent read, so no graphics device is needed.
        atlas_.Build();
    }
    float Width(std::string_view text) const {
        // Asking for the size the font was baked at keeps the advances unscaled. FLT_MAX and 0
        // switch off the width limit and the wrapping.
        return font_->CalcTextSizeA(font_->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
    }
    float Ascent() const { return font_->Ascent; }

private:
    // The atlas owns the font that font_ points to, so the pointer is good for as long as this
    // object lives.
    ImFontAtlas atlas_;
    ImFont* font_ = nullptr;
};

// Fixture for tests that need an ImGui context. The scale and the text record are not part of it
// but outlive a test, so they are put back at the end for whichever test runs next.
class Text : public testing::Test {
protected:
    void SetUp() override { SetScale(1.0f); }
    void TearDown() override {
        SetScale(1.0f);
        SetTextRecord(false);
    }
    test::HeadlessUi ui_;
};

// A line's height is the style size times the scale times a factor of the family: 16 x 1.424 =
// 22.784 for Source Sans, 84 x 1.5 x 1.482 = 186.732 for Oswald. The height MeasureText gives for
// "x" is that same line height, 10 x 1.5 x 1.482 = 22.23, not the height of the ink.
TEST_F(Text, LineHeightsFollowTheFamily) {
    EXPECT_NEAR(LineHeight({Font::kSourceSansRegular, 16, 0}), 22.784f, 1e-3f);
    EXPECT_NEAR(LineHeight({Font::kSourceSansBold, 16, 0}), 22.784f, 1e-3f);
    SetScale(1.5f);
    EXPECT_NEAR(LineHeight({Font::kOswaldBold, 84, 0}), 186.732f, 1e-3f);
    EXPECT_NEAR(MeasureText({Font::kOswaldMedium, 10, 0}, "x").y, 22.23f, 1e-3f);
}

TEST_F(Text, WidthAndAscentAreTheAtlasOnesAtTheGlyphSize) {
    // Some literals are split because a hex escape takes in every hex digit that follows: without
    // the split, the "e" after \x9F would become part of the escape.
    constexpr std::string_view kTexts[] = {
        "Play the game", "Gr\xC3\xB6\xC3\x9F" "e \xC2\xB7 3 \xC3\x97 4 \xE2\x80\xA6",
        "Einstellungen f\xC3\xBCr Fortgeschrittene", "\xE2\x80\xA6", "A\tB",
    };
    struct Case {
        Font font;
        float size;
        float scale;
    };
    constexpr Case kCases[] = {
        {Font::kSourceSansRegular, 16, 1}, {Font::kSourceSansSemiBold, 11, 2}, {Font::kOswaldBold, 28, 1},
        {Font::kOswaldMedium, 84, 1.5f},   {Font::kSourceSansBold, 13, 1.25f},
    };
    for (const Case& c : kCases) {
        SetScale(c.scale);
        // The pixel size to bake at differs from the style size: the family's factor and the scale
        // both go into it, and the atlas must get the same product for the widths to be
        // comparable.
        const float glyph_size = FactorsOf(c.font).glyph_size * c.size * c.scale;
        const AtlasFont atlas(c.font, glyph_size);
        EXPECT_EQ(FaceAt(c.font, glyph_size).ascent(), atlas.Ascent()) << FontName(c.font) << " at " << glyph_size;
        for (std::string_view text : kTexts) {
            SCOPED_TRACE(testing::Message() << FontName(c.font) << " " << c.size << " x" << c.scale << ": " << text);
            // Letter spacing stays 0 here because the library's own measuring knows no such thing.
            EXPECT_NEAR(MeasureText({c.font, c.size, 0}, text).x, atlas.Width(text), 0.01f);
        }
    }
}

// Spacing is a fraction of the style size, added after the last character too: 0.1 x 10 is 1 pixel
// each, so "abc" grows by 3. The two bytes of an accented letter count as one character and add 1,
// not 2. At scale 2 each step is 2 pixels, hence 6.
TEST_F(Text, LetterSpacingCountsEveryCharacterOnce) {
    const float plain = MeasureText({Font::kSourceSansRegular, 10, 0}, "abc").x;
    EXPECT_NEAR(MeasureText({Font::kSourceSansRegular, 10, 0.1f}, "abc").x, plain + 3, 1e-4f);
    const float accent = MeasureText({Font::kSourceSansRegular, 10, 0}, "\xC3\xA9").x;
    EXPECT_NEAR(MeasureText({Font::kSourceSansRegular, 10, 0.1f}, "\xC3\xA9").x, accent + 1, 1e-4f);
    SetScale(2);
    EXPECT_NEAR(MeasureText({Font::kSourceSansRegular, 10, 0.1f}, "abc").x,
                MeasureText({Font::kSourceSansRegular, 10, 0}, "abc").x + 6, 1e-4f);
}

TEST_F(Text, EmptyTextAndTextWithoutADeviceDrawNothing) {
    SetTextRecord(true);
    EXPECT_EQ(ui_.Frame([] { DrawText({}, ImVec2(10, 10), colour::kText, ""); }), 0);
    EXPECT_TRUE(TextRecord().empty());
    // Laid out and recorded, but no glyph page can be made without a device.
    EXPECT_EQ(ui_.Frame([] { DrawText({}, ImVec2(10.4f, 10), colour::kAccent, "Play"); }), 0);
    EXPECT_EQ(GlyphPageCount(), 0);
    ASSERT_EQ(TextRecord().size(), 1u);
    const RecordedText& play = TextRecord()[0];
    EXPECT_EQ(play.text, "Play");
    EXPECT_EQ(play.colour, colour::kAccent);
    // The start is put on a whole pixel, 10.4 becoming 10, while the width below stays the
    // unrounded measured one.
    EXPECT_EQ(play.min.x, 10);
    EXPECT_NEAR(play.max.x - play.min.x, MeasureText({}, "Play").x, 1e-3f);
    EXPECT_NEAR(play.max.y - play.min.y, LineHeight({}), 1e-3f);
}

// The result of one wrapped text. An empty line adds to the height but leaves no entry in drawn,
// so the two can disagree on the number of lines.
struct Lines {
    float height = 0;
    std::vector<RecordedText> drawn;
};

class Wrapping : public Text {
protected:
    // Lays the text out twice in one frame, first drawing and then only measuring, and checks that
    // the second pass records nothing and returns the same height.
    Lines Wrap(std::string_view text, float wrap_width, float align = 0, TextStyle style = {}) {
        Lines lines;
        // Differs from the initial height of 0, so the comparison after the frame fails if the
        // callback never ran.
        float undrawn = -1;
        SetTextRecord(true);
        ui_.Frame([&] {
            // A test may call Wrap several times, and lines left from an earlier call would
            // otherwise be counted with this one's.
            ClearTextRecord();
            lines.height = DrawWrappedText(style, ImVec2(100, 50), wrap_width, 1.5f, colour::kText, text, true, align);
            // Copied before the measuring pass, so that its size can show whether that pass added
            // anything.
            lines.drawn = TextRecord();
            undrawn = DrawWrappedText(style, ImVec2(100, 50), wrap_width, 1.5f, colour::kText, text, false, align);
            EXPECT_EQ(TextRecord().size(), lines.drawn.size()) << "drawn while told not to";
        });
        EXPECT_EQ(undrawn, lines.height) << "the height depends on drawing";
        return lines;
    }
    static std::vector<std::string> Texts(const Lines& lines) {
        std::vector<std::string> texts;
        for (const RecordedText& line : lines.drawn) texts.push_back(line.text);
        return texts;
    }
    // Measures in the default style, the one Wrap uses unless told otherwise, so wrap widths can
    // be given as the width of a piece of the text.
    static float Width(std::string_view text) { return MeasureText({}, text).x; }
};

TEST_F(Wrapping, LineFeedsAndBlanksMakeTheLines) {
    using V = std::vector<std::string>;
    const float wide = 1000;
    struct Case {
        std::string_view text;
        float wrap_width;
        V lines;
    };
    // Blanks at a wrapping point vanish, as the four before "gamma" do, but blanks after a line
    // feed stay as an indent. A line feed at the very end opens no further line. Where the width
    // ends inside a word, the whole word moves down: room for "alpha, be" still gives "alpha," and
    // "beta".
    const Case kCases[] = {
        {"a\n\nb", wide, V{"a", "", "b"}},  // the empty line counts (an empty text draws nothing)
        {"a\n", wide, V{"a"}},
        {"", wide, V{}},
        {"alpha beta    gamma", Width("alpha beta") + 2, V{"alpha beta", "gamma"}},
        {"one\n   two", wide, V{"one", "   two"}},
        {"alpha, beta", Width("alpha, be"), V{"alpha,", "beta"}},
        // A path breaks at its separators, never inside a file name at its dots.
        {"/home/ana/stagefire_options.toml.bad", Width("/home/ana/stagefire_options.toml."),
         V{"/home/ana/", "stagefire_options.toml.bad"}},
        {"in /home/ana/stagefire_options.toml", Width("in /home/ana/stagefire_"), V{"in /home/ana/", "stagefire_options.toml"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const Lines lines = Wrap(c.text, c.wrap_width);
        V drawn = Texts(lines);
        V expected;
        // Empty lines are taken out of the expected drawing but still count in the height:
        // "a\n\nb" draws two texts and is 3 x 1.5 x 16 = 72 high.
        for (const std::string& line : c.lines) {
            if (!line.empty()) expected.push_back(line);
        }
        EXPECT_EQ(drawn, expected);
        EXPECT_FLOAT_EQ(lines.height, static_cast<float>(c.lines.size()) * 1.5f * 16);
    }
}

TEST_F(Wrapping, LinesStepAndAlign) {
    // Room for either half with 4 pixels to spare, but not for both on one line.
    const float wrap_width = std::max(Width("first line"), Width("second line")) + 4;
    const Lines left = Wrap("first line second line", wrap_width);
    ASSERT_EQ(left.drawn.size(), 2u);
    EXPECT_EQ(left.drawn[0].min.x, 100);
    EXPECT_EQ(left.drawn[1].min.y - left.drawn[0].min.y, 24);
    EXPECT_EQ(left.drawn[0].max.y - left.drawn[0].min.y, 24) << "each line is centred in its step";

    const Lines right = Wrap("first line second line", wrap_width, 1);
    ASSERT_EQ(right.drawn.size(), 2u);
    for (const RecordedText& line : right.drawn) {
        SCOPED_TRACE(line.text);
        // Half a pixel is allowed because a line's start is moved to a whole pixel.
        EXPECT_NEAR(line.max.x, 100 + wrap_width, 0.5f);
    }
    // Twice the width keeps all 22 characters on one line although the spacing adds 22 x 0.2 x 16
    // = 70.4 pixels. Aligning by the unspaced width would put the end that much too far right.
    const Lines spaced = Wrap("first line second line", wrap_width * 2, 1, {Font::kSourceSansRegular, 16, 0.2f});
    ASSERT_EQ(spaced.drawn.size(), 1u);
    EXPECT_NEAR(spaced.drawn[0].max.x, 100 + wrap_width * 2, 0.5f) << "aligned with its letter spacing";
}

// With a width of 1 no character fits, yet each line must still take one whole character. Taking
// none would never finish, and taking a single byte would split the two-byte letters.
TEST_F(Wrapping, ACharacterWiderThanTheLineStaysWhole) {
    const Lines lines = Wrap("\xC3\xB6\xC3\xB6W", 1);
    const std::vector<std::string> expected = {"\xC3\xB6", "\xC3\xB6", "W"};
    EXPECT_EQ(Texts(lines), expected);
    EXPECT_FLOAT_EQ(lines.height, 3 * 1.5f * 16);
}

// True when the text is valid UTF-8 throughout.
bool WholeCharacters(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        // The decoder returns how many bytes it used, which moves on to the next character. A
        // replacement character stands for bytes it could not decode, so a text that really
        // contains one would be reported as broken too.
        at += DecodeUtf8(text, at, c);
        if (c == kReplacementCharacter) return false;
    }
    return true;
}

TEST_F(Text, EllipsizeCutsWholeCharactersWithoutABlankBeforeTheEllipsis) {
    const TextStyle style{};
    constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
    EXPECT_EQ(Ellipsize(style, "Play", 1000), "Play");
    // When nothing fits, the ellipsis is returned alone, even where it is wider than the space
    // given.
    EXPECT_EQ(Ellipsize(style, "      ", 2), kEllipsis);
    // The width falls just short of "ab c" with its ellipsis. Dropping the "c" leaves a blank at
    // the end, which must go as well.
    EXPECT_EQ(Ellipsize(style, "ab cdefgh", MeasureText(style, "ab c\xE2\x80\xA6").x - 0.01f), "ab\xE2\x80\xA6");

    constexpr std::string_view kWord = "Schl\xC3\xB6sser \xC3\xBC" "ber Gr\xC3\xB6\xC3\x9F" "en";
    const float full = MeasureText(style, kWord).x;
    // Every width here is below the full one, so each call has to cut. Half-pixel steps move the
    // cut through the two-byte letters and past the blanks.
    for (float width = 0; width < full; width += 0.5f) {
        const std::string cut = Ellipsize(style, kWord, width);
        SCOPED_TRACE(cut);
        ASSERT_TRUE(WholeCharacters(cut));
        ASSERT_TRUE(cut.ends_with(kEllipsis));
        // Relies on the ellipsis check above having stopped the test otherwise: a shorter string
        // would make this subtraction wrap around.
        const std::string_view prefix = std::string_view(cut).substr(0, cut.size() - kEllipsis.size());
        ASSERT_TRUE(kWord.starts_with(prefix));
        ASSERT_FALSE(prefix.ends_with(' '));
        // A bare ellipsis may exceed the width, as it does at width 0, so the limit is checked
        // only when some text is left.
        if (!prefix.empty()) {
            ASSERT_LE(MeasureText(style, cut).x, width);
        }
    }
}

TEST(TextCase, UpperCaseOneUnitAtATime) {
    struct Case {
        std::string_view text;
        std::string_view upper;
    };
    // The four-byte character is U+10428, which does have a capital, U+10400, but is left alone.
    // The "x" after it must still be converted, so skipping it may not lose the place in the text.
    constexpr Case kCases[] = {
        {"Fran\xC3\xA7" "ais", "FRAN\xC3\x87" "AIS"},
        {"", ""},
        {"Stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},          // no single upper-case unit
        {"\xF0\x90\x90\xA8x", "\xF0\x90\x90\xA8X"},        // outside the Basic Multilingual Plane: kept
        {"Espa\xC3\xB1ol 3.1", "ESPA\xC3\x91OL 3.1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ToUpper(c.text), c.upper);
    }
}

TEST(FallbackFontChoice, ScriptsOfTheNamesPickSystemFonts) {
    // Holds only while no other test leaves fallback fonts set.
    EXPECT_TRUE(FallbackFonts().empty()) << "the five languages need no other font";
    constexpr std::string_view kLatin[] = {"Deutsch", "English", "Espa\xC3\xB1ol", "Fran\xC3\xA7" "ais", "Italiano"};
    EXPECT_TRUE(ChooseFallbackFonts(kLatin).empty());

    constexpr std::string_view kWithCyrillic[] = {"English", "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"};
    const std::vector<EmbeddedFont> fonts = ChooseFallbackFonts(kWithCyrillic);
    if (!std::filesystem::exists(std::string(kSystemFontFolder) + "/truetype/dejavu/DejaVuSans.ttf")) {
        GTEST_SKIP() << "DejaVu Sans is not installed";
    }
    // One font is enough for all seven Cyrillic letters; it is not added once per missing
    // character.
    ASSERT_EQ(fonts.size(), 1u);
    // A TrueType file starts with the bytes 0, 1, 0, 0. The explicit length is needed because the
    // literal begins with a zero byte, which would otherwise end it at once.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(fonts[0].bytes), 4), std::string_view("\0\1\0\0", 4));
}

TEST_F(Text, CharactersTheFontLacksComeFromTheFallbackFonts) {
    const EmbeddedFont dejavu = MapSystemFont("truetype/dejavu/DejaVuSans.ttf");
    if (!dejavu.bytes) GTEST_SKIP() << "DejaVu Sans is not installed";
    // Oswald carries no Cyrillic; without a fallback font its '?' stands in.
    const TextStyle oswald{Font::kOswaldBold, 28, 0};
    constexpr std::string_view kDe = "\xD0\x94";  // Cyrillic capital De
    EXPECT_EQ(MeasureText(oswald, kDe).x, MeasureText(oswald, "?").x);
    // The same character was measured just before, so the width of the '?' must not be remembered
    // past this call.
    UseFallbackFonts({dejavu});
    // The fallback glyph is expected at the size worked out for Oswald, not at one from a factor
    // of its own. The scale is 1 here and is left out.
    const float glyph_size = FactorsOf(oswald.font).glyph_size * 28;
    ImFontAtlas atlas;
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    static const ImWchar kCyrillic[] = {0x0400, 0x04FF, 0};
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(dejavu.bytes), static_cast<int>(dejavu.size),
                                              glyph_size, &config, kCyrillic);
    atlas.Build();
    EXPECT_NEAR(MeasureText(oswald, kDe).x, font->FindGlyph(0x0414)->AdvanceX, 0.01f);
    EXPECT_EQ(MeasureText(oswald, "H").x, AtlasFont(oswald.font, glyph_size).Width("H")) << "the font's own first";
    // The choice of fonts outlives the test, and other tests expect none to be set.
    UseFallbackFonts({});
}

// A refusal is a null bytes pointer, the same answer as for a font that is not installed. The name
// with the double slash is refused for its form, since the system would resolve it to the DejaVu
// file where that is installed. A folder is refused as well.
TEST(FallbackFontChoice, OnlyPlainNamesInsideTheFontFolderAreMapped) {
    constexpr std::string_view kRefused[] = {"", "/etc/passwd", "../../../etc/passwd", "truetype/../../../etc/passwd",
                                             "truetype//dejavu/DejaVuSans.ttf", "truetype/dejavu", "missing.ttf"};
    for (std::string_view name : kRefused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(MapSystemFont(name).bytes, nullptr);
    }
}

}  // namespace
}  // namespace launcher::ui
