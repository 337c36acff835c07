/*
 * Drives the achievement manager through the files it keeps and the callbacks it calls. Loading
 * with definitions writes a list and its icons, and each successful unlock saves a state file and
 * then tells the registered callbacks. The title's id, 51A70C3E, names both files and the icon
 * folder, so tests find them by fixed paths and compare their content. The last two tests need no
 * runtime: they check the choice of a text by language and the timing of queued toasts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "achievements_fixture.h"
#include "profile_store/unlock_state.h"
#include "runtime/achievements/achievement_manager.h"
#include "runtime/achievements/toast_queue.h"
#include "runtime/cvar.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/runtime.h"
#include "support/scoped_environment.h"
#include "support/stfs_package_writer.h"
#include "support/xex2_header_writer.h"
#include "tests/support/promptly.h"

namespace {

using rex::system::AchievementEvent;
using rex::system::AchievementManager;

using kernel_test::Achievements;

TEST_F(Achievements, WrittenListReadsBackAsTheLauncherReadsIt) {
    Load(true);
    const std::filesystem::path list_file = AchievementsFolder() / "51A70C3E.info.toml";
    toml::table list = toml::parse_file(list_file.string());
    EXPECT_EQ(list["default_language"].value_or(std::string()), "en");
    const toml::array* entries = list["achievements"].as_array();
    ASSERT_NE(entries, nullptr);
    // The definitions hold three entries; the one with id 0 is left out.
    ASSERT_EQ(entries->size(), 2u);
    const toml::table& first = *entries->get(0)->as_table();
    EXPECT_EQ(first["id"].value_or(0), 1);
    EXPECT_EQ(first["gamerscore"].value_or(0), 10);
    EXPECT_EQ(first["flags"].value_or(0), 8);
    EXPECT_EQ(first["label"]["de"].value_or(std::string()), "Erste Note");
    EXPECT_EQ(first["label"]["en"].value_or(std::string()), "First Note");
    EXPECT_EQ(first["description"]["en"].value_or(std::string()), "Hit a note");
    EXPECT_EQ(first["unachieved_description"]["fr"].value_or(std::string()), "Touchez une note");
    // The icon lies inside the achievements folder, relative to it, with the definition's bytes.
    const std::string icon = first["icon"].value_or(std::string());
    // Both sides are resolved before they are compared, so a ".." or a link in the written icon
    // path could not make a place outside the folder look like one inside it.
    const std::filesystem::path icon_path = std::filesystem::weakly_canonical(AchievementsFolder() / icon);
    const std::filesystem::path relative = icon_path.lexically_relative(std::filesystem::weakly_canonical(AchievementsFolder()));
    EXPECT_EQ(relative, std::filesystem::path("51A70C3E/1.png"));
    EXPECT_EQ(kernel_test::ReadText(icon_path), std::string(icon_.begin(), icon_.end()));
    // An icon outside the definitions' folder is not copied.
    const toml::table& second = *entries->get(1)->as_table();
    EXPECT_EQ(second["id"].value_or(0), 2);
    EXPECT_FALSE(second.contains("icon"));
    EXPECT_FALSE(std::filesystem::exists(AchievementsFolder() / "51A70C3E" / "2.png"));

    const auto listed = manager_->ListAchievements();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, 1u);
    EXPECT_EQ(listed[1].gamerscore, 25u);
    // A time of 0 in the list means still locked.
    EXPECT_EQ(listed[0].unlock_filetime, 0u);
}

// What stands where the definitions or an icon are read from is read within bounds: a FIFO, /dev/zero,
// a folder or a 20 GiB file ends the read at once, with a line that says what it is.
TEST_F(Achievements, DefinitionsAndIconsThatAreNoFileToReadAreRefusedPromptly) {
    enum class Kind { kFifo, kDevZero, kFolder, kHuge };
    struct Case {
        const char* name;
        bool definitions;  // else the first achievement's icon
        Kind kind;
        const char* said;
    };
    // The definitions may be at most 4 MiB and an icon 8 MiB. The byte count in the messages is
    // the size made below: 20 << 30 = 21474836480.
    constexpr Case kCases[] = {
        {"definitions as a FIFO", true, Kind::kFifo, "cannot be read (a FIFO, not a regular file): no achievement list"},
        {"definitions as /dev/zero", true, Kind::kDevZero, "cannot be read (a device, not a regular file): no achievement"},
        {"definitions as a 20 GiB file", true, Kind::kHuge, "cannot be read (larger than 4 MiB (21474836480 bytes))"},
        {"icon as a FIFO", false, Kind::kFifo, "was not copied (it is a FIFO, not a regular file)"},
        // A link out of the definitions' folder is refused before it is read.
        {"icon as a link to /dev/zero", false, Kind::kDevZero, "was not copied (it lies outside the definitions' folder)"},
        {"icon as a folder", false, Kind::kFolder, "was not copied (it is a folder)"},
        {"icon as a 20 GiB file", false, Kind::kHuge, "was not copied (it is larger than 8 MiB (21474836480 bytes))"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The framework has already run SetUp once; calling it again gives each case newly written
        // files, since the previous case replaced one of them.
        SetUp();
        const std::filesystem::path path =
            c.definitions ? folder_ / "defs" / "achievements.toml" : folder_ / "defs" / "icons" / "first.png";
        // The original must go first, because mkfifo and create_symlink fail on a path that
        // exists.
        std::filesystem::remove(path);
        switch (c.kind) {
            case Kind::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
            case Kind::kDevZero: std::filesystem::create_symlink("/dev/zero", path); break;
            case Kind::kFolder: std::filesystem::create_directory(path); break;
            case Kind::kHuge:
                // The file starts with its usual content and is then stretched with zero bytes, so
                // size is what sets it apart from a readable one. On file systems with sparse
                // files the 20 GiB take up almost no space.
                kernel_test::WriteText(path, c.definitions ? kernel_test::kDefinitions : "png");
                std::filesystem::resize_file(path, std::uintmax_t{20} << 30);
                break;
        }
        kernel_test::LogCapture log;
        // Opening a FIFO that has no writer can block for good, and /dev/zero never ends, so a
        // missing check would show up here as a hang and not as a wrong result.
        stagefire::test::Promptly([&] { Load(true); });
        EXPECT_NE(log.text().find(c.said), std::string::npos) << log.text();
        // Holds for both groups: without definitions no icon is copied at all, and otherwise the
        // first icon is the one refused.
        EXPECT_FALSE(std::filesystem::exists(AchievementsFolder() / "51A70C3E" / "1.png"));
        // The rest of the list is written all the same when only an icon is refused.
        EXPECT_EQ(std::filesystem::exists(AchievementsFolder() / "51A70C3E.info.toml"), !c.definitions);
        EXPECT_EQ(manager_->ListAchievements().size(), c.definitions ? 0u : 2u);
        // The runtime goes before the next SetUp prepares the files again. From here until the
        // next Load, manager_ must not be used.
        runtime_.reset();
    }
}

TEST_F(Achievements, WithoutDefinitionsNothingIsWritten) {
    kernel_test::LogCapture log;
    Load(false);
    // Not even the empty folder is created, though the manager exists and can be asked for its
    // list.
    EXPECT_FALSE(std::filesystem::exists(AchievementsFolder()));
    EXPECT_TRUE(manager_->ListAchievements().empty());
    EXPECT_NE(log.text().find("no achievement list written"), std::string::npos) << log.text();
}

TEST_F(Achievements, UnlockWritesTheUnlockFileAndNotifiesOnce) {
    Load(true);
    std::vector<AchievementEvent> first_seen, second_seen;
    const std::uint64_t first = manager_->RegisterNotificationCallback([&](const AchievementEvent& e) { first_seen.push_back(e); });
    const std::uint64_t second = manager_->RegisterNotificationCallback([&](const AchievementEvent& e) { second_seen.push_back(e); });
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);

    // Id 2 is unlocked before id 1 on purpose: the file below lists them by id, while the
    // callbacks hear them in the order of the unlocks.
    EXPECT_TRUE(manager_->Unlock(2, 133515678900000000));
    // The second call is refused although its time is later, and the first time stays in the file.
    EXPECT_FALSE(manager_->Unlock(2, 133515678900000001)) << "an id already unlocked";
    EXPECT_FALSE(manager_->Unlock(0, 1));
    manager_->UnregisterCallback(second);
    // A time of 0 is accepted and is saved as 0 in the file.
    EXPECT_TRUE(manager_->Unlock(1, 0));

    EXPECT_EQ(kernel_test::ReadText(AchievementsFolder() / "51A70C3E.toml"),
              "# Achievement unlock state - managed by ZoDUzad runtime\n\n"
              "[unlocked.1]\nfiletime = 0\n\n"
              "[unlocked.2]\nfiletime = 133515678900000000\n\n");
    ASSERT_EQ(first_seen.size(), 2u);
    EXPECT_EQ(first_seen[0].id, 2u);
    EXPECT_EQ(first_seen[0].title_id, 0x51A70C3Eu);
    EXPECT_EQ(first_seen[0].gamerscore, 25u);
    EXPECT_EQ(first_seen[0].label, "Encore");
    EXPECT_EQ(first_seen[1].id, 1u);
    ASSERT_EQ(second_seen.size(), 1u) << "none after UnregisterCallback";
    const auto listed = manager_->ListAchievements();
    // The list gives 1 for the saved 0, because 0 there would read as locked.
    EXPECT_EQ(listed[0].unlock_filetime, 1u);
    EXPECT_EQ(listed[1].unlock_filetime, 133515678900000000u);
}

// A file the player made read-only is not rewritten: the unlock is not saved, said once, and nothing
// is told of an unlock that did not happen.
TEST_F(Achievements, AReadOnlyUnlockFileIsLeftAsItIs) {
    Load(true);
    const std::filesystem::path file = AchievementsFolder() / "51A70C3E.toml";
    // This unlock creates the file that is then made read-only. The callback is registered after
    // it, so anything in seen could only come from the refused unlock.
    ASSERT_TRUE(manager_->Unlock(2, 5));
    const std::string before = kernel_test::ReadText(file);
    std::filesystem::permissions(file, std::filesystem::perms(0444));
    std::vector<AchievementEvent> seen;
    manager_->RegisterNotificationCallback([&](const AchievementEvent& e) { seen.push_back(e); });
    kernel_test::LogCapture log;

    EXPECT_FALSE(manager_->Unlock(1, 7));
    EXPECT_EQ(kernel_test::ReadText(file), before);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0444));
    EXPECT_NE(log.text().find("[achievements] the unlock of 1 could not be saved in " + file.string() + " (" +
                              file.string() + " is read-only: left as it is)"),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(seen.empty());
    // The state in memory must not run ahead of the file: an unlock that was not saved is still
    // listed as locked.
    EXPECT_EQ(manager_->ListAchievements()[0].unlock_filetime, 0u);
}

// An unlock file that cannot be read whole is never written over without a copy of what it held:
// what cannot be read at all stays as it is, a damaged one only once its copy is kept (and the unlocks
// that read are kept with the new one).
TEST_F(Achievements, AnUnlockFileNotReadWholeIsNeverWrittenOverWithoutItsCopy) {
    // The entry for 3 is complete, while the header for 4 lacks its closing bracket. A rescue can
    // thus keep 3 but not 4, which survives only in the copy.
    const std::string damaged = "[unlocked.3]\nfiletime = 1\n\n[unlocked.4\n";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> place;
        bool saved;
    };
    const Case cases[] = {
        {"a folder", [](const std::filesystem::path& file) { std::filesystem::create_directories(file / "inside"); }, false},
        {"a FIFO", [](const std::filesystem::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"damaged, with no room for its copy",
         [&](const std::filesystem::path& file) {
             kernel_test::WriteText(file, damaged);
             // A folder with content stands where the copy would go, so the copy cannot be made
             // and the damaged file has to stay.
             std::filesystem::create_directories(file.string() + ".bad/inside");
         },
         false},
        {"damaged", [&](const std::filesystem::path& file) { kernel_test::WriteText(file, damaged); }, true},
    };
    // One Load serves all cases and the files are placed after it, so the manager has to look at
    // the file when it unlocks. The last case unlocks the same id 2 successfully, which also shows
    // that the three refusals before it left that id locked.
    Load(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path file = AchievementsFolder() / "51A70C3E.toml";
        std::filesystem::remove_all(file);
        std::filesystem::remove_all(file.string() + ".bad");
        std::filesystem::create_directories(file.parent_path());
        c.place(file);
        const std::filesystem::file_type kind = std::filesystem::symlink_status(file).type();
        // Starts as the opposite of the expected answer, so an unlock that never finished cannot
        // pass.
        bool unlocked = !c.saved;
        stagefire::test::Promptly([&] { unlocked = manager_->Unlock(2, 5); });
        EXPECT_EQ(unlocked, c.saved);
        if (c.saved) {
            EXPECT_EQ(kernel_test::ReadText(file.string() + ".bad"), damaged) << "the file as found";
            // The new file joins the unlock just made, 2 at time 5, with the one rescued from the
            // damaged file, 3 at time 1.
            EXPECT_EQ(launcher::ReadUnlockState(file), (launcher::UnlockState{{2, 5}, {3, 1}}));
        } else {
            EXPECT_EQ(std::filesystem::symlink_status(file).type(), kind) << "what stood there stays";
            // Only a regular file is read back; reading the FIFO here would block the test itself.
            if (kind == std::filesystem::file_type::regular) {
                EXPECT_EQ(kernel_test::ReadText(file), damaged);
            }
        }
        std::filesystem::remove_all(file);
        std::filesystem::remove_all(file.string() + ".bad");
    }
}

TEST_F(Achievements, UnregisteringWaitsForACallStillRunningElsewhere) {
    Load(true);
    std::atomic<bool> entered{false}, release{false}, finished{false}, unregistered{false};
    // Holds the unlocking thread inside the callback until release is set, which gives the other
    // thread a running call to wait for.
    const std::uint64_t slow = manager_->RegisterNotificationCallback([&](const AchievementEvent&) {
        entered = true;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        finished = true;
    });
    // One that unregisters itself, and then one it unregisters before its turn in the same unlock.
    std::uint64_t self = 0, later = 0;
    int self_calls = 0, later_calls = 0;
    self = manager_->RegisterNotificationCallback([&](const AchievementEvent&) {
        ++self_calls;
        // A callback may unregister itself. Waiting for its own running call to end would never
        // finish, so the wait applies only to calls on other threads.
        manager_->UnregisterCallback(self);
        // Callbacks run in the order they were registered, so this one removes the next before its
        // turn, and later_calls stays 0 even though the unlock was already under way.
        manager_->UnregisterCallback(later);
    });
    later = manager_->RegisterNotificationCallback([&](const AchievementEvent&) { ++later_calls; });

    std::thread guest([&] { EXPECT_TRUE(manager_->Unlock(1, 1)); });
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Starts only after the slow callback has been entered; earlier, it could be removed before it
    // ran and there would be nothing to wait for.
    std::thread ui([&] {
        manager_->UnregisterCallback(slow);
        unregistered = true;
        EXPECT_TRUE(finished) << "returned while the callback still ran";
    });
    // Gives the ui thread time to reach UnregisterCallback. A version that did not wait would have
    // set unregistered by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(unregistered);
    release = true;
    ui.join();
    guest.join();
    EXPECT_TRUE(unregistered);
    // The counters are plain ints: they are read only after guest.join(), which makes the writes
    // of that thread visible here.
    EXPECT_EQ(self_calls, 1);
    EXPECT_EQ(later_calls, 0);
    EXPECT_TRUE(manager_->Unlock(2, 2));
    EXPECT_EQ(self_calls, 1);
}

TEST_F(Achievements, UnlocksGoToTheProfileFolderAndSurviveAReload) {
    const std::filesystem::path profile = folder_ / "profiles" / "P1";
    // The flag is set before Load, so the runtime starts with the profile folder already chosen.
    ASSERT_TRUE(rex::cvar::SetFlagByName("profile_root", profile.string()));
    Load(true);
    EXPECT_TRUE(manager_->Unlock(1, 5));
    EXPECT_TRUE(std::filesystem::exists(profile / "achievements" / "51A70C3E.toml"));
    EXPECT_FALSE(std::filesystem::exists(AchievementsFolder() / "51A70C3E.toml"));

    // The same folders are used again, so the unlock time 5 can only come from the file. Unlocking
    // id 1 again is refused across runs just as it is within one.
    Load(true);  // a new run reads what the last one unlocked
    EXPECT_EQ(manager_->ListAchievements()[0].unlock_filetime, 5u);
    EXPECT_FALSE(manager_->Unlock(1, 6));
    rex::cvar::SetFlagByName("profile_root", "");
}

TEST(AchievementTexts, LanguageThenDefaultThenEnglishThenFirst) {
    struct Case {
        std::map<std::string, std::string> texts;
        std::uint32_t language;
        std::string default_language;
        std::string expected;
    };
    // Language 3 is looked up as "de". With only "fr" and "it" present and "en" as default,
    // neither "de" nor "en" is found, so the first key in map order, "fr", wins; with "it" as
    // default, "I" is taken. Number 99 stands for no known language and falls back in the same
    // way, and an empty map gives empty text.
    const Case kCases[] = {
        {{{"en", "E"}, {"de", "D"}}, 3, "en", "D"},
        {{{"en", "E"}, {"fr", "F"}}, 3, "en", "E"},
        {{{"fr", "F"}, {"it", "I"}}, 3, "en", "F"},
        {{{"fr", "F"}, {"it", "I"}}, 3, "it", "I"},
        {{{"en", "E"}}, 99, "en", "E"},
        {{}, 1, "en", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(rex::system::LocalizedText(c.texts, c.language, c.default_language), c.expected);
    }
}

}  // namespace

namespace {

TEST(AchievementToasts, EachUnlockShowsForItsTimeThenTheNext) {
    rex::system::ToastQueue queue;
    using Clock = rex::system::ToastQueue::Clock;
    // Times are passed to Showing by hand, so the test checks whole display periods without
    // sleeping.
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(queue.Showing(start));
    std::thread unlocking([&] {
        // Pushed from another thread, as an unlock would be, and joined before the queue is read
        // so that both are waiting.
        for (std::uint32_t id : {7u, 8u}) {
            rex::system::AchievementEvent event;
            event.id = id;
            queue.Push(event);
        }
    });
    unlocking.join();
    const auto show_for = rex::system::ToastQueue::kShowFor;
    struct Step {
        Clock::duration at;
        std::optional<std::uint32_t> id;
    };
    // The steps must run in this order, because Showing moves the queue on. A toast's time starts
    // when it is first shown, not when it was pushed: 7 starts at 0 and ends at show_for, where 8
    // starts and lasts until 2 * show_for.
    const Step kSteps[] = {
        {std::chrono::milliseconds(0), 7},
        {show_for - std::chrono::milliseconds(1), 7},
        {show_for, 8},  // the second starts its own time now
        {2 * show_for - std::chrono::milliseconds(1), 8},
        {2 * show_for, std::nullopt},
    };
    for (const Step& step : kSteps) {
        SCOPED_TRACE(std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count());
        const auto shown = queue.Showing(start + step.at);
        EXPECT_EQ(shown ? std::optional<std::uint32_t>(shown->id) : std::nullopt, step.id);
    }
    // A toast whose time is over has left the queue, so nothing is waiting after the last step.
    EXPECT_EQ(queue.waiting(), 0u);
}

}  // namespace
