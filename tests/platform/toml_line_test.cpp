/*
 * Checks the two steps of reading TOML by lines: SplitTomlLines cuts a text into lines, and
 * ReadTomlLine says what one line is and takes it apart. The tests are independent, as the first
 * hands its lines straight to the reader without the splitter. Each row of that table states the
 * kind, key, value text and value together, so a line that is no setting must also be shown to
 * carry no value.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/toml_line.h"

namespace platform {
namespace {

using namespace std::string_literals;

// The value as one text, so a table can say what was read: a string as itself, other kinds by name.
std::string ValueOf(const TomlLine& read) {
    const toml::node* value = read.Value();
    if (!value) return "(none)";
    if (const auto* text = value->as_string()) return "string " + text->get();
    if (const auto* integer = value->as_integer()) return "integer " + std::to_string(integer->get());
    // Named by kind only, which avoids comparing printed floats; the value_text column still
    // checks how the number was written.
    if (value->is_floating_point()) return "float";
    if (const auto* boolean = value->as_boolean()) return boolean->get() ? "true" : "false";
    if (value->is_array()) return "list";
    if (value->is_table()) return "table";
    // Dates and times end here, as 1979-05-27 does.
    return "another kind";
}

TEST(TomlLine, SaysWhatEachLineIs) {
    struct Case {
        std::string line;
        TomlLineKind kind;
        // The key's parts, split at its dots, without quotes or the spaces around them: [ a . "b
        // c" ] gives "a" and "b c".
        std::vector<std::string> key;
        // True only for a key of one unquoted part: days is bare, while "days" in quotes and a.b
        // are not.
        bool bare_key;
        // The value as the line spells it, without the spaces around it or a comment after it:
        // 0x10 stays "0x10" here while the value column reads integer 16.
        std::string value_text;
        std::string value;
    };
    constexpr auto kBlank = TomlLineKind::kBlank, kComment = TomlLineKind::kComment, kTable = TomlLineKind::kTable,
                   kSetting = TomlLineKind::kSetting, kUnreadable = TomlLineKind::kUnreadable;
    // An unreadable line gives no partial result, even when its key alone would parse. Two
    // spellings in the table matter. The s suffix on "n = 9\0\0" keeps both zero bytes, seven
    // characters in all; without it the string would stop at the 9 and be a good setting. The
    // literal is broken after \x01 because the b that follows is a hex digit and would join the
    // escape.
    const Case cases[] = {
        {"", kBlank, {}, false, "", "(none)"},
        {" \t ", kBlank, {}, false, "", "(none)"},
        {"  # a note", kComment, {}, false, "", "(none)"},
        {"# \x01", kUnreadable, {}, false, "", "(none)"},                 // a control byte in a comment
        {"# caf\xE9", kUnreadable, {}, false, "", "(none)"},              // a byte that is no UTF-8
        {"[days]", kTable, {"days"}, true, "", "(none)"},
        {" [ a . \"b c\" ] # note", kTable, {"a", "b c"}, false, "", "(none)"},
        {"[\"days\"]", kTable, {"days"}, false, "", "(none)"},
        {"[[days]]", kUnreadable, {}, false, "", "(none)"},
        {"[]", kUnreadable, {}, false, "", "(none)"},
        {"[days", kUnreadable, {}, false, "", "(none)"},
        {"seconds = 90", kSetting, {"seconds"}, true, "90", "integer 90"},
        {"\tseconds=0x10  # hex", kSetting, {"seconds"}, true, "0x10", "integer 16"},
        {"\"2024-01-05\" = 30", kSetting, {"2024-01-05"}, false, "30", "integer 30"},
        {"\"seconds\" = 30", kSetting, {"seconds"}, false, "30", "integer 30"},
        {"a.b = 1.5", kSetting, {"a", "b"}, false, "1.5", "float"},
        {"a = { b = 1 }", kSetting, {"a"}, true, "{ b = 1 }", "table"},
        {"a = [1, 2] # two", kSetting, {"a"}, true, "[1, 2]", "list"},
        {"a = 1979-05-27", kSetting, {"a"}, true, "1979-05-27", "another kind"},
        {"name = \"Mic #2 \\\"x\\\"\" # note", kSetting, {"name"}, true, "\"Mic #2 \\\"x\\\"\"", "string Mic #2 \"x\""},
        {"name = 'C:\\a'", kSetting, {"name"}, true, "'C:\\a'", "string C:\\a"},
        // The value's text is found by characters, not bytes, when the line holds letters of more than one.
        {"\"caf\xC3\xA9\" = \"\xC3\xBC x\" # \xE2\x80\xA6", kSetting, {"caf\xC3\xA9"}, false, "\"\xC3\xBC x\"",
         "string \xC3\xBC x"},
        {"flag = true", kSetting, {"flag"}, true, "true", "true"},
        {"flag = TRUE", kUnreadable, {}, false, "", "(none)"},
        {"name = \"a\\q\"", kUnreadable, {}, false, "", "(none)"},
        {"name = \"open", kUnreadable, {}, false, "", "(none)"},
        {"name = \"a\x01" "b\"", kUnreadable, {}, false, "", "(none)"},
        {"name = \"\xFF\"", kUnreadable, {}, false, "", "(none)"},
        {"n = 9\0\0"s, kUnreadable, {}, false, "", "(none)"},
        {"n = 9\r", kUnreadable, {}, false, "", "(none)"},  // a carriage return that ends no line
        {"n = .5", kUnreadable, {}, false, "", "(none)"},
        {"n = 01", kUnreadable, {}, false, "", "(none)"},
        {"n = 1 m = 2", kUnreadable, {}, false, "", "(none)"},
        {"= 7", kUnreadable, {}, false, "", "(none)"},
        {"words and no equals sign", kUnreadable, {}, false, "", "(none)"},
        {"\xEF\xBB\xBFn = 1", kUnreadable, {}, false, "", "(none)"},  // a byte-order mark inside the file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const TomlLine read = ReadTomlLine(c.line);
        // These checks do not stop the test, so one run shows every field that differs in a row.
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.key, c.key);
        EXPECT_EQ(read.bare_key, c.bare_key);
        EXPECT_EQ(read.value_text, c.value_text);
        EXPECT_EQ(ValueOf(read), c.value);
    }
}

TEST(TomlLine, SplitsTheFileIntoLinesWithoutTheirEnds) {
    struct Case {
        const char* what;
        std::string text;
        // Views into string literals, which live as long as the program, so the expected lines
        // cannot dangle.
        std::vector<std::string_view> lines;
    };
    // A line feed ends a line and does not open another, so "a = 1\nb = 2\n" is two lines and an
    // empty text is none. A carriage return is dropped before a line feed or at the end of the
    // text, and a byte-order mark only at the very start. Elsewhere both stay in their line, where
    // ReadTomlLine can refuse them.
    const Case cases[] = {
        {"nothing", "", {}},
        {"line feeds", "a = 1\nb = 2\n", {"a = 1", "b = 2"}},
        {"no final line feed", "a = 1\nb = 2", {"a = 1", "b = 2"}},
        {"CR LF", "a = 1\r\n\r\nb = 2\r\n", {"a = 1", "", "b = 2"}},
        {"a carriage return that ends the text", "a = 1\r\nb = 2\r", {"a = 1", "b = 2"}},
        {"a bare carriage return stays inside its line", "a = 1\rb = 2\n", {"a = 1\rb = 2"}},
        {"a byte-order mark before the first line", "\xEF\xBB\xBF" "a = 1\n", {"a = 1"}},
        {"a byte-order mark later stays", "a = 1\n\xEF\xBB\xBF" "b = 2\n", {"a = 1", "\xEF\xBB\xBF" "b = 2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SplitTomlLines(c.text), c.lines);
    }
}

}  // namespace
}  // namespace platform
