// The Updates page on a real window under the test's X server: the App driven through the loop's own
// event and frame code against a loopback release service, real X keys and clicks, the screen read
// back, the kit's text and item records and the files the page writes.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "install_fixture.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/text.h"
#include "loopback_server.h"
#include "tests/support/launcher_page_harness.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::LoopbackServer;
using stagefire::test::PageHarness;
using stagefire::test::WindowShot;

// Used for the harness window and for the saved options, so both agree on the size.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The pieces are pasted in without escaping. Callers must pass text that is valid inside a JSON
// string, such as \\n in the source for a line break, and assets as finished JSON objects
// separated by commas.
std::string ReleaseJson(const std::string& tag, const std::string& body, const std::string& assets = "") {
    return R"({"tag_name":")" + tag + R"(","body":")" + body + R"(","published_at":"2024-03-05T12:00:00Z","assets":[)" +
           assets + "]}";
}

// Each call asks for a folder of its own, so Apps started one after another in a test do not read
// each other's saved options.
Options PageOptions(bool check_at_start) {
    Options options;
    const fs::path folder = stagefire::test::UniqueFolder("updates-page");
    fs::create_directories(folder / "assets");
    std::ofstream(folder / "assets" / "default.xex") << "XEX2";
    options.path = folder / "stagefire_options.toml";
    options.values.launcher_check_updates = check_at_start;
    options.values.display_mode = DisplayMode::kWindow;
    options.values.window_width = kWidth;
    options.values.window_height = kHeight;
    return options;
}

// The colour holds red in its lowest byte and the pixel has red first: 0xff9a3dff is red 255,
// green 61, blue 154. Alpha is ignored, and the tolerance applies to each channel separately.
bool NearColour(const std::uint8_t* pixel, std::uint32_t abgr, int tolerance) {
    const int r = abgr & 0xff, g = (abgr >> 8) & 0xff, b = (abgr >> 16) & 0xff;
    return std::abs(pixel[0] - r) <= tolerance && std::abs(pixel[1] - g) <= tolerance && std::abs(pixel[2] - b) <= tolerance;
}

// SetUp opens the window, Open starts an App in it and goes to the Updates page, and the waiting
// helpers then draw frames until the App reaches a state. Nothing moves between frames on the
// page, so a test has to draw one before it looks for a new text or item.
class UpdatesPage : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // A fatal failure here keeps the test body from running without a window.
        ASSERT_TRUE(harness_.Open(kWidth, kHeight, error)) << error;
    }
    // May be called repeatedly in one test, as the table tests do for each row, with the harness
    // starting a fresh App each time. The clock is fixed, so the date and time of a check are
    // known in advance.
    App& Open(const std::string& url, bool check_at_start = false, LanguageCode language = 1) {
        AppEnvironment environment;
        environment.arguments = {"--launcher_update_url=" + url};
        environment.wall_clock_seconds = [] { return std::int64_t{1709640000}; };  // 2024-03-05 12:00 UTC
        App& app = harness_.StartApp(PageOptions(check_at_start), language, std::move(environment));
        harness_.Frames(2);
        app.GoToPage(kUpdatesPage, true);
        harness_.Frames(3);
        return app;
    }
    // Frames until `done` holds, at most a few seconds.
    bool FramesUntil(const std::function<bool()>& done) {
        // Up to 600 rounds of 10 ms, so about six seconds of waiting plus the time the frames
        // take.
        for (int i = 0; i < 600; ++i) {
            // Asked before the first wait, so a condition that already holds costs no frame.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            harness_.Frame();
        }
        // The last frame may have brought the change, so the condition is asked once more.
        return done();
    }
    bool CheckDone(App& app) {
        // Waits for both a result and the end of the busy state, so that a test does not press the
        // button while the App still counts as checking.
        return FramesUntil(
            [&] { return app.updates.last_check.has_value() && app.BusyReason().find("check") == std::string::npos; });
    }
    bool Shows(const std::string& text) { return harness_.FindText(text).has_value(); }
    PageHarness harness_;
};

