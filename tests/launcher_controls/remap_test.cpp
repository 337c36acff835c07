// The remap texts as the game reads them: reading both texts into masks, writing a controller's entry,
// and the three edits of the Controls page.
#include <gtest/gtest.h>

#include "launcher/controls/remap.h"

namespace launcher {
namespace {

constexpr std::uint64_t Bit(int n) { return std::uint64_t{1} << n; }
enum Slot { kA = 0, kB = 1, kX = 2, kY = 3, kGuide = 12 };
constexpr int kSouth = 0, kEast = 1, kWest = 2, kPaddle2 = 17, kPaddle4 = 19;

RemapMasks Defaults() {
    RemapMasks masks;
    BuildRemap(masks, "", "standard", true);
    return masks;
}

RemapMasks Effective(std::string_view remap, std::string_view device_remap, std::string_view type = "xboxone",
                     std::string_view key = "KEY") {
    RemapMasks masks;
    EffectiveRemap(masks, remap, device_remap, type, key);
    return masks;
}

TEST(RemapReading, EntriesApplyAsTheirKeysSay) {
    const RemapMasks defaults = Defaults();
    EXPECT_EQ(defaults[kA], Bit(kSouth) | Bit(kPaddle4));
    EXPECT_EQ(defaults[kGuide], Bit(5) | Bit(15) | Bit(20));
    EXPECT_EQ(defaults[6], Bit(32));

    struct Case {
        const char* name;
        std::string_view remap;
        std::string_view device_remap;
        std::string_view type;
        int slot;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"star with blanks and capitals", " * :  A = East | Paddle4 ", "", "ps5", kA, Bit(kEast) | Bit(kPaddle4)},
        {"type entry on its type", "ps4:x=", "", "ps4", kX, 0},
        {"type entry on another type", "ps4:x=", "", "xbox360", kX, defaults[kX]},
        {"type compared ignoring case", "PS4:x=west", "", "ps4", kX, Bit(kWest)},
        {"token without a key", "a=south", "", "ps4", kA, defaults[kA]},
        {"unknown control", "*:z=east", "", "ps4", kA, defaults[kA]},
        {"unknown input ignored", "*:a=south|foo", "", "ps4", kA, Bit(kSouth)},
        {"only unknown inputs", "*:a=foo", "", "ps4", kA, 0},
        {"later token wins", "*:a=east,a=west", "", "ps4", kA, Bit(kWest)},
        {"two entries of one key in order", "*:a=east;*:a=west", "", "ps4", kA, Bit(kWest)},
        {"type pass after every star", "ps4:a=east;*:a=west", "", "ps4", kA, Bit(kEast)},
        {"unknown type uses standard", "standard:b=west", "", "standard", kB, Bit(kWest)},
        {"device key split at the last colon", "", "AA:BB:CC:DD:EE:FF:a=east", "ps4", kA, Bit(kEast)},
        {"device key compared ignoring case", "", "key:a=west", "ps4", kA, Bit(kWest)},
        {"device entry after the type entry", "ps4:a=west", "KEY:a=east", "ps4", kA, Bit(kEast)},
        {"other device's entry", "", "OTHER:a=east", "ps4", kA, defaults[kA]},
        {"device entry without a key", "", ":a=east", "ps4", kA, defaults[kA]},
        {"trigger inputs", "*:a=lt|RT", "", "ps4", kA, Bit(32) | Bit(33)},
    };
    for (const Case& c : cases) {
        const std::string_view key = c.device_remap.starts_with("AA:") ? "aa:bb:cc:dd:ee:ff" : "KEY";
        EXPECT_EQ(Effective(c.remap, c.device_remap, c.type, key)[c.slot], c.expected) << c.name;
    }
    // A serial in the form of an address in the type text: its key "AA" is no type.
    RemapMasks masks;
    BuildRemap(masks, "AA:BB:CC:DD:EE:FF:a=east", "aa", true);
    EXPECT_EQ(masks[kA], defaults[kA]);
    // Star masks leave the type pass out.
    BuildRemap(masks, "ps4:a=east", "ps4", false);
    EXPECT_EQ(masks[kA], defaults[kA]);
}

TEST(RemapReading, LowestInputTestsButtonsThenTriggers) {
    EXPECT_EQ(LowestInput(0), -1);
    EXPECT_EQ(LowestInput(Bit(kSouth) | Bit(kPaddle4)), kSouth);
    EXPECT_EQ(LowestInput(Bit(25) | Bit(32)), 25);
    EXPECT_EQ(LowestInput(Bit(33) | Bit(32)), 32);
    EXPECT_EQ(LowestInput(Bit(26) | Bit(31) | Bit(33)), 33);
    EXPECT_EQ(LowestInput(Bit(26) | Bit(40)), -1);
    EXPECT_TRUE(RemapEntryMatches(" aa:bb :a=east", "AA:BB"));
    EXPECT_FALSE(RemapEntryMatches("KEY", "KEY"));
}

TEST(RemapWriting, EntriesAreWrittenLastAndOnlyWhereTheyDiffer) {
    const RemapMasks base = Defaults();
    std::string text = "unchanged";
    WriteDeviceRemap(text, "", "KEY", base, base);
    EXPECT_EQ(text, "");

    // The Part's example written from masks, and read back into the same masks.
    RemapMasks first = base;
    first[kA] = Bit(kEast);
    first[kB] = Bit(kSouth) | Bit(kPaddle2);
    RemapMasks second = base;
    second[kGuide] = 0;
    WriteDeviceRemap(text, "", "XYZ123", first, base);
    WriteDeviceRemap(text, text, "03000000abcd", second, base);
    EXPECT_EQ(text, "XYZ123:a=east,b=south|paddle2;03000000abcd:guide=");
    EXPECT_EQ(Effective("", text, "ps4", "XYZ123"), first);
    EXPECT_EQ(Effective("", text, "ps4", "03000000ABCD"), second);

    // Rewriting the first moves it last and keeps the others (malformed ones too) trimmed.
    WriteDeviceRemap(text, " junk ; xyz123:a=west ;; 03000000abcd:guide= ", "XYZ123", first, base);
    EXPECT_EQ(text, "junk;03000000abcd:guide=;XYZ123:a=east,b=south|paddle2");
}

TEST(RemapEdits, AssignExchangesAndTheStarStepRestores) {
    std::optional<std::string> text = AssignRemapInput("", "", "xboxone", "KEY", kA, kEast);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "KEY:a=east,b=south|paddle2");
    text = AssignRemapInput("", *text, "xboxone", "KEY", kA, kSouth);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "");
    // Already exactly that input: nothing to write.
    EXPECT_FALSE(AssignRemapInput("", "KEY:a=east", "xboxone", "KEY", kA, kEast));
    // An unassigned control takes the input without an exchange: the other control loses it.
    text = AssignRemapInput("", "KEY:a=", "xboxone", "KEY", kA, kEast);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "KEY:a=east,b=paddle2");
    // Back on the star level's input, the control gets the star level's extras even where the type
    // level differs.
    text = AssignRemapInput("*:a=west|paddle4;xboxone:a=south", "", "xboxone", "KEY", kA, kWest);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "KEY:a=west|paddle4,x=south|paddle3");
}

TEST(RemapEdits, ClearAndReset) {
    EXPECT_EQ(ClearRemapControl("", "OTHER:a=east", "ps4", "KEY", kGuide), "OTHER:a=east;KEY:guide=");
    const std::string remap = "*:a=east|paddle4,b=south|paddle2;ps4:x=north";
    const std::string reset = ResetDeviceRemap(remap, "KEY:y=west;OTHER:a=east", "ps4", "KEY");
    EXPECT_EQ(reset, "OTHER:a=east;KEY:x=west|paddle3");
    RemapMasks star;
    BuildRemap(star, remap, "ps4", false);
    EXPECT_EQ(Effective(remap, reset, "ps4", "KEY"), star);
}

}  // namespace
}  // namespace launcher
