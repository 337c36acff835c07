// Shots of the four profile pages in English and German at 1280 x 720 and 1920 x 1080, kept in the
// build folder for review, with a name and a motto longer than any page has room for: each shot is
// checked to shorten them with "…" and to draw no text over another.
#include <filesystem>
#include <string>

#include "launcher/shell/picture.h"
#include "tests/launcher_profile_pages/pages_fixture.h"

namespace launcher::test {
namespace {

const std::string kLongName(15, 'W');
const std::string kLongMotto(40, 'W');

bool EndsWithEllipsis(const std::string& text) { return text.ends_with("\xe2\x80\xa6"); }

// Texts whose line boxes cross by more than a few pixels each way (a title's line may reach 6 into
// the line under it, whose glyphs start lower).
std::vector<std::string> Overlaps(const std::vector<ui::RecordedText>& texts) {
    const float tolerance = 6 * ui::Scale() + 1;
    std::vector<std::string> found;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const ui::RecordedText& a = texts[i];
            const ui::RecordedText& b = texts[j];
            const float width = std::min(a.max.x, b.max.x) - std::max(a.min.x, b.min.x);
            const float height = std::min(a.max.y, b.max.y) - std::max(a.min.y, b.min.y);
            if (width > 2 && height > tolerance) found.push_back("\"" + a.text + "\" and \"" + b.text + "\"");
        }
    }
    return found;
}

TEST_F(ProfilePages, ShotsKeptForReview) {
    WriteStore(kLongName, kLongMotto);
    const fs::path keep = STAGEFIRE_SHOTS_KEEP;
    fs::create_directories(keep);
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{1280, 720}, Size{1920, 1080}}) {
        for (const auto& [language, code] : {std::pair{"en", LanguageCode{1}}, std::pair{"de", LanguageCode{3}}}) {
            Open(size.width, size.height);
            App& app = Start(code);
            for (const Page page : {kProfilesPage, kProfilePage, kProfileGamePage, kProfileEditPage}) {
                const std::string name = "profile_page" + std::to_string(page) + "_" + language + "_" +
                                         std::to_string(size.width);
                SCOPED_TRACE(name);
                if (page == kProfileEditPage) {
                    Show(kProfilesPage);
                    app.profiles.OpenProfileEdit(app);
                    harness_->Frames(3);
                } else {
                    Show(page);
                }
                ASSERT_EQ(app.CurrentPage(), page);
                const stagefire::test::WindowShot shot = harness_->Frame();
                // Where they are drawn, the name (Oswald) and the motto (Source Sans 3) fit their room.
                bool name_shortened = false;
                bool motto_shortened = false;
                for (const ui::RecordedText& text : harness_->Texts()) {
                    if (!text.text.starts_with("WWW")) continue;
                    const bool oswald = text.font == ui::Font::kOswaldBold;
                    (oswald ? name_shortened : motto_shortened) = EndsWithEllipsis(text.text);
                    EXPECT_TRUE(oswald || EndsWithEllipsis(text.text)) << text.text;
                }
                EXPECT_TRUE(name_shortened || page == kProfilePage || page == kProfileGamePage);
                EXPECT_TRUE(motto_shortened || page != kProfileEditPage);
                EXPECT_EQ(Overlaps(harness_->Texts()), std::vector<std::string>{});
                Picture picture{shot.pixels, static_cast<std::uint32_t>(shot.width),
                                static_cast<std::uint32_t>(shot.height)};
                EXPECT_TRUE(SaveAvatarPng(keep / (name + ".png"), picture));
            }
        }
    }
}

}  // namespace
}  // namespace launcher::test