TEST_F(UpdatesPage, BeforeACheckAndAfterReturnFindsANewerRelease) {
    LoopbackServer server;
    // The doubled backslash reaches the server as \n inside the JSON string, which the parser
    // turns into a line break between heading and list.
    server.Route("/releases", {.body = "[" + ReleaseJson("v0.2.0", "## Fixes\\n- faster") + "]"});
    // No check runs at the start here, so the page can be seen in its first state.
    App& app = Open(server.Url("/releases"));
    harness_.Frame();
    for (const char* text : {"UPDATES", "Version 0.1.0", "Looks for a new version every time you start.", "CHECK FOR UPDATES",
                             "Check for updates to see the release notes.", "never", "INSTALLED VERSION", "0.1.0",
                             "LAST CHECK"})
        EXPECT_TRUE(Shows(text)) << text;
    const auto button = harness_.FindItem("##update_button");
    ASSERT_TRUE(button);
    EXPECT_TRUE(button->enabled);
    // The button is 472 units wide before scaling, with one pixel allowed for rounding.
    EXPECT_NEAR(button->rect.GetWidth(), 472 * ui::Scale(), 1);

    // Return presses the button without the mouse having touched it.
    harness_.TapKey(XK_Return);
    ASSERT_TRUE(CheckDone(app));
    // The wait ends as soon as the state is right, which may be before the page has been drawn
    // with it.
    harness_.Frame();
    // The newer release is its own server's: 24 MB, published at noon UTC on March 5th.
    for (const char* text : {"Version 0.2.0 available", "UPDATE NOW", "FIXES", "faster", "v0.2.0 · 03/05/2024"})
        EXPECT_TRUE(Shows(text)) << text;
    EXPECT_FALSE(Shows("WHAT'S NEW IN v0.2.0")) << "one release has no caption";
    EXPECT_FALSE(Shows("never"));
}

TEST_F(UpdatesPage, TheListedReleasesAndTheCheckResultDecideTheCard) {
    LoopbackServer server;
    // The size is 24 * 1024 * 1024 bytes, which the page shows as 24.0 MB. The address is not
    // fetched, because no update is started in this test.
    const std::string archive = R"({"name":"Stagefire.zip","browser_download_url":"http://127.0.0.1:9/a.zip","size":25165824})";
    // The older release comes first in the list, so the expected order shows that the page goes by
    // version and not by the server's order.
    server.Route("/two", {.body = "[" + ReleaseJson("v0.2.0", "second", archive) + "," + ReleaseJson("v0.3.0", "third") + "]"});
    server.Route("/same", {.body = "[" + ReleaseJson("0.1.0", "this one") + "]"});
    server.Route("/broken", {.status = 500, .body = "no"});
    // A 403 with no requests remaining is told as the rate limit, unlike the plain failure from
    // the 500 above.
    server.Route("/limited", {.status = 403, .headers = {{"X-RateLimit-Remaining", "0"}}});
    server.Route("/one", {.body = "[" + ReleaseJson("v0.2.0", "only", archive) + "]"});
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::string> texts;  // in drawing order: newest release first
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"two newer releases", "/two",
         {"Version 0.3.0 available", "UPDATE NOW", "v0.3.0 · 03/05/2024", "WHAT'S NEW IN v0.3.0", "third",
          "WHAT'S NEW IN v0.2.0", "second"},
         {}},
        {"the size of the newest", "/one", {"Version 0.2.0 available", "Published 03/05/2024 · 24.0 MB", "UPDATE NOW", "only"}, {}},
        {"the running release only", "/same", {"All up to date", "You have the latest version.", "CHECK AGAIN", "0.1.0 · 03/05/2024", "this one"},
         {"RELEASE NOTES 0.1.0"}},
        {"a failed check", "/broken",
         {"Could not check", "LAST ATTEMPT", "CHECK AGAIN", "Check for updates to see the release notes."},
         {"LAST CHECK", "never"}},
        {"a rate-limited check", "/limited",
         {"Could not check", "GitHub's limit of checks was reached for now: try again in an hour."}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With the check at start switched on, no key press is needed to get a result.
        App& app = Open(server.Url(c.target), true);
        ASSERT_TRUE(CheckDone(app));
        harness_.Frame();
        // The search for each text goes on from where the last one was found, so a text drawn
        // earlier than its predecessor counts as missing. This checks the order as well as the
        // presence.
        std::size_t at = 0;
        for (const std::string& text : c.texts) {
            const auto& record = harness_.Texts();
            while (at < record.size() && record[at].text != text) ++at;
            EXPECT_LT(at, record.size()) << "missing or out of order: " << text;
            at = std::min(at, record.size());
        }
        for (const std::string& text : c.absent) EXPECT_FALSE(Shows(text)) << text;
    }
}

