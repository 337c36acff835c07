// The controllers around the game's run on SDL's virtual joysticks: the PS3 guitar's mapping put
// right, the set let go before the game and reopened after it, and the UI gamepad moved by a button
// of another pad through the App's own event handling.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <filesystem>
#include <string>

#include "launcher/shell/app.h"
#include "launcher/shell/gamepads.h"
#include "launcher/shell/log.h"
#include "launcher/shell/main_loop.h"
#include "platform/sdl3/init.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/file_lines.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using sdl3::JoystickID;
using virtual_pads::Attach;

// The tests compare counts of this text before and after a step, since the log also holds the
// lines of the tests that ran earlier in the same process.
constexpr const char* kFixed = "a PS3 Riffline guitar: yellow and blue put right";

// The whole log of this test program so far.
std::string LogNow() {
    // Zero-padded to three digits: run 7 reads launcher_007.log.
    char number[8];
    std::snprintf(number, sizeof number, "%03d", RunNumber());
    return stagefire::test::FileText(LogsFolder() / ("launcher_" + std::string(number) + ".log"));
}

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class GameGamepads : public testing::Test {
protected:
    // Runs once for the whole suite, so all its tests write to one log.
    static void SetUpTestSuite() { StartLogging(stagefire::test::ProcessTempFolder()); }
    void SetUp() override {
        // The joystick subsystem of its own keeps the virtual pads while the gamepads' one is down.
        ASSERT_TRUE(sdl3::Init(sdl3::kInitJoystick)) << sdl3::GetError();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(sdl3::InitSubSystem(sdl3::kInitGamepad)) << sdl3::GetError();
    }
    void TearDown() override {
        Gamepads::CloseAll();
        // Detaching a pad moves the later ones down by one index, so the loop runs from the last
        // to the first. Going up, detaching 0 of two pads would turn pad 1 into pad 0 and the loop
        // would miss it.
        for (int index = SDL_NumJoysticks() - 1; index >= 0; --index) SDL_JoystickDetachVirtual(index);
        sdl3::Quit();
    }
    // Empties the event queue through the hotplug handler. Tests call it after Attach, because the
    // new pads are announced as events; for plain gamepads it is enough to give the interface its
    // pad, with no Refresh after it.
    static void Drain() {
        sdl3::Event event;
        while (sdl3::PollEvent(&event)) TakeControllerHotplug(event);
    }
};

TEST_F(GameGamepads, AGuitarWithoutAMappingGetsTheBuiltInOne) {
    // Five buttons: SDL has no mapping of its own for this one.
    const JoystickID bare = Attach(0x12BA, 0x0100, SDL_JOYSTICK_TYPE_GUITAR, "Bare guitar", 5);
    const JoystickID other = Attach(0x12BA, 0x0200, SDL_JOYSTICK_TYPE_GUITAR, "Other guitar", 5);
    // Checked before any event is handled: a mapping found later must then come from the
    // launcher's code.
    ASSERT_FALSE(sdl3::GamepadMappingForID(bare));
    const std::size_t fixed_before = Count(LogNow(), kFixed);
    Drain();
    Gamepads::Refresh();
    EXPECT_TRUE(IsPs3Guitar(bare));
    EXPECT_FALSE(IsPs3Guitar(other));
    const std::optional<std::string> built_in = sdl3::GamepadMappingForID(bare);
    ASSERT_TRUE(built_in) << "the built-in mapping";
    EXPECT_EQ(JoystickGuidString(bare).size(), 32u);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(built_in->rfind(JoystickGuidString(bare) + ",PS3 Riffline guitar,a:b1,b:b2,", 0), 0u) << *built_in;
    EXPECT_NE(built_in->find(",x:b3,y:b0,"), std::string::npos) << *built_in;
    EXPECT_EQ(sdl3::GamepadNameForID(bare), "PS3 Riffline guitar");
    EXPECT_TRUE(sdl3::IsGamepad(bare));
    EXPECT_EQ(Gamepads::UiGamepad(), bare) << "opened as a gamepad";
    // Another product is no PS3 guitar: it gets the plain gamepad layout of an unmapped instrument.
    const std::optional<std::string> plain = sdl3::GamepadMappingForID(other);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->rfind(JoystickGuidString(other) + ",Other guitar,a:b0,b:b1,x:b2,y:b3,", 0), 0u) << *plain;
    // One more line for two guitars: the bare one was put right, the other product was not.
    EXPECT_EQ(Count(LogNow(), kFixed), fixed_before + 1);
    // The next refresh finds a mapping without SDL's tokens: nothing changes, nothing is logged.
    Gamepads::Refresh();
    EXPECT_EQ(sdl3::GamepadMappingForID(bare), built_in);
    EXPECT_EQ(Count(LogNow(), kFixed), fixed_before + 1);
}

