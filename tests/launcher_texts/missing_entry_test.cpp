// The tables built from a German data file that leaves most entries out (tests/launcher_texts/data):
// each missing entry is English's, every given one stays German, and the escapes arrive as characters.
#include <gtest/gtest.h>

#include "launcher/shell/texts.h"

namespace launcher {
namespace {

TEST(TextTablesFromData, MissingEntriesFallBackOneByOne) {
    EXPECT_EQ(text_data::kMain[1][1], nullptr);
    EXPECT_STREQ(Texts(3)[0], "Spielen");
    EXPECT_STREQ(Texts(3)[1], Texts(1)[1]);
    EXPECT_STREQ(Texts(3)[1], "Achievements");
    EXPECT_STREQ(Texts(3)[9], "Version %s");
    EXPECT_STREQ(Texts(3)[17], Texts(1)[17]);
    EXPECT_STREQ(Texts(3)[18], "SPIELEN");
    EXPECT_STREQ(Texts(3)[333], "eine Zeile\r\nund \\ mit\tTab");
    EXPECT_STREQ(Texts(3)[536], Texts(1)[536]);
    EXPECT_STREQ(ExtraTexts(3)[0], "Willkommen im Backstage");
    EXPECT_STREQ(ExtraTexts(3)[1], ExtraTexts(1)[1]);
    // The other languages are whole.
    EXPECT_STREQ(Texts(4)[1], "Succès");
}

}  // namespace
}  // namespace launcher