// The fixture's clock as the pages tell a check's time: the date in the language's order and the
// local hour and minute.
std::string CheckedAt(const char* date) {
    // Must stay equal to the clock that Open sets, or the expected times no longer match.
    const std::time_t seconds = 1709640000;
    std::tm local{};
    // The hour follows the machine's zone, as on the page. The date is passed in fixed, which
    // works because noon UTC falls on the same day in zones from 12 hours behind to just under 12
    // hours ahead.
    localtime_r(&seconds, &local);
    char clock[16];
    std::snprintf(clock, sizeof clock, " %02d:%02d", local.tm_hour, local.tm_min);
    return date + std::string(clock);
}

// A check that read no list is a failure on both pages, in the player's language: the Play card has
// the red dot, "Could not check" and the time it was tried; the Updates page the reason in the
// language (the English error stays in the log) and the time of the attempt in place of "never".
TEST_F(UpdatesPage, AFailedCheckIsToldAsFailedOnThePlayCardAndThePageInEveryLanguage) {
    LoopbackServer server;
    server.Route("/broken", {.status = 500, .body = "no"});
    // A reply that arrives but is no JSON, so the failure is in reading it and not in the
    // connection or the status.
    server.Route("/garbled", {.body = "<html>"});
    struct Case {
        LanguageCode language;
        std::string url;
        std::string headline;
        std::string reason;
        std::string tile;
        const char* date;
        std::string card_line;  // without the time
    };
    const std::string unreachable = "http://127.0.0.1:9/releases";  // nothing listens on the discard port
    // The rows pair languages with three kinds of failure: an error status, no connection and an
    // unreadable reply. The date follows the language too: month first in 1, dots in 3, day first
    // with slashes in 4, 5 and 6.
    const std::vector<Case> cases = {
        {1, server.Url("/broken"), "Could not check", "Could not check for updates: the release server answered with code 500",
         "LAST ATTEMPT", "03/05/2024", "Version 0.1.0 · tried "},
        {1, unreachable, "Could not check", "Could not check for updates: the release server could not be reached",
         "LAST ATTEMPT", "03/05/2024", "Version 0.1.0 · tried "},
        {3, server.Url("/broken"), "Prüfung fehlgeschlagen",
         "Suche nach Updates fehlgeschlagen: der Release-Server antwortete mit Code 500", "LETZTER VERSUCH", "05.03.2024",
         "Version 0.1.0 · versucht "},
        {3, server.Url("/garbled"), "Prüfung fehlgeschlagen",
         "Suche nach Updates fehlgeschlagen: die Antwort des Release-Servers war nicht lesbar", "LETZTER VERSUCH",
         "05.03.2024", "Version 0.1.0 · versucht "},
        {4, unreachable, "Vérification impossible",
         "Impossible de rechercher des mises à jour : le serveur des versions est injoignable", "DERNIER ESSAI",
         "05/03/2024", "Version 0.1.0 · essai "},
        {5, server.Url("/broken"), "No se pudo comprobar",
         "No se pudieron buscar actualizaciones: el servidor de versiones respondió con el código 500", "ÚLTIMO INTENTO",
         "05/03/2024", "Versión 0.1.0 · intentado "},
        {6, server.Url("/broken"), "Impossibile verificare",
         "Impossibile cercare aggiornamenti: il server delle versioni ha risposto con il codice 500", "ULTIMO TENTATIVO",
         "05/03/2024", "Versione 0.1.0 · tentato "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.language) + " " + c.url);
        App& app = Open(c.url, true, c.language);
        ASSERT_TRUE(CheckDone(app));
        // A stored result also exists after a failure, so having one does not mean that the check
        // worked.
        ASSERT_FALSE(app.updates.last_check->ok);
        harness_.Frame();
        for (const std::string& text : {c.headline, c.tile, CheckedAt(c.date)}) EXPECT_TRUE(Shows(text)) << text;
        // The card's red subline, wrapped: its lines joined again.
        std::string subline;
        // Wrapping draws the sentence as several texts. They are picked out by font, size and
        // colour and joined with single spaces, which gives back the whole reason whatever the
        // line breaks.
        for (const auto& text : harness_.Texts()) {
            if (text.font == ui::Font::kSourceSansRegular && text.size == 14 && text.colour == 0xff6b7bf0u) {
                subline += (subline.empty() ? "" : " ") + text.text;
            }
        }
        EXPECT_EQ(subline, c.reason);
        for (const auto& text : harness_.Texts()) {
            EXPECT_EQ(text.text.find("HTTP"), std::string::npos) << "no English error: " << text.text;
        }
        EXPECT_FALSE(Shows(app.Text(22))) << "the attempt has a time";
        // The options start with 0 here, so a value other than 0 would mean that the failed
        // attempt was saved as a check.
        EXPECT_EQ(app.options().values.launcher_last_update_check, 0) << "a failed check keeps no time in the options";

        app.GoToPage(kPlayPage, false);
        // The same App goes on to the Play page, so the card shows the result of the check above
        // without a new one.
        harness_.Frames(2);
        const WindowShot shot = harness_.Frame();
        EXPECT_TRUE(Shows(c.headline));
        EXPECT_TRUE(Shows(c.card_line + CheckedAt(c.date))) << c.card_line;
        const auto card = harness_.FindItem("##updates");
        ASSERT_TRUE(card);
        const float s = ui::Scale();
        // The dot's centre lies 25 scaled units from the card's left edge, halfway down.
        const ImVec2 dot(card->rect.Min.x + 25 * s, card->rect.GetCenter().y);
        EXPECT_TRUE(NearColour(shot.At(int(dot.x), int(dot.y)), 0xff6b7bf0, 24)) << "a red dot";
    }
}

