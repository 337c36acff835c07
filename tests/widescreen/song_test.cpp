// The song and menu-layer stamps, and the sprites a song draws over the whole screen.
#include "src/widescreen.h"
#include "widescreen_fixtures.h"

namespace widescreen_test {
namespace {

class Song : public Widescreen {
public:
    void PlaySongFrame() {
        const std::uint32_t object = Allocate(0x3500);  // an empty run: only the stamp counts
        ctx().r3.u64 = object;
        Call(kBatch20);
    }
    // Called for the time stamp the quad hook leaves; the narrowed vertices are not looked at.
    void DrawMenuQuad() {
        ctx().r6.u64 = Vertices({500.0f, 600.0f, 600.0f, 500.0f}, 20);
        ctx().r7.u64 = 20;
        Call(kQuad);
    }
    // Draws a sprite over (x0, y0)-(x1, y1); answers whether it was narrowed.
    bool SpriteNarrowed(float x0 = 0, float y0 = 0, float x1 = 1280, float y1 = 720, std::uint32_t stride = 24) {
        const std::uint32_t sprite = Allocate(4 * stride);
        // The corners run clockwise from the top left, so vertices 0 and 1 hold the two different
        // x values.
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (std::uint32_t i = 0; i < 4; ++i) {
            StoreFloat(sprite + stride * i, corners[i][0]);
            StoreFloat(sprite + stride * i + 4, corners[i][1]);
        }
        ctx().r6.u64 = sprite;
        ctx().r7.u64 = stride;
        Call(kSprite);
        // Both edges are compared because an edge at the centre cannot move: for a sprite from 0
        // to 640, narrowing would show only in the left edge, as 160.
        return LoadFloat(sprite) != x0 || LoadFloat(sprite + stride) != x1;
    }
};

// The clock counts nanoseconds and the limit is exclusive: one short of 250,000,000 is still a
// song, and the full amount is not. Songs and quads carry separate stamps, so in the second half
// the song is renewed after 200 ms while the quad goes on ageing.
TEST_F(Song, ASongLastsTwoHundredFiftyMillisecondsAfterItsLastBatch) {
    EXPECT_FALSE(stagefire::InSong()) << "before any song";
    EXPECT_FALSE(stagefire::InSongWithoutQuads());
    PlaySongFrame();
    clock_.Advance(249'999'999);
    EXPECT_TRUE(stagefire::InSong());
    EXPECT_TRUE(stagefire::InSongWithoutQuads());
    clock_.Advance(1);
    EXPECT_FALSE(stagefire::InSong());
    EXPECT_FALSE(stagefire::InSongWithoutQuads());

    PlaySongFrame();
    DrawMenuQuad();
    EXPECT_TRUE(stagefire::InSong());
    EXPECT_FALSE(stagefire::InSongWithoutQuads()) << "a menu layer over the song";
    clock_.Advance(200'000'000);
    PlaySongFrame();
    clock_.Advance(50'000'000);
    EXPECT_TRUE(stagefire::InSongWithoutQuads()) << "the quad is 250 ms old";
}

TEST_F(Song, AFullScreenOverlayInASongCoversTheWholeWidthOnlyWithoutAMenuLayer) {
    EXPECT_TRUE(SpriteNarrowed()) << "outside a song";
    PlaySongFrame();
    EXPECT_FALSE(SpriteNarrowed());
    EXPECT_FALSE(SpriteNarrowed());
    EXPECT_EQ(Logged("[ultrawide] a song's overlays over the whole screen cover the whole width"), 1);

    DrawMenuQuad();
    EXPECT_TRUE(SpriteNarrowed()) << "a quad within 250 ms";
    // This ends the song along with the menu layer, so the song has to be stamped again before the
    // sprite is drawn.
    clock_.Advance(250'000'000);
    PlaySongFrame();
    EXPECT_FALSE(SpriteNarrowed());

    SetKey("stagefire_ultrawide_overlays", false);
    EXPECT_TRUE(SpriteNarrowed());
    // TearDown does not restore this key, and a later test would otherwise start with overlays
    // narrowed.
    SetKey("stagefire_ultrawide_overlays", true);
}

TEST_F(Song, OnlyASpriteThatTouchesTwoEdgesAndCoversHalfOfEachSideIsAnOverlay) {
    struct Case {
        const char* what;
        float x0, y0, x1, y1;
        bool overlay;
    };
    // Half is enough: 640 of 1280 and 360 of 720 pass, while 639 and 359 fail. Size alone is not,
    // as the 1260 x 700 sprite away from the edges shows.
    constexpr Case kCases[] = {
        {"the left half", 0, 0, 640, 720, true},
        {"the bottom half", 300, 360, 1280, 720, true},
        {"less than half the width", 0, 0, 639, 720, false},
        {"less than half the height", 0, 0, 1280, 359, false},
        {"touching no edge", 10, 10, 1270, 710, false},
    };
    // One stamp serves every case, since the clock stands still during the loop.
    PlaySongFrame();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SpriteNarrowed(c.x0, c.y0, c.x1, c.y1, 16), !c.overlay);
    }
}

}  // namespace
}  // namespace widescreen_test
