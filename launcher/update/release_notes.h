#pragma once
// Release notes as the Updates page shows them: the service's Markdown body cut into headings,
// paragraphs, list items and quotes, drawn in the launcher's text styles. The page parses a body once
// and draws its blocks every frame.
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct NoteBlock {
    enum class Kind { kHeading, kParagraph, kListItem, kQuote };
    Kind kind = Kind::kParagraph;
    std::string text;  // without inline mark-up; a heading's in upper case
    int level = 0;     // a list item's nesting, 0 to 3
    int heading = -1;  // the headings before and including this block, less one (-1: none yet)
};

std::vector<NoteBlock> ParseReleaseNotes(std::string_view body);
// Draws the blocks from `position` within `width` (only measures unless `draw`); the height used.
float DrawNoteBlocks(const std::vector<NoteBlock>& blocks, ImVec2 position, float width, bool draw);
// Both in one, for a body shown once.
float DrawReleaseNotes(std::string_view body, ImVec2 position, float width, bool draw);

// The text without emphasis markers, backticks, images and tags; a link keeps its text. Linear in
// the text's length, whatever it holds.
std::string StripInlineMarkup(std::string_view text);

// The colour of the heading numbered `heading` (from 0), and of a list item's dot under it.
std::uint32_t HeadingColour(int heading);

}  // namespace launcher
