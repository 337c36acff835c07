// The release notes and the page's dates without a window: the inline clean-up, the blocks a body is
// cut into and how they are drawn (through the kit's text record), the publication date and the
// last check's date and time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/pages/updates_page.h"
#include "launcher/shell/app.h"
#include "launcher/ui/text.h"
#include "launcher/update/release_notes.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"
#include "ui_frame.h"

namespace launcher {
namespace {

TEST(StripInlineMarkup, DropsMarkersAndKeepsText) {
    struct Case {
        std::string text, stripped;
    };
    // An image goes with its alt text and leaves the spaces on both sides, while a link keeps its
    // label. Double underscores are dropped, but the single one in snake_case stays. Anything left
    // unclosed, like "[text](no close" or a "<" without a ">", is kept as plain text.
    const std::vector<Case> cases = {
        {"**bold** and *it* and `code`", "bold and it and code"},
        {"__under__ snake_case", "under snake_case"},
        {"see ![logo](a.png) here", "see  here"},
        {"a [link](https://x.test/a) b", "a link b"},
        {"a <b>tag</b> <!-- c -->", "a tag "},
        {"1 < 2 and 3<4", "1 < 2 and 3<4"},
        {"<a no end", "<a no end"},
        {"![ not an image", "![ not an image"},
        {"[only brackets]", "[only brackets]"},
        {"[text](no close", "[text](no close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StripInlineMarkup(c.text), c.stripped);
    }
}

TEST(ReleaseNotes, CutsABodyIntoBlocks) {
    using Kind = NoteBlock::Kind;
    // The heading is the index of the last heading so far, counted from 0, and -1 before the first
    // one. A heading block carries its own index.
    struct Expected {
        Kind kind;
        std::string text;
        int level;
        int heading;
    };
    const std::string body =
        "Intro **line**\ncontinued\n\n## Fixes\n- first\n  - deeper\nmore of deeper\n12) numbered\n\n"
        "> [!NOTE]\n> quoted `text`\n<p align=\"center\"></p>\n# New\r\n* star\n<b>plain</b> after\n   \nlast";
    // A line without a marker joins the block before it, so "more of deeper" ends up in the item
    // above. A blank line, or one with just spaces, ends the block, which makes "last" a paragraph
    // and not part of "star". The "[!NOTE]" line and the empty p tag leave no block, the carriage
    // return after "New" is dropped, and headings come out in capitals.
    const std::vector<Expected> expected = {
        {Kind::kParagraph, "Intro line continued", 0, -1},
        {Kind::kHeading, "FIXES", 0, 0},
        {Kind::kListItem, "first", 0, 0},
        {Kind::kListItem, "deeper more of deeper", 1, 0},
        {Kind::kListItem, "numbered", 0, 0},
        {Kind::kQuote, "quoted text", 0, 0},
        {Kind::kHeading, "NEW", 0, 1},
        {Kind::kListItem, "star plain after", 0, 1},
        {Kind::kParagraph, "last", 0, 1},
    };
    const std::vector<NoteBlock> blocks = ParseReleaseNotes(body);
    // Stops on a mismatch, because the loop indexes the expected list by the number of blocks.
    ASSERT_EQ(blocks.size(), expected.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(expected[i].text);
        EXPECT_EQ(blocks[i].kind, expected[i].kind);
        EXPECT_EQ(blocks[i].text, expected[i].text);
        EXPECT_EQ(blocks[i].level, expected[i].level);
        EXPECT_EQ(blocks[i].heading, expected[i].heading);
    }
}

TEST(ReleaseNotes, DrawsChipsInThePaletteAndDotsByLevel) {
    ui::test::HeadlessUi ui;
    // Must be on before the frame is drawn, since the checks below read the recorded texts. It is
    // switched off again at the end.
    ui::SetTextRecord(true);
    float height = 0;
    bool grey_dot = false;
    ui.Frame([&] {
        height = DrawReleaseNotes("## Fixes\n- one\n  - two\n## More\ntext", ImVec2(10, 20), 400, true);
        // Dots are no text and leave nothing in the record, so the test looks for their colour
        // among the vertices. This has to happen inside the frame, while the window's draw list is
        // current.
        for (const ImDrawVert& vertex : ImGui::GetWindowDrawList()->VtxBuffer) grey_dot |= vertex.col == 0xff8a8080u;
    });
    const auto& texts = ui::TextRecord();
    std::vector<std::pair<std::string, ui::Colour>> seen;
    for (const ui::RecordedText& text : texts) seen.emplace_back(text.text, text.colour);
    // Headings take the palette's colours in turn: heading 0 the first, heading 1 the second. Body
    // text has the same colour under both.
    const std::vector<std::pair<std::string, ui::Colour>> expected = {
        {"FIXES", 0xff9a3dff}, {"one", 0xffd0c9c9}, {"two", 0xffd0c9c9}, {"MORE", 0xfff2a66a}, {"text", 0xffd0c9c9}};
    EXPECT_EQ(seen, expected);
    ASSERT_EQ(texts.size(), 5u);
    // One indent step is 18 units times the scale, counted from the left edge at 10.
    EXPECT_FLOAT_EQ(texts[1].min.x, 10 + 18 * ui::Scale()) << "a level-0 item is indented one step";
    EXPECT_FLOAT_EQ(texts[2].min.x, 10 + 36 * ui::Scale()) << "a level-1 item two";
    EXPECT_EQ(texts[4].min.x, 10);
    EXPECT_GT(texts[3].min.y, texts[2].max.y + 10 * ui::Scale() - 1) << "a heading after text keeps its gap";
    // The returned height runs from the top at 20 to the bottom of the last text plus 8 scaled
    // units, with a pixel left for rounding.
    EXPECT_NEAR(height, texts[4].max.y - 20 + 8 * ui::Scale(), 1.0f);
    EXPECT_TRUE(grey_dot) << "the level-1 item's dot";
    EXPECT_EQ(HeadingColour(-1), 0xff9a3dffu) << "a dot before any heading";
    EXPECT_EQ(HeadingColour(5), 0xfff2a66au) << "the palette repeats";
    ui::SetTextRecord(false);
}

// The folder is named after the time, so Apps with different times do not share an options file.
// Checking at start is off, so the time stays as given.
Options OptionsAt(std::int64_t last_check) {
    Options options;
    const std::filesystem::path folder = stagefire::test::ProcessTempFolder() / ("notes" + std::to_string(last_check));
    std::filesystem::create_directories(folder);
    options.path = folder / "stagefire_options.toml";
    options.values.launcher_check_updates = false;
    options.values.launcher_last_update_check = last_check;
    return options;
}

TEST(UpdatesPageDates, FollowTheLanguageAndTheLocalZone) {
    const stagefire::test::ScopedEnvironment zone({"TZ"}, {{"TZ", "Europe/Berlin"}});
    // localtime_r need not look at TZ again by itself, so tzset makes the C library take up the
    // new zone before a date is converted.
    tzset();
    struct Case {
        const char* published_at;
        LanguageCode language;
        std::string date;
    };
    // Berlin is one hour ahead of UTC in early March, so 23:30 on the 5th becomes 00:30 on the
    // 6th. Text that is no timestamp falls back to its first ten bytes, which is why "yesterday "
    // keeps its space, and shorter text stays whole.
    const std::vector<Case> cases = {
        {"2024-03-05T23:30:00Z", 3, "06.03.2024"},
        {"2024-03-05T23:30:00Z", 1, "03/06/2024"},
        {"2024-03-05T10:00:00Z", 4, "05/03/2024"},
        {"yesterday at noon", 1, "yesterday "},
        {"2024-03", 1, "2024-03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.published_at);
        EXPECT_EQ(PublicationDate(c.published_at, c.language), c.date);
    }
    AppEnvironment environment;
    environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
    // A stored time of 0 stands for no check so far.
    EXPECT_EQ(LastUpdateCheckText(App(OptionsAt(0), 1, environment)), "never");
    EXPECT_EQ(LastUpdateCheckText(App(OptionsAt(1709681400), 1, environment)), "03/06/2024 00:30");  // 23:30 UTC
    EXPECT_EQ(LastUpdateCheckText(App(OptionsAt(1709681400), 3, environment)), "06.03.2024 00:30");
}

TEST(UpdatesPageDates, ByteCapsCutWholeCharacters) {
    EXPECT_EQ(CapBytes("short", 96), "short");
    // The limit leaves one byte free: with 96, at most 95 bytes are kept.
    EXPECT_EQ(CapBytes(std::string(100, 'a'), 96), std::string(95, 'a'));
    // The ä takes two bytes, so it would end at byte 96, one more than fits, and is dropped whole.
    // The literal is split because a hex escape would otherwise take the b as another digit.
    EXPECT_EQ(CapBytes(std::string(94, 'a') + "\xc3\xa4" "b", 96), std::string(94, 'a')) << "ä does not fit whole";
}

}  // namespace
}  // namespace launcher
