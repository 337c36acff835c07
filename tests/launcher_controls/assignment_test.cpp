// A controller function reassigned on a real window: virtual pads press their buttons and pull their
// triggers through SDL's event queue into the App, and the options file is read back.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/keysym.h>

#include <filesystem>

#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using stagefire::test::PageHarness;

// Drives controller reassignment from end to end: two virtual pads change state, SDL turns the
// changes into events while the harness runs frames, and the App's controls object assigns or
// cancels. Results are read both from that object and from the options file on disk. Each test
// starts an assignment for a slot and a pad, then acts on a pad, the keyboard or the mouse. Frames
// must run between two changes of a pad, since SDL reports a virtual pad's state only when it
// updates.
constexpr int kSlotA = 0, kSlotX = 2;

class Assignment : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(800, 600, error)) << error;
        Options options;
        // The counter is shared by the tests of the process, so each of them gets a new folder and
        // starts without the remap entries of an earlier one.
        options.path = stagefire::test::ProcessTempFolder() / ("assign" + std::to_string(++folders_)) /
                       "stagefire_options.toml";
        fs::create_directories(options.path.parent_path());
        options.values.launcher_check_updates = false;
        AppEnvironment environment;
        environment.built_in_release_url = "http://127.0.0.1:9/none";
        environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
        harness_.StartApp(std::move(options), 1, std::move(environment));
        // A page of one text takes the place of the launcher's own, so clicks and buttons meet no
        // other widgets.
        harness_.DrawTestPage([] { ImGui::TextUnformatted("assignment"); });
        pad_ = virtual_pads::Attach(0x045e, 0x02ea, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Xbox One pad");
        other_ = virtual_pads::Attach(0x054c, 0x09cc, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "PS4 pad");
        // A virtual trigger axis rests half way; released is its lowest value.
        for (const sdl3::JoystickID id : {pad_, other_}) {
            SetAxis(id, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
            SetAxis(id, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        }
        // The released triggers must have reached the App before a test starts an assignment,
        // because that is when it decides which triggers are armed.
        harness_.Frames(3);
    }
    void TearDown() override {
        virtual_pads::Detach(other_);
        virtual_pads::Detach(pad_);
        // These frames let the App take in the removals before the harness goes away.
        harness_.Frames(2);
    }
    static SDL_Joystick* Joystick(sdl3::JoystickID id) {
        // The launcher's ids lie one above SDL2's instance ids, which start at 0; so 0 stays free
        // for no controller, as in the members' initial values.
        return SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(id) - 1);
    }
    void SetAxis(sdl3::JoystickID id, int axis, std::int16_t value) {
        SDL_JoystickSetVirtualAxis(Joystick(id), axis, value);
    }
    void PressButton(sdl3::JoystickID id, int button) {
        // Press and release are set apart by frames. Set back to back they would cancel out before
        // SDL's next update, and no button event would be sent.
        SDL_JoystickSetVirtualButton(Joystick(id), button, 1);
        harness_.Frames(2);
        SDL_JoystickSetVirtualButton(Joystick(id), button, 0);
        harness_.Frames(2);
    }
    App& app() { return harness_.app(); }
    std::string RemapInFile() {
        // Loads the file afresh instead of asking the App's options in memory, so a change that
        // was never saved shows up as a failure.
        return Options::Load(app().options().path.parent_path()).values.gamepad_device_remap;
    }

    PageHarness harness_;
    sdl3::JoystickID pad_ = 0;
    sdl3::JoystickID other_ = 0;
    static inline int folders_ = 0;
};

TEST_F(Assignment, TheNewButtonOfThatControllerIsStoredAndAssigningBackRemovesTheEntry) {
    const std::string key = app().controls.DeviceKey(pad_);
    app().controls.StartAssignment(app(), kSlotA, pad_);
    PressButton(other_, SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(app().controls.assigned_control, kSlotA) << "another pad's button is swallowed";
    EXPECT_EQ(RemapInFile(), "");

    PressButton(pad_, SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(app().controls.assigned_control, -1);
    // The two slots trade inputs: A takes east from B, and B receives what A held, south and
    // paddle2. No input is left without a function or serves both.
    EXPECT_EQ(RemapInFile(), key + ":a=east,b=south|paddle2");

    app().controls.StartAssignment(app(), kSlotA, pad_);
    PressButton(pad_, SDL_CONTROLLER_BUTTON_A);
    // Back at the default mapping the controller's whole entry goes, rather than being written out
    // as a list of defaults.
    EXPECT_EQ(RemapInFile(), "");

    // The waiting chip pressed again only cancels.
    app().controls.StartAssignment(app(), kSlotA, pad_);
    app().controls.StartAssignment(app(), kSlotA, pad_);
    EXPECT_EQ(app().controls.assigned_control, -1);
}

TEST_F(Assignment, ATriggerHeldAtTheStartIsNotTakenTheOtherIs) {
    SetAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    harness_.Frames(2);
    app().controls.StartAssignment(app(), kSlotX, pad_);
    EXPECT_FALSE(app().controls.left_trigger_armed);
    EXPECT_TRUE(app().controls.right_trigger_armed);
    SetAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    harness_.Frames(2);
    // Letting go and pulling again does not help: the flags taken at the start hold for the whole
    // assignment.
    SetAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    harness_.Frames(2);
    EXPECT_EQ(app().controls.assigned_control, kSlotX) << "the held trigger stays unarmed";

    SetAxis(pad_, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    harness_.Frames(2);
    EXPECT_EQ(app().controls.assigned_control, -1);
    const std::string remap = RemapInFile();
    EXPECT_NE(remap.find(":x=rt"), std::string::npos) << remap;
}

TEST_F(Assignment, EscapeAndAClickCancelWithoutWriting) {
    app().controls.StartAssignment(app(), kSlotA, pad_);
    harness_.TapKey(XK_Escape);
    EXPECT_EQ(app().controls.assigned_control, -1);
    app().controls.StartAssignment(app(), kSlotA, pad_);
    harness_.Click(400, 300);
    EXPECT_EQ(app().controls.assigned_control, -1);
    // A press of B would assign it if either cancel had left the assignment running, so the empty
    // remap proves that both ended it.
    PressButton(pad_, SDL_CONTROLLER_BUTTON_B);
    EXPECT_EQ(RemapInFile(), "");
}

}  // namespace
}  // namespace launcher
