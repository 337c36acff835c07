/*
 * Checks the text helpers of the profile store by comparing their results with fixed tables and by
 * a round trip. TomlQuote's output goes through ReadBack, where toml++ parses it as a document, so
 * an escape that looks right but reads back differently still fails. Encode builds valid UTF-8 for
 * the random round trip, and PathToUtf8 is given ill-formed bytes on purpose. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "profile_store/store_text.h"

namespace {

using namespace launcher;

// The text as a value of a TOML document, read back by toml++; nothing when toml++ rejects it.
std::optional<std::string> ReadBack(std::string_view quoted) {
    // toml::parse reports bad syntax by throwing, and as_string gives null for a value of another
    // type; both end in nullopt. The string is copied into the result before the table that owns
    // it goes away.
    try {
        const toml::table table = toml::parse("v = " + std::string(quoted) + "\n");
        if (const auto* value = table["v"].as_string()) return value->get();
    } catch (const toml::parse_error&) {
    }
    return std::nullopt;
}

// Encodes one code point as UTF-8, with the branch choosing one to four bytes. It checks nothing,
// so the caller must keep out surrogates and values above 0x10FFFF. U+00EB takes the second
// branch: 0xEB >> 6 is 3, giving C3, and 0xEB & 0x3F is 0x2B, giving AB.
std::string Encode(char32_t code_point) {
    std::string text;
    if (code_point < 0x80) {
        text += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        text += static_cast<char>(0xC0 | (code_point >> 6));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        text += static_cast<char>(0xE0 | (code_point >> 12));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        // U+1F3B8 gives F0 (top bits 0), 9F (0x1F), 8E (0x0E) and B8 (0x38).
        text += static_cast<char>(0xF0 | (code_point >> 18));
        text += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return text;
}

TEST(ProfileStoreText, TomlQuoteEscapes) {
    struct Case {
        std::string_view text, quoted;
    };
    const Case cases[] = {
        {"", R"("")"},
        {std::string_view("\"\\\t\x01", 4), R"("\"\\\t\u0001")"},
        {"a\nb\rc", R"("a\nb\rc")"},
        {"\x1F", R"("\u001F")"},
        {"\x7F", R"("\u007F")"},
        {"Zo\xC3\xAB", "\"Zo\xC3\xAB\""},
        {"plain text", R"("plain text")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(TomlQuote(c.text), c.quoted);
    }
}

TEST(ProfileStoreText, TomlQuoteReadsBackEveryAsciiByte) {
    // The counter is an int because a signed char could never exceed 0x7F and the loop would not
    // end.
    for (int byte = 0x01; byte <= 0x7F; ++byte) {
        SCOPED_TRACE(byte);
        const std::string text(1, static_cast<char>(byte));
        // A document toml++ rejects gives nullopt, which equals no string, so rejection fails here
        // as well.
        EXPECT_EQ(ReadBack(TomlQuote(text)), text);
    }
}

TEST(ProfileStoreText, TomlQuoteReadsBackRandomValidUtf8) {
    // The fixed seed repeats the same engine sequence on each run, so a failing round can be
    // reproduced with the same standard library.
    std::mt19937 generator(20261219);
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<int> plane(0, 3);  // favour the ranges where the escapes and multi-byte forms lie
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int i = length(generator); i > 0; --i) {
            const std::uint32_t limits[] = {0x80, 0x800, 0x10000, 0x110000};
            // The limit is drawn first, then a code point below it, so at least a quarter of the
            // draws are ASCII; one draw over the whole range would almost never be. The lower
            // bound 1 keeps NUL out.
            char32_t code_point = std::uniform_int_distribution<std::uint32_t>(1, limits[plane(generator)] - 1)(generator);
            // Surrogates have no valid UTF-8 form, and Encode would write them out as ill-formed
            // bytes.
            if (code_point >= 0xD800 && code_point <= 0xDFFF) code_point = 0xFFFD;
            text += Encode(code_point);
        }
        SCOPED_TRACE(TomlQuote(text));
        ASSERT_EQ(ReadBack(TomlQuote(text)), text);
    }
}

// A truncated sequence that began validly becomes one replacement character as a whole: E2 82
// before z gives one. Bytes that can't begin or continue a valid sequence are replaced singly: C0
// is no lead byte, and A0 may not follow ED, so ED A0 80 gives three.
TEST(ProfileStoreText, PathToUtf8ReplacesIllFormedSequences) {
    const std::string kReplacement = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes, text;
    };
    const Case cases[] = {
        {"valid text passes", "/home/Zo\xC3\xAB/\xE2\x82\xAC/\xF0\x9F\x8E\xB8", "/home/Zo\xC3\xAB/\xE2\x82\xAC/\xF0\x9F\x8E\xB8"},
        {"Latin-1 byte", "caf\xE9.bin", "caf" + kReplacement + ".bin"},
        {"lone continuation", "a\x80z", "a" + kReplacement + "z"},
        {"overlong slash", "\xC0\xAF", kReplacement + kReplacement},
        {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        {"truncated three-byte", "\xE2\x82z", kReplacement + "z"},
        {"truncated at the end", "x\xF0\x9F\x8E", "x" + kReplacement},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathToUtf8(std::filesystem::path(c.bytes)), c.text);
    }
}

TEST(ProfileStoreText, PathWithInvalidByteGivesReadableFile) {
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and the f of fire is one.
    const std::filesystem::path path = Utf8ToPath("/games/Stage\xFF" "fire/StagefireLauncher");
    EXPECT_EQ(path.native(), "/games/Stage\xFF" "fire/StagefireLauncher");  // the path keeps its bytes
    const std::optional<std::string> text = ReadBack(TomlQuote(PathToUtf8(path)));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "/games/Stage\xEF\xBF\xBD" "fire/StagefireLauncher");
}

TEST(ProfileStoreText, TrimPrefixAndLength) {
    EXPECT_EQ(Trim(" \t Ann\r\n"), "Ann");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(Trim("\xC2\xA0" "Ann "), "\xC2\xA0" "Ann");  // a no-break space is not trimmed

    struct Case {
        std::string_view text;
        std::size_t count;
        std::string_view prefix;
    };
    // The count is in code points, not bytes: fourteen letters and one two-byte character make a
    // prefix of 15 that is 16 bytes long. A text shorter than the count comes back whole.
    const Case cases[] = {
        {"abcdefghijklmnopqrst", 15, "abcdefghijklmno"},
        {"\xC3\xA4" "bc", 2, "\xC3\xA4" "b"},
        {"abcdefghijklmn\xC3\xA4xyz", 15, "abcdefghijklmn\xC3\xA4"},
        {"short", 15, "short"},
        {"\x80\x80" "ab", 1, "\x80\x80" "a"},  // continuation bytes at the start stay with the prefix
        {"abc", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf8Prefix(c.text, c.count), c.prefix);
    }
    EXPECT_EQ(Utf8Length("\xC3\xA4" "bc"), 3u);
    EXPECT_EQ(Utf8Length("\xF0\x9F\x8E\xB8!"), 2u);
    EXPECT_EQ(Utf8Length(""), 0u);
}

TEST(ProfileStoreText, TitleIdNames) {
    struct Case {
        const char* name;
        bool title_id;
    };
    // A title id name is exactly eight hex digits in either case, so seven, nine, a G or an added
    // extension all fail.
    const Case cases[] = {
        {"51A70C3E", true}, {"51a70c3e", true}, {"0000ABCD", true}, {"51A70C3", false},
        {"51A70C3E0", false}, {"51A70G3E", false}, {"", false}, {"51A70C3E.toml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTitleIdName(c.name), c.title_id);
    }
    // The text form is padded with zeros to eight digits and uses uppercase.
    EXPECT_EQ(TitleIdText(0xABCD), "0000ABCD");
    EXPECT_EQ(TitleIdText(0x51A70C3E), "51A70C3E");
}

}  // namespace
