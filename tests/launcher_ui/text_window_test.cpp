// Text on a real window: every glyph read back is the font's own raster at the style's glyph size
// (so text at scale 2 is drawn at its size, not enlarged), the baseline sits where the family puts
// it, and letter spacing moves each character by its own advance.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_truetype.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/ui/font_data.h"
#include "launcher/ui/glyph_cache.h"
#include "launcher/ui/text.h"
#include "launcher/ui/utf8.h"
#include "ui_frame.h"

namespace launcher::ui {
namespace {

// The pixel loops below run over these sizes directly, so the screen read back has to have one
// pixel for each unit of the window.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The font file's own raster of one character, and its metrics, at a pixel size.
struct Reference {
    // x0 and y0 lead from the pen on the baseline to the bitmap's top-left corner. Rows count
    // downwards, so y0 is negative for ink above the baseline.
    int x0 = 0, y0 = 0, width = 0, height = 0;
    // In pixels but not rounded, so that pens can add up fractions.
    float advance = 0;
    std::vector<unsigned char> coverage;
};

class FontFile {
public:
    explicit FontFile(Font font) {
        const EmbeddedFont data = EmbeddedFontData(static_cast<int>(font));
        // The library keeps pointing into these bytes instead of copying them, so they must
        // outlive this object.
        stbtt_InitFont(&info_, data.bytes, stbtt_GetFontOffsetForIndex(data.bytes, 0));
    }
    // Scales the font so that its ascent to descent spans pixel_size, takes the ink box at that
    // scale and renders the coverage into a buffer of just that box.
    Reference Glyph(char32_t c, float pixel_size) const {
        const float scale = stbtt_ScaleForPixelHeight(&info_, pixel_size);
        Reference r;
        int x1 = 0, y1 = 0, advance = 0, bearing = 0;
        stbtt_GetCodepointBitmapBox(&info_, static_cast<int>(c), scale, scale, &r.x0, &r.y0, &x1, &y1);
        stbtt_GetCodepointHMetrics(&info_, static_cast<int>(c), &advance, &bearing);
        r.advance = static_cast<float>(advance) * scale;
        r.width = x1 - r.x0;
        r.height = y1 - r.y0;
        r.coverage.resize(static_cast<std::size_t>(r.width) * r.height);
        // The row stride equals the width, so rows lie without gaps and pixel (x, y) is found at y
        // x width + x.
        stbtt_MakeCodepointBitmap(&info_, r.coverage.data(), r.width, r.height, r.width, scale, scale,
                                  static_cast<int>(c));
        return r;
    }
    // Index 0 is the font's glyph for missing characters.
    bool Has(char32_t c) const { return stbtt_FindGlyphIndex(&info_, static_cast<int>(c)) != 0; }

private:
    stbtt_fontinfo info_{};
};

// The largest difference between the reference and the screen's red channel (white text on black)
// with the reference's top-left at (left, top).
int Difference(const test::Screen& screen, const Reference& r, int left, int top) {
    int worst = 0;
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            const int sx = left + x, sy = top + y;
            // A glyph partly off the screen gets the worst possible value, so it can never pass as
            // a match.
            if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height) return 255;
            const int expected = r.coverage[static_cast<std::size_t>(y) * r.width + x];
            // White text on black makes the red channel equal to the coverage. Only the
            // reference's own box is looked at, so ink outside it goes unnoticed here.
            worst = std::max(worst, std::abs(expected - screen.At(sx, sy)[0]));
        }
    }
    return worst;
}

// The best match within a pixel of (left, top): the difference and where it was found.
struct Match {
    // One more than Difference can return, so the first position tried always replaces it.
    int difference = 256;
    int left = 0;
    int top = 0;
};
// Tries the nine positions around the expected one, which forgives a rounding difference of one
// pixel in either direction but not a wrong shape.
Match BestMatch(const test::Screen& screen, const Reference& r, int left, int top) {
    Match best;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int d = Difference(screen, r, left + dx, top + dy);
            if (d < best.difference) best = {d, left + dx, top + dy};
        }
    }
    return best;
}

class TextWindow : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // If the window cannot be opened, this failure in SetUp keeps the test body from running.
        ASSERT_TRUE(window_.Open(kWidth, kHeight, error)) << error;
    }
    void TearDown() override { SetScale(1.0f); }
    test::UiWindow window_;
};