TEST_F(UpdatesPage, AClickOnTheStartUpRowSavesTheOption) {
    App& app = Open("http://127.0.0.1:9/none");
    // Set after the App has started with the option off. The click then has to turn it from true
    // to false, a change that shows both in memory and in the file.
    app.options().values.launcher_check_updates = true;
    harness_.Frame();
    const auto row = harness_.FindItem("##check_on_start");
    ASSERT_TRUE(row);
    const fs::path file = app.options().path;
    const ImVec2 centre = row->rect.GetCenter();
    harness_.Click(int(centre.x), int(centre.y));
    harness_.Frame();
    // The file is read while the App is still running, so this shows that the click itself saves
    // the option and not the way out.
    std::ifstream in(file);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(written.find("launcher_check_updates = false"), std::string::npos) << written;
    EXPECT_FALSE(app.options().values.launcher_check_updates);
    EXPECT_TRUE(harness_.FindItem("##history"));
}

TEST_F(UpdatesPage, DownloadingShowsItsProgressAndADeafButton) {
    LoopbackServer server;
    // The delay keeps the download going long enough for a frame to catch it at half of its 24 MB.
    stagefire::test::ServeTrickledRelease(server, "#!/bin/sh\n", std::chrono::milliseconds(1500));
    App& app = Open(server.Url("/releases"), true);
    ASSERT_TRUE(CheckDone(app));
    harness_.Frame();
    ASSERT_TRUE(Shows("UPDATE NOW"));
    harness_.TapKey(XK_Return);
    ASSERT_TRUE(FramesUntil([&] { return Shows("Downloading… 12.0 of 24.0 MB"); }));
    // Taken in one frame with the text looked up next, so the pixels and the text's place belong
    // together.
    const WindowShot shot = harness_.Frame();
    const auto line = harness_.FindText("Downloading… 12.0 of 24.0 MB");
    ASSERT_TRUE(line);
    const float s = ui::Scale();
    // The bar is found from the line above it: 8 scaled units of space, then 3 more to land inside
    // the bar.
    const int bar_y = int(line->max.y + 8 * s + 3 * s);
    int filled = 0;
    const int bar_left = int(line->min.x), bar_width = int(472 * s);
    // Counts the pixels in the fill colour along one row, leaving out 4 at each end. At scale 1
    // that samples 464 pixels, and half full means about 232 of them; the tolerance lets 219 to
    // 245 pass.
    for (int x = bar_left + 4; x < bar_left + bar_width - 4; ++x) filled += NearColour(shot.At(x, bar_y), 0xff9a3dff, 40);
    EXPECT_NEAR(double(filled) / (bar_width - 8), 0.5, 0.03);
    const auto button = harness_.FindItem("##update_button");
    ASSERT_TRUE(button);
    EXPECT_FALSE(button->enabled) << "busy while downloading";
    harness_.TapKey(XK_Return);  // heard nowhere: the download goes on
    EXPECT_EQ(app.updates.update.Progress().state, UpdateState::Downloading);
    // A finished update does not close the App by itself here: it leaves a pending action that
    // asks for it.
    ASSERT_TRUE(FramesUntil([&] { return app.Pending() == PendingAction::kCloseForNewVersion; }));
    EXPECT_EQ(app.updates.update.Progress().state, UpdateState::Done);
    // PageOptions does not create this file, so finding it shows that the release was unpacked
    // into the install folder.
    EXPECT_TRUE(fs::exists(app.InstallFolder() / "padding.bin"));
}

