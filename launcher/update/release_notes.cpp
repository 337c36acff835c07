/*
 * Cuts a Markdown body into blocks and draws or measures them. NoteParser takes the body line by
 * line, gathers text until a line ends the block, then passes it through StripInlineMarkup and
 * stores it. DrawNoteBlocks walks the finished blocks downwards and keeps no state between calls,
 * so parsed blocks can be drawn again and again. Each block carries its heading's number, which is
 * how a list item's dot gets the colour of the heading above it.
 */
#include "launcher/update/release_notes.h"

#include <array>
#include <cstdint>

#include "launcher/ui/colours.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"

namespace launcher {
namespace {

constexpr std::array<ui::Colour, 4> kHeadingPalette = {0xff9a3dff, 0xfff2a66a, 0xff6b7bf0, 0xff47c5e8};
constexpr ui::TextStyle kBodyStyle{ui::Font::kSourceSansRegular, 15, 0};
constexpr ui::TextStyle kHeadingStyle{ui::Font::kSourceSansBold, 12, 0.08f};
constexpr float kLineSpacing = 1.45f;
constexpr ui::Colour kBodyColour = 0xffd0c9c9;
constexpr ui::Colour kDeepDot = 0xff8a8080;
constexpr ui::Colour kQuoteBar = 0xff352e2e;
constexpr std::size_t kNone = std::string_view::npos;

// The carriage return counts as blank because Parse splits at '\n' alone, which leaves one at the
// end of each line of a CRLF body.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool OnlyBlanks(std::string_view text) { return Trim(text).empty(); }

// The length of a list marker ("- ", "12) ") at the start of `text`, 0 when there is none.
std::size_t ListMarker(std::string_view text) {
    if (text.size() >= 2 && (text[0] == '-' || text[0] == '*' || text[0] == '+') && text[1] == ' ') return 2;
    std::size_t digits = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Up to four digits are counted so that a fourth can be refused: "12) x" gives 4, but "2024.
    // x" gives 0 and stays text. The size test covers the two characters read next.
    if (digits < 1 || digits > 3 || text.size() < digits + 2) return 0;
    return (text[digits] == '.' || text[digits] == ')') && text[digits + 1] == ' ' ? digits + 2 : 0;
}

// A line parser for one body. Text collects in paragraph_, while level_ and quote_ say what kind
// of block it will become. Flush reads both, so a line that starts a new block must call Flush
// before it changes them.
class NoteParser {
public:
    std::vector<NoteBlock> Parse(std::string_view body) {
        // A last line without '\n' ends at body.size(), and the step past it ends the loop. An
        // empty body passes through once as a blank line and yields no blocks.
        for (std::size_t start = 0; start <= body.size();) {
            const std::size_t end = std::min(body.find('\n', start), body.size());
            Line(body.substr(start, end - start));
            start = end + 1;
        }
        Flush();
        return std::move(blocks_);
    }

private:
    void Line(std::string_view line) {
        std::size_t indent = 0;
        while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t')) ++indent;
        const std::string_view rest = line.substr(indent);
        // A line holding only tags, such as "<br>", separates blocks just as a blank one does.
        if (OnlyBlanks(rest) || (rest.front() == '<' && OnlyBlanks(StripInlineMarkup(line)))) {
            Flush();
            level_ = -1;
            quote_ = false;
        } else if (rest.front() == '>') {
            const std::string_view text = Trim(rest.substr(1));
            if (text.starts_with("[!")) return;  // an alert's marker line
            if (!quote_) {
                Flush();
                quote_ = true;
                level_ = -1;
            }
            Append(text);
        } else if (rest.front() == '#') {
            Flush();
            level_ = -1;
            quote_ = false;
            const std::size_t text_start = rest.find_first_not_of("# \t");
            const std::string_view text = text_start == kNone ? std::string_view{} : Trim(rest.substr(text_start));
            // Counted up before use, so the first heading is 0 and the blocks after it carry the
            // same number. The number of '#' signs is not kept.
            blocks_.push_back({.kind = NoteBlock::Kind::kHeading, .text = ui::ToUpper(StripInlineMarkup(text)), .heading = ++heading_});
        } else if (const std::size_t marker = ListMarker(rest)) {
            Flush();
            quote_ = false;
            // Two leading characters make one level, and a tab counts as one character: an indent
            // of 4 gives level 2, and 9 is held at 3.
            level_ = std::min<int>(int(indent / 2), 3);
            Append(Trim(rest.substr(marker)));
        } else {
            // A plain line ends a quote but continues a list item, whose level_ stays set until a
            // blank line, heading or quote.
            if (quote_) {
                Flush();
                quote_ = false;
            }
            Append(Trim(line));
        }
    }

    void Append(std::string_view piece) {
        if (!paragraph_.empty() && !piece.empty()) paragraph_ += ' ';
        paragraph_ += piece;
    }

    void Flush() {
        if (!paragraph_.empty()) {
            // Stripped after the lines are joined, so a link broken across two lines is still
            // recognised.
            NoteBlock block{.text = StripInlineMarkup(paragraph_), .heading = heading_};
            if (level_ >= 0) {
                block.kind = NoteBlock::Kind::kListItem;
                block.level = level_;
            } else if (quote_) {
                block.kind = NoteBlock::Kind::kQuote;
            }
            blocks_.push_back(std::move(block));
        }
        paragraph_.clear();
    }