TEST_F(TextWindow, GlyphsAreTheFontsOwnRasterOnTheBaseline) {
    struct Case {
        Font font;
        float size;
        float scale;
    };
    constexpr Case kCases[] = {
        {Font::kSourceSansRegular, 16, 1}, {Font::kSourceSansRegular, 16, 2},
        {Font::kOswaldBold, 28, 1},        {Font::kOswaldBold, 28, 2},
    };
    const ImVec2 position(20.3f, 30.6f);
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << FontName(c.font) << " x" << c.scale);
        SetScale(c.scale);
        // Starts each case without glyph pages, so that the count of 1 further down covers this
        // size and font alone.
        ReleaseCaches();
        const TextStyle style{c.font, c.size, 0};
        const test::Screen screen = window_.Frame([&] { DrawText(style, position, 0xffffffff, "Hxg"); });
        const FontFile file(c.font);
        const float d = c.size * c.scale;
        const float glyph_size = FactorsOf(c.font).glyph_size * d;

        // The lowest ink row of "H" is the row above the baseline.
        const Reference h = file.Glyph('H', glyph_size);
        const int left = static_cast<int>(std::floor(position.x + 0.5f));
        int lowest = -1;
        for (int y = 0; y < kHeight; ++y) {
            // Only the columns of "H" are searched, because the tail of "g" reaches below the
            // baseline. Rows run downwards and each inked one overwrites the last, which leaves
            // the lowest.
            for (int x = left; x < left + h.x0 + h.width; ++x) {
                if (screen.At(x, y)[0] > 0) lowest = y;
            }
        }
        // The baseline is rounded after adding the family's offset to the unrounded position:
        // rounding 30.6 by itself first could end up a pixel away.
        const int baseline = static_cast<int>(std::floor(position.y + FactorsOf(c.font).baseline * d + 0.5f));
        EXPECT_NEAR(lowest + 1, baseline, 1);

        // The whole line drawn on the CPU from the font's own rasters, glyphs over each other as the
        // blend puts them, against the screen.
        std::vector<int> line(static_cast<std::size_t>(kWidth) * kHeight, 0);
        float pen = static_cast<float>(left);
        for (char32_t ch : {U'H', U'x', U'g'}) {
            const Reference r = file.Glyph(ch, glyph_size);
            // Only the drawing position is rounded; the pen keeps its fraction. With advances of
            // 10.4 from 20 the glyphs start at 20, 30 and 41, where rounding every advance would
            // put the third at 40.
            const int gx = static_cast<int>(std::floor(pen + 0.5f)) + r.x0;
            // Uses the baseline found on the screen, so the pixel of tolerance allowed above does
            // not spoil the comparison of shapes.
            const int gy = lowest + 1 + r.y0;
            for (int y = 0; y < r.height; ++y) {
                for (int x = 0; x < r.width; ++x) {
                    int& dst = line[static_cast<std::size_t>(gy + y) * kWidth + gx + x];
                    const int a = r.coverage[static_cast<std::size_t>(y) * r.width + x];
                    // White blended over what is there: coverage 128 over 128 gives 128 + 127 x
                    // 128 / 255 = 191. This matters where the boxes of neighbouring glyphs
                    // overlap.
                    dst = a + (255 - a) * dst / 255;
                }
            }
            pen += r.advance;
        }
        int worst = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                // Covers the whole window, so stray ink away from the text fails as well.
                worst = std::max(worst, std::abs(line[static_cast<std::size_t>(y) * kWidth + x] - screen.At(x, y)[0]));
            }
        }
        EXPECT_LE(worst, 3);
        EXPECT_EQ(GlyphPageCount(), 1);
        ReleaseCaches();
        EXPECT_EQ(GlyphPageCount(), 0);
    }
}

// A missing symbol would be drawn as '?', so it is not enough that something appears: the screen
// must match the symbol's own raster and be clearly unlike the question mark at all nine positions
// tried.
TEST_F(TextWindow, SymbolsDrawTheirOwnGlyphs) {
    for (Font font : {Font::kSourceSansRegular, Font::kOswaldBold}) {
        const FontFile file(font);
        const float glyph_size = FactorsOf(font).glyph_size * 28;
        for (std::string_view text : {"\xE2\x80\xA6", "\xE2\x88\x92", "\xC3\x97"}) {
            SCOPED_TRACE(testing::Message() << FontName(font) << " " << text);
            char32_t c = 0;
            DecodeUtf8(text, 0, c);
            ASSERT_TRUE(file.Has(c));
            const test::Screen screen =
                window_.Frame([&] { DrawText({font, 28, 0}, ImVec2(40, 40), 0xffffffff, text); });
            const Reference own = file.Glyph(c, glyph_size);
            const Reference question = file.Glyph('?', glyph_size);
            const int baseline = static_cast<int>(std::floor(40 + FactorsOf(font).baseline * 28 + 0.5f));
            EXPECT_LE(BestMatch(screen, own, 40 + own.x0, baseline + own.y0).difference, 3);
            EXPECT_GT(BestMatch(screen, question, 40 + question.x0, baseline + question.y0).difference, 64);
        }
    }
}