TEST_F(UpdatesPage, AFileInUseIsNamedAndTheButtonListensAgain) {
    LoopbackServer server;
    stagefire::test::ServeTrickledRelease(server, "#!/bin/sh\n", std::chrono::milliseconds(0));
    App& app = Open(server.Url("/releases"), true);
    ASSERT_TRUE(CheckDone(app));
    // Puts a launcher in the install folder before the update, so there is a file to move aside.
    std::ofstream(app.InstallFolder() / "StagefireLauncher") << "running launcher";
    // Makes the first move aside fail with EBUSY while this object is in scope, which stands in
    // for a file held by a running program.
    const stagefire::test::FailNthFileOp held(FileOp::MoveAside, 1, EBUSY);
    harness_.Frame();
    harness_.TapKey(XK_Return);
    ASSERT_TRUE(FramesUntil([&] { return app.updates.update.Progress().state == UpdateState::Failed; }));
    harness_.Frames(2);
    // The player is told the file's name and what to do, not the system's error code.
    EXPECT_TRUE(Shows("The update failed: StagefireLauncher is in use: close the game and try again"));
    const auto button = harness_.FindItem("##update_button");
    ASSERT_TRUE(button);
    // A failed update must leave the button usable, so the player can close the game and press it
    // again.
    EXPECT_TRUE(button->enabled);
    EXPECT_TRUE(Shows("UPDATE NOW"));
    std::ifstream in(app.InstallFolder() / "StagefireLauncher");
    // The old launcher must still have its content after the failure, or the install would be left
    // without a working one.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "running launcher");
}

}  // namespace
}  // namespace launcher