TEST_F(GameGamepads, SdlsGuitarMappingHasItsFretsSwappedOnce) {
    const JoystickID guitar = Attach(0x12BA, 0x0100, SDL_JOYSTICK_TYPE_GUITAR, "Mapped guitar");
    // As SDL's mapping data has it: x and y on buttons 2 and 3.
    ASSERT_TRUE(sdl3::SetGamepadMapping(guitar, "0,Mapped guitar,a:b0,b:b1,x:b2,y:b3,back:b4,start:b6,"));
    const std::size_t fixed_before = Count(LogNow(), kFixed);
    Drain();
    Gamepads::Refresh();
    const std::optional<std::string> swapped = sdl3::GamepadMappingForID(guitar);
    ASSERT_TRUE(swapped);
    EXPECT_NE(swapped->find(",x:b3,y:b2,"), std::string::npos) << *swapped;
    EXPECT_NE(swapped->find(",Mapped guitar,a:b0,b:b1,"), std::string::npos) << "the rest stays: " << *swapped;
    EXPECT_EQ(Count(LogNow(), kFixed), fixed_before + 1);
    Gamepads::Refresh();
    // Swapping again would bring back x:b2,y:b3, so a mapping already put right has to be
    // recognized as such.
    EXPECT_EQ(sdl3::GamepadMappingForID(guitar), swapped) << "swapped once, not back";
    EXPECT_EQ(Count(LogNow(), kFixed), fixed_before + 1);
}

TEST_F(GameGamepads, TwoIdenticalGuitarsAreEachPutRight) {
    // Both have the same ids, type, name and button count; only the instance id tells them apart.
    const JoystickID first = Attach(0x12BA, 0x0100, SDL_JOYSTICK_TYPE_GUITAR, "Guitar", 5);
    const JoystickID second = Attach(0x12BA, 0x0100, SDL_JOYSTICK_TYPE_GUITAR, "Guitar", 5);
    Drain();
    Gamepads::Refresh();
    EXPECT_TRUE(sdl3::IsGamepad(first));
    EXPECT_TRUE(sdl3::IsGamepad(second));
    EXPECT_EQ(sdl3::GamepadNameForID(second), "PS3 Riffline guitar");
}

TEST_F(GameGamepads, TheSetIsLetGoForTheGameAndReopenedAfterIt) {
    // Also shows that no pad of an earlier test is left attached.
    EXPECT_EQ(LogControllers(), "none");
    const JoystickID a = Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad A");
    const JoystickID b = Attach(0x054C, 0x09CC, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad B");
    Drain();
    // The second pad is chosen on purpose: after the reopening, the first one can only come from a
    // new choice, not from a remembered one.
    Gamepads::SetUiGamepad(b);
    ASSERT_EQ(Gamepads::UiGamepad(), b);

    Gamepads::CloseAll();
    // 0 means that no pad drives the interface.
    EXPECT_EQ(Gamepads::UiGamepad(), 0u);
    for (const JoystickID id : {a, b}) {
        // These ids are one above SDL's own instance ids, which start at 0, so 1 has to be taken
        // off. SDL returns null for a controller that is not open, which proves the handles
        // themselves were closed.
        EXPECT_EQ(SDL_GameControllerFromInstanceID(static_cast<SDL_JoystickID>(id - 1)), nullptr) << id;
    }
    // Only the gamepad subsystem goes down and up; the joystick one stays, and with it the virtual
    // pads.
    sdl3::QuitSubSystem(sdl3::kInitGamepad);
    ASSERT_TRUE(sdl3::InitSubSystem(sdl3::kInitGamepad));
    Gamepads::Refresh();
    EXPECT_EQ(Gamepads::UiGamepad(), a) << "the first pad again, not the one that drove before";
    for (const JoystickID id : {a, b}) {
        EXPECT_NE(SDL_GameControllerFromInstanceID(static_cast<SDL_JoystickID>(id - 1)), nullptr) << id;
    }
}

TEST_F(GameGamepads, AButtonOfAnotherPadTakesTheInterfaceItsSticksDoNot) {
    Options options;
    options.path = stagefire::test::ProcessTempFolder() / "pads" / "stagefire_options.toml";
    AppEnvironment environment;
    environment.built_in_release_url = "http://127.0.0.1:9/none";
    App app(std::move(options), 1, std::move(environment));
    const JoystickID a = Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad A");
    const JoystickID b = Attach(0x054C, 0x09CC, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad B");
    Drain();
    ASSERT_EQ(Gamepads::UiGamepad(), a);
    // SDL finds a joystick by instance id only while it is open, so this has to follow Drain.
    SDL_Joystick* second = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(b - 1));
    ASSERT_NE(second, nullptr);
    // Setting a virtual axis or button queues nothing by itself: SDL_JoystickUpdate turns the new
    // state into events, which then go to the hotplug handler first and to the App second.
    const auto offer = [&app] {
        SDL_JoystickUpdate();
        sdl3::Event event;
        while (sdl3::PollEvent(&event)) {
            TakeControllerHotplug(event);
            app.HandleEvent(event);
        }
    };
    // One axis of each stick, pushed almost to the end of its range (32767), so a dead zone cannot
    // be what keeps the first pad in charge.
    for (const int axis : {SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_RIGHTY}) {
        SDL_JoystickSetVirtualAxis(second, axis, 32000);
        offer();
    }
    EXPECT_EQ(Gamepads::UiGamepad(), a) << "the sticks do not take it";
    SDL_JoystickSetVirtualButton(second, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
    offer();
    EXPECT_EQ(Gamepads::UiGamepad(), b);
}

}  // namespace
}  // namespace launcher