// The kit writes its glyph quads in place; they must be laid out exactly as the library's own
// rectangle primitive lays out the same corners, or the renderer would draw other triangles.
TEST_F(TextWindow, GlyphQuadsAreTheLibrarysRectanglesOfTheirCorners) {
    window_.Frame([&] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        // The window's list may already hold other drawing, so everything below counts from here.
        const int first_vertex = list->VtxBuffer.Size;
        const int first_index = list->IdxBuffer.Size;
        DrawText({Font::kSourceSansRegular, 18, 0}, ImVec2(20.3f, 40), 0xff336699, "Ag Wy \xC3\xA9!");
        const int vertices = list->VtxBuffer.Size - first_vertex;
        const int quads = vertices / 4;
        // The text has eight characters, and its two blanks take up an advance but no quad.
        ASSERT_EQ(quads, 6) << "one quad per inked character";
        ASSERT_EQ(vertices % 4, 0);
        ASSERT_EQ(list->IdxBuffer.Size - first_index, quads * 6);

        ImDrawList reference(ImGui::GetDrawListSharedData());
        // Gives the new list its first draw command, which PrimReserve needs in order to add its
        // index count.
        reference._ResetForNewFrame();
        reference.PushClipRectFullScreen();
        // PrimRectUV writes without growing the buffers, so the room for all quads must be
        // reserved first.
        reference.PrimReserve(quads * 6, vertices);
        for (int q = 0; q < quads; ++q) {
            // Corners 0 and 2 are opposite ones, top-left and bottom-right, and are all the
            // library needs to derive the other two.
            const ImDrawVert& a = list->VtxBuffer[first_vertex + 4 * q];
            const ImDrawVert& c = list->VtxBuffer[first_vertex + 4 * q + 2];
            reference.PrimRectUV(a.pos, c.pos, a.uv, c.uv, a.col);
        }
        for (int q = 0; q < quads; ++q) {
            SCOPED_TRACE(testing::Message() << "quad " << q);
            for (int v = 0; v < 4; ++v) {
                const ImDrawVert& drawn = list->VtxBuffer[first_vertex + 4 * q + v];
                const ImDrawVert& expected = reference.VtxBuffer[4 * q + v];
                // Exact equality is right here, since the library only recombines the coordinates
                // of the two corners and calculates nothing new.
                EXPECT_EQ(drawn.pos.x, expected.pos.x) << "corner " << v;
                EXPECT_EQ(drawn.pos.y, expected.pos.y) << "corner " << v;
                EXPECT_EQ(drawn.uv.x, expected.uv.x) << "corner " << v;
                EXPECT_EQ(drawn.uv.y, expected.uv.y) << "corner " << v;
                EXPECT_EQ(drawn.col, expected.col) << "corner " << v;
            }
            // The indices relative to the quad's first vertex, which follows the previous quad's.
            const int drawn_base = list->IdxBuffer[first_index + 6 * q];
            const int expected_base = reference.IdxBuffer[6 * q];
            if (q > 0) {
                EXPECT_EQ(drawn_base, list->IdxBuffer[first_index + 6 * (q - 1)] + 4);
            }
            for (int i = 0; i < 6; ++i) {
                EXPECT_EQ(list->IdxBuffer[first_index + 6 * q + i] - drawn_base, reference.IdxBuffer[6 * q + i] - expected_base)
                    << "index " << i;
            }
        }
        // The reference was built from the drawn corners and would agree with a mirrored quad too,
        // so the orientation is checked separately.
        EXPECT_LT(list->VtxBuffer[first_vertex].pos.x, list->VtxBuffer[first_vertex + 2].pos.x);
        EXPECT_LT(list->VtxBuffer[first_vertex].pos.y, list->VtxBuffer[first_vertex + 2].pos.y);
    });
}

TEST_F(TextWindow, LetterSpacingMovesEachCharacterByItsAdvance) {
    for (float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        SetScale(scale);
        // The spacing is 0.35 x 20 = 7 pixels at scale 1 and 10.5 at scale 1.5, the latter showing
        // whether fractions are kept.
        const TextStyle style{Font::kSourceSansBold, 20, 0.35f};
        const ImVec2 position(30.4f, 50);
        // Both letters are single upright strokes with gaps between them, so each makes exactly
        // one run of inked columns.
        const test::Screen screen = window_.Frame([&] { DrawText(style, position, 0xffffffff, "IlIl"); });
        const FontFile file(style.font);
        const float d = style.size * scale;
        const float glyph_size = FactorsOf(style.font).glyph_size * d;
        // The columns where ink starts, left to right.
        std::vector<int> starts;
        bool inked_before = false;
        for (int x = 0; x < kWidth; ++x) {
            bool inked = false;
            for (int y = 0; y < kHeight && !inked; ++y) inked = screen.At(x, y)[0] > 0;
            // A column counts as a start only if the one before it was empty.
            if (inked && !inked_before) starts.push_back(x);
            inked_before = inked;
        }
        // Must stop the test on a mismatch, because the loop below reads four entries.
        ASSERT_EQ(starts.size(), 4u);
        float pen = std::floor(position.x + 0.5f);
        for (int i = 0; i < 4; ++i) {
            const Reference r = file.Glyph(i % 2 ? 'l' : 'I', glyph_size);
            EXPECT_NEAR(starts[i], std::floor(pen + 0.5f) + r.x0, 1) << "character " << i;
            // Advance and spacing are added unrounded, so an error in either grows with each
            // character and shows at the last one.
            pen += r.advance + style.letter_spacing * d;
        }
    }
}

}  // namespace
}  // namespace launcher::ui