    std::vector<NoteBlock> blocks_;
    std::string paragraph_;
    int level_ = -1;  // -1 while not in a list item
    bool quote_ = false;
    int heading_ = -1;
};

// The first place at or after `from` where `pattern` starts, for calls whose `from` never goes back:
// a found place serves every later call before it, so all the searches together read the text once.
class ForwardFind {
public:
    ForwardFind(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}
    std::size_t operator()(std::size_t from) {
        // Once a search has found nothing, searched_ keeps it from being repeated, as a later
        // start cannot find more.
        if (!searched_ || (found_ != kNone && found_ < from)) {
            found_ = text_.find(pattern_, from);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    std::string_view pattern_;
    bool searched_ = false;
    std::size_t found_ = kNone;
};

}  // namespace

// The sign is tested before the cast, which would turn -1 into a huge index and pick a palette
// entry. Heading 5 takes entry 1.
std::uint32_t HeadingColour(int heading) { return heading < 0 ? ui::colour::kAccent : kHeadingPalette[std::size_t(heading) % 4]; }

std::vector<NoteBlock> ParseReleaseNotes(std::string_view body) { return NoteParser().Parse(body); }

std::string StripInlineMarkup(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Every opener looks ahead for its closer; the finders keep those look-ups linear on runs of
    // openers without closers.
    ForwardFind link_middle(text, "]("), close_paren(text, ")"), close_angle(text, ">");
    // Returns the place of the closing ")" and sets `middle` to that of "](". In "[a](b) c" these
    // are 5 and 2, so "a" is copied and the scan goes on at 6.
    const auto link_end = [&](std::size_t from, std::size_t& middle) {
        middle = link_middle(from);
        return middle == kNone ? kNone : close_paren(middle + 2);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::size_t middle = 0;
        if (c == '*' || c == '`') continue;
        // Only a double underscore is mark-up here; a single one stays, as in "file_name".
        if (c == '_' && i + 1 < text.size() && text[i + 1] == '_') {
            ++i;
            continue;
        }
        if (c == '!' && i + 1 < text.size() && text[i + 1] == '[') {
            if (const std::size_t end = link_end(i + 2, middle); end != kNone) {
                i = end;
                continue;
            }
        } else if (c == '[') {
            if (const std::size_t end = link_end(i + 1, middle); end != kNone) {
                out.append(text.substr(i + 1, middle - i - 1));
                i = end;
                continue;
            }
        } else if (c == '<' && i + 1 < text.size()) {
            const char n = text[i + 1];
            // Without this test "a < b and c > d" would lose its middle as a tag.
            if ((n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z') || n == '/' || n == '!') {
                if (const std::size_t end = close_angle(i + 1); end != kNone) {
                    i = end;
                    continue;
                }
            }
        }
        // An opener that has no closer also ends up here and is kept as plain text.
        out += c;
    }
    return out;
}

float DrawNoteBlocks(const std::vector<NoteBlock>& blocks, ImVec2 position, float width, bool draw) {
    float y = position.y;
    bool drawn = false;
    for (const NoteBlock& block : blocks) {
        if (block.kind == NoteBlock::Kind::kHeading) {
            if (drawn) y += ui::Px(10);
            const ui::Colour colour = HeadingColour(block.heading);
            // The 18 is the chip's side padding, 9 on each side. When `width` caps the chip, the
            // text is shortened to what the padding leaves.
            const float chip_width = std::min(width, ui::MeasureText(kHeadingStyle, block.text).x + ui::Px(18));
            const float chip_height = ui::LineHeight(kHeadingStyle) + ui::Px(6);
            if (draw) {
                ui::FillRect(ImRect(position.x, y, position.x + chip_width, y + chip_height), ui::ScaleAlpha(colour, 0.16f), 4);
                ui::DrawText(kHeadingStyle, {position.x + ui::Px(9), y}, colour,
                             ui::Ellipsize(kHeadingStyle, block.text, chip_width - ui::Px(18)), chip_height);
            }
            y += chip_height + ui::Px(10);
            drawn = true;
            continue;
        }
        float indent = 0;
        if (block.kind == NoteBlock::Kind::kListItem) indent = ui::Px(float(block.level + 1) * 18);
        if (block.kind == NoteBlock::Kind::kQuote) indent = ui::Px(14);
        // Called even when only measuring, because the next block's position depends on this
        // height.
        const float height = ui::DrawWrappedText(kBodyStyle, {position.x + indent, y}, width - indent, kLineSpacing, kBodyColour,
                                                 block.text, draw);
        if (draw && block.kind == NoteBlock::Kind::kListItem) {
            const ui::Colour dot = block.level == 0 ? HeadingColour(block.heading) : kDeepDot;
            // Centres the dot on the first text line: 15 * 1.45 / 2 is 10.875 below its top. The
            // 15 repeats kBodyStyle's size, so the two must change together.
            ImGui::GetWindowDrawList()->AddCircleFilled({position.x + indent - ui::Px(10), y + ui::Px(15 * kLineSpacing / 2)},
                                                        ui::Px(2.5f), dot, 12);
        }
        if (draw && block.kind == NoteBlock::Kind::kQuote)
            ui::FillRect(ImRect(position.x, y + ui::Px(2), position.x + ui::Px(3), y + height - ui::Px(2)), kQuoteBar, 1.5f);
        y += height + ui::Px(8);
        drawn = true;
    }
    // The height includes the gap below the last block; it is 0 for no blocks.
    return y - position.y;
}

float DrawReleaseNotes(std::string_view body, ImVec2 position, float width, bool draw) {
    return DrawNoteBlocks(ParseReleaseNotes(body), position, width, draw);
}

}  // namespace launcher
