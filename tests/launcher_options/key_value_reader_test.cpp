/*
 * Checks how the bytes of an options file become a KeyMap, how many lines are reported as
 * unreadable, and how the typed getters interpret the stored text. The cases go through a real
 * file: WriteFile puts the bytes down and ReadKeyValueFile adds what it finds to the caller's map.
 * Storing and counting are separate results, so a line can be counted as unreadable and still
 * leave a value in the map. The getters work on a map alone and are tested without a file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "launcher/options/key_value_reader.h"
#include "options_fixture.h"

namespace launcher {
namespace {

// Binary mode keeps CR LF and NUL bytes as the case gives them. The unnamed stream closes before
// the path is returned, and a later call with the same name replaces the contents.
std::filesystem::path WriteFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = test::TestFolder() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Starts from an empty map, so no key of an earlier case can satisfy a later one. The count of
// unreadable lines is dropped here and has its own test.
KeyMap Read(const std::string& bytes) {
    KeyMap map;
    ReadKeyValueFile(WriteFile("reader_case.toml", bytes), map);
    return map;
}

TEST(KeyValueReader, LinesOfOneFile) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string key;
        std::optional<std::string> value;
    };
    // No value means that the key must be absent, which differs from a key stored with empty text,
    // as the two quotes give. A pair of enclosing quotes is taken off, but a lone quote stays in
    // the value, and escapes are left for GetEscapedOption to resolve.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBFmonitor = 2\n", "monitor", "2"},
        {"comment after a value", "user_language = 3 # German\n", "user_language", "3"},
        {"# inside quotes kept", "name = \"a # b\"\n", "name", "a # b"},
        {"a lone double quote stays", "name = \"\n", "name", "\""},
        {"two quotes give empty", "keybind_a = \"\"\n", "keybind_a", ""},
        {"blanks inside quotes stay", "name = \"  x  \"\n", "name", "  x  "},
        {"escapes stay as read", "name = \"a\\\"b\"\n", "name", "a\\\"b"},
        {"section prefixes its keys", "[devuvo_z_avezirod]\naspect = 2.3889\n", "devuvo_z_avezirod_aspect", "2.3889"},
        {"section key not stored bare", "[devuvo_z_avezirod]\naspect = 2.3889\n", "aspect", std::nullopt},
        {"empty header ends the section", "[a]\n[ ]\nb = 1\n", "b", "1"},
        {"a key given twice is neither value", "monitor = 1\nmonitor = 3\n", "monitor", std::nullopt},
        {"line without =", "monitor\nframe = 1\n", "monitor", std::nullopt},
        {"CR LF lines", "monitor = 2\r\nfullscreen = false\r\n", "fullscreen", "false"},
        {"no final line feed", "monitor = 4", "monitor", "4"},
        {"blank key and value trimmed", " \tmonitor\t=\t 5 \t\n", "monitor", "5"},
        {"# at line start is a comment", "# monitor = 2\n", "monitor", std::nullopt},
        {"a quote before # hides it", "a = x\"#y\n", "a", "x\"#y"},
        {"only the first = splits", "a = b = c\n", "a", "b = c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KeyMap map = Read(c.bytes);
        const auto it = map.find(c.key);
        if (c.value) {
            // Has to be fatal: going on with the end iterator would dereference it in the next
            // line.
            ASSERT_NE(it, map.end());
            EXPECT_EQ(it->second, *c.value);
        } else {
            EXPECT_EQ(it, map.end());
        }
    }
}

// A line counts as unreadable unless it is blank, a comment, a [section] or a bare key = a value
// the file's forms allow: a closed string, a decimal number, true or false.
TEST(KeyValueReader, CountsEveryLineWhoseSettingCannotBeRead) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;
        int unreadable;
    };
    // The s suffix keeps the NUL bytes; a plain literal would be cut at the first one when
    // converted to std::string. The mark before frame is a literal of its own because f is a hex
    // digit and would otherwise be taken into the \xBF escape. In the case of four bad numbers
    // each line counts once: a second point, a hex prefix, an exponent without digits and a sign
    // alone.
    const Case cases[] = {
        {"bytes of another file with an =", "\x00\x01\xff\xfe this line is damaged [[[ =\n"s, 1},
        {"no key that could be one", "@@@ \xe2\x80\xa6=\xe2\x80\xa6\n", 1},
        {"closing quote missing", "devuvo_z_avezirod_antialiasing = \"fxaa\n", 1},
        {"a lone quote", "name = \"\n", 1},
        {"a quote left open hides a #", "a = \"x # note\n", 1},
        {"NUL bytes after a number", "monitor = 2\0\0\n"s, 1},
        {"a line of NUL bytes", "\0\0\0\0\n"s, 1},
        {"a word without quotes", "gpu_backend = vulkan\n", 1},
        {"no value", "monitor =\n", 1},
        {"a blank inside the key", "my key = 1\n", 1},
        {"not a decimal number", "a = 1.2.3\nb = 0x10\nc = 1e\nd = -\n", 4},
        {"a mark not at the file's start", "monitor = 1\n\xEF\xBB\xBF" "frame = 2\n", 1},
        {"only the first = splits", "a = b = c\n", 1},
        {"the lines without a key, as before", "monitor\n[\n= 7\n", 3},
        {"the forms the launcher writes", "a = 1\nb = -12\nc = 1.00\nd = 0.9\ne = \"\"\nf = true\ng = false\n"
                                          "h = \"a \\\"b\\\" c\"\ni = 1e-3\nj = .5\nk = +3\n", 0},
        {"byte-order mark, comments, sections, blanks", "\xEF\xBB\xBF# options\n\n[devuvo_z_avezirod]\n"
                                                        "aspect = 2.3889 # 21:9\n[ ]\n\t\n", 0},
        {"CR LF lines", "monitor = 2\r\nfullscreen = false\r\nname = \"x\"\r\n", 0},
        {"a quoted value with a # inside", "name = \"a # b\" # note\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyMap map;
        EXPECT_EQ(ReadKeyValueFile(WriteFile("reader_count.toml", c.bytes), map), c.unreadable);
    }
}

TEST(KeyValueReader, SecondFileWinsAndSectionsEndWithTheirFile) {
    KeyMap map;
    // The first file ends inside an open section. If that carried over, the second file's aspect
    // would be stored with the section's prefix and the lookup of the bare key would fail.
    ReadKeyValueFile(WriteFile("reader_first.toml", "gpu_backend = \"vulkan\"\nmonitor = 2\n[devuvo_z_avezirod]\n"), map);
    ReadKeyValueFile(WriteFile("reader_second.toml", "monitor = 3\naspect = 1\n"), map);
    // A file that does not exist leaves the map as it was, so the size below is still 3.
    ReadKeyValueFile(test::TestFolder() / "reader_missing.toml", map);
    EXPECT_EQ(map.at("gpu_backend"), "vulkan");
    // Across files the later value wins, unlike a key given twice in one file, which is dropped.
    EXPECT_EQ(map.at("monitor"), "3");
    EXPECT_EQ(map.at("aspect"), "1");
    EXPECT_EQ(map.size(), 3u);
}

TEST(KeyValueReader, TrimSpaces) {
    EXPECT_EQ(TrimSpaces(" \t\r\nab c\r\n\t "), "ab c");
    EXPECT_EQ(TrimSpaces(" \t\r\n"), "");
    EXPECT_EQ(TrimSpaces(""), "");
}

TEST(KeyValueReader, IntegersFromTheValuesStart) {
    struct Case {
        const char* value;
        int expected;
    };
    // Reading stops at the first character that cannot continue the number, so 720.5 gives 720 and
    // 0x10 gives the 0 before the x. Text without digits gives the fallback 99, and so does a
    // number outside int, which is not clamped: 2147483648 is one too many. The lowest int is
    // written as a difference because 2147483648 is no int literal.
    const Case cases[] = {
        {"720", 720},         {"720.5", 720},      {"  -12", -12},       {"+7x", 7},
        {"abc", 99},          {"", 99},            {"-", 99},            {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},          {"2147483648", 99},   {"99999999999", 99},
        {"-99999999999", 99}, {"0x10", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const KeyMap map{{"k", c.value}};
        EXPECT_EQ(GetIntOption(map, "k", 99), c.expected);
    }
    EXPECT_EQ(GetIntOption({}, "k", 99), 99);
    // This value is far beyond 32 bits and must come back whole; the next has 20 digits, too many
    // for 64 bits, and gives the fallback.
    EXPECT_EQ(GetInt64Option({{"k", "1734567890123"}}, "k", 0), 1734567890123);
    EXPECT_EQ(GetInt64Option({{"k", "99999999999999999999"}}, "k", 0), 0);
}

TEST(KeyValueReader, DoublesBoolsAndEscapes) {
    struct DoubleCase {
        const char* value;
        double expected;
    };
    // Trailing text is ignored as for integers. Infinities, NaN and the overflowing 1e400 give the
    // fallback, so a caller receives a finite number as long as its fallback is one, while the
    // tiny 1e-12 is kept.
    const DoubleCase doubles[] = {{"143.6", 143.6}, {" 2.5fps", 2.5}, {"x", -1}, {"", -1},
                                  {"inf", -1},      {"nan", -1},      {"-infinity", -1}, {"1e400", -1},
                                  {"1e-12", 1e-12}};
    for (const DoubleCase& c : doubles) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(GetDoubleOption({{"k", c.value}}, "k", -1), c.expected);
    }
    struct BoolCase {
        const char* value;
        bool fallback, expected;
    };
    // The fallback is chosen to differ from the expected result where the word must be recognised.
    // True with a capital and 1 are not recognised, so they return whatever fallback they are
    // given.
    const BoolCase bools[] = {{"true", false, true}, {"false", true, false}, {"True", false, false},
                              {"1", true, true},     {"", false, false}};
    for (const BoolCase& c : bools) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(GetBoolOption({{"k", c.value}}, "k", c.fallback), c.expected);
    }
    struct EscapeCase {
        const char* value;
        const char* expected;
    };
    // A backslash is dropped and the character after it kept as it is, so \n becomes the letter n
    // and not a line feed. A backslash at the very end has nothing to escape and stays.
    const EscapeCase escapes[] = {{"a\\\\b", "a\\b"}, {"say \\\"hi\\\"", "say \"hi\""}, {"end\\", "end\\"},
                                  {"\\n", "n"},       {"plain", "plain"}};
    for (const EscapeCase& c : escapes) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(GetEscapedOption({{"k", c.value}}, "k"), c.expected);
    }
    EXPECT_EQ(GetEscapedOption({}, "k"), "");
}

}  // namespace
}  // namespace launcher
