/*
 * Checks the wording and figures of the set-up screen as plain functions, without a window. Sizes,
 * percentages, rates, remaining times and error cards go in as numbers and are compared as
 * finished text or values, often right at a limit. RateSampler is the exception that keeps state:
 * its samples build on one another, so the order of the calls in its test matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "launcher/setup/setup_texts.h"

namespace {

using namespace launcher;

constexpr LanguageCode kEnglish = 1;
constexpr LanguageCode kGerman = 3;
// Sample takes its times in nanoseconds.
constexpr std::int64_t kSecond = 1'000'000'000;

// True when the text doesn't stop in the middle of a UTF-8 character. It trusts each lead byte for
// the length and doesn't look at the continuation bytes: in "a" followed by a lone C3, the lead at
// 1 asks for 2 bytes, 1 + 2 exceeds the size of 2, and the result is false.
bool EndsInWholeCharacter(const std::string& text) {
    // Walk the text as UTF-8; a lead byte whose continuation bytes run past the end is a broken tail.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + length > text.size()) return false;
        i += length;
    }
    return true;
}

TEST(SetupTexts, GigabytesUseTheLanguagesDecimalSeparator) {
    EXPECT_EQ(FormatGigabytes(kNeededSpaceEstimate, kEnglish), "5.1");
    EXPECT_EQ(FormatGigabytes(kNeededSpaceEstimate, kGerman), "5,1");
    EXPECT_EQ(FormatGigabytes(0, kEnglish), "0.0");
    // A gigabyte here is 2^30 bytes. Counted in units of 10^9, the same number would read 3,2.
    EXPECT_EQ(FormatGigabytes(3ull << 30, kGerman), "3,0");
}

TEST(SetupTexts, FormatTextFillsAndNeverEndsInABrokenCharacter) {
    EXPECT_EQ(FormatText("%s: %s", "/x/a.iso", "No space left"), "/x/a.iso: No space left");
    // A percent sign followed by a space is ordinary text and uses up no argument.
    EXPECT_EQ(FormatText("100 % %s", "sure"), "100 % sure");

    // "é" is two bytes and "€" three: every alignment of a character against the 1,023-byte cap.
    for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xB8"}) {
        // The padding of 0 to 3 bytes shifts the characters against the cap, so for each length
        // some runs would be cut in the middle of one.
        for (std::size_t pad = 0; pad < 4; ++pad) {
            std::string path(pad, 'a');
            while (path.size() < 1100) path += character;
            const std::string text = FormatText("%s: %s", path, "failed");
            SCOPED_TRACE(testing::Message() << "character of " << character.size() << " bytes, pad " << pad);
            EXPECT_LE(text.size(), 1023u);
            // The cut may drop only the character that doesn't fit. With four-byte characters the
            // text must keep at least 1,020 bytes.
            EXPECT_GT(text.size(), 1023u - character.size());
            EXPECT_TRUE(EndsInWholeCharacter(text));
        }
    }
}

TEST(SetupTexts, PercentageReachesOneHundredOnlyWhenDone) {
    struct Case {
        std::uint64_t done, total;
        bool finished;
        int percent;
    };
    // The figure is rounded down and held at 99 until the work is finished, even with all bytes
    // written. A total of 0 must not be divided by: it gives 0 while running and 100 when
    // finished.
    for (const Case& c : {Case{0, 0, false, 0}, Case{1, 4, false, 25}, Case{999, 1000, false, 99},
                          Case{1000, 1000, false, 99}, Case{1000, 1000, true, 100}, Case{0, 0, true, 100}}) {
        EXPECT_EQ(ExtractionPercentage(c.done, c.total, c.finished), c.percent)
            << c.done << " of " << c.total << (c.finished ? " finished" : " running");
    }
}

TEST(SetupTexts, RateIsSmoothedFromSamplesHalfASecondApart) {
    RateSampler sampler;
    const std::int64_t start = 50 * kSecond;
    sampler.Sample(start, 0);
    EXPECT_EQ(sampler.BytesPerSecond(), 0) << "one sample gives no rate";
    sampler.Sample(start + 4 * kSecond / 10, 1000);
    EXPECT_EQ(sampler.BytesPerSecond(), 0) << "0.4 s is too short";
    // Measured from the first sample, since the one at 0.4 s was not taken: 100 bytes in 1 s.
    sampler.Sample(start + kSecond, 100);
    EXPECT_DOUBLE_EQ(sampler.BytesPerSecond(), 100);
    sampler.Sample(start + 2 * kSecond, 300);
    // The new rate is (300 - 100) / 1 s = 200, and it counts for 0.3 against 0.7 for the old one,
    // which gives 130.
    EXPECT_DOUBLE_EQ(sampler.BytesPerSecond(), 0.7 * 100 + 0.3 * 200);
    sampler.Sample(start + 2 * kSecond + 4 * kSecond / 10, 100'000);
    EXPECT_DOUBLE_EQ(sampler.BytesPerSecond(), 130) << "a sample 0.4 s after the last changes nothing";
    sampler.Sample(start + 3 * kSecond, 430);
    // (430 - 300) / 1 s = 130, so the average stays. Had the 100,000 been taken, the byte count
    // would seem to run backwards.
    EXPECT_DOUBLE_EQ(sampler.BytesPerSecond(), 0.7 * 130 + 0.3 * 130) << "measured from the last taken sample";
    sampler.Reset();
    EXPECT_EQ(sampler.BytesPerSecond(), 0);
}

TEST(SetupTexts, RemainingTime) {
    struct Case {
        std::uint64_t done, total;
        double rate;
        const char* text;
    };
    // 6,000,000 bytes at 60,000 a second take 100 s, or 01:40. A dash stands for no rate, a rate
    // too low to give a sensible time, or nothing left. 44.5 s is shown as 45, and minutes run
    // past 59 with no hours.
    for (const Case& c : {Case{0, 6'000'000, 60'000, "01:40"}, Case{0, 6'000'000, 0, "\u2014"},
                          Case{0, 6'000'000, 1.0, "\u2014"}, Case{6'000'000, 6'000'000, 60'000, "\u2014"},
                          Case{0, 89, 2, "00:45"}, Case{0, 7'200'000, 1000, "120:00"}}) {
        EXPECT_EQ(RemainingTime(c.done, c.total, c.rate), c.text) << c.total - c.done << " left at " << c.rate;
    }
}

// Both the title ID and the CRC are passed for each status, and the status alone decides which
// appears. Statuses 1, 7 and -1 have no card of their own and share the one for an unreadable
// file.
TEST(SetupTexts, ErrorCardByStatus) {
    struct Case {
        int status;
        const char* title;
        const char* body;
        const char* detail;
    };
    const char* wrong = "This ISO is not the right game";
    const char* not_it = "The file is not Stagefire for Xbox 360.";
    const char* unreadable = "The file cannot be read";
    const char* damaged = "It is not an Xbox 360 disc image, or it is damaged.";
    const char* no_disc = "None (not an Xbox 360 disc)";
    for (const Case& c : {
             Case{2, wrong, not_it, no_disc},
             Case{3, wrong, not_it, "No default.xex"},
             Case{4, wrong, not_it, "Title ID 12345678"},
             Case{5, "This version of the game is not supported",
                  "It is Stagefire, but another version or region: this recompilation needs the USA version.",
                  "Stagefire (CRC 0BADF00D)"},
             Case{1, unreadable, damaged, no_disc},
             Case{7, unreadable, damaged, no_disc},
             Case{-1, unreadable, damaged, no_disc},
         }) {
        const ErrorCardTexts card = ErrorCard(c.status, 0x12345678, 0x0BADF00D, kEnglish);
        EXPECT_EQ(card.title, c.title) << "status " << c.status;
        EXPECT_EQ(card.body, c.body) << "status " << c.status;
        EXPECT_EQ(card.detail, c.detail) << "status " << c.status;
    }
}

}  // namespace
