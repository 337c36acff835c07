// Gamepads and joysticks through SDL's virtual devices: SDL3's types and strings for known pads,
// the guitar that becomes a gamepad once it has a mapping, and hot-plug records that carry the
// right ids even when the device list has moved on.
#include "platform/sdl3/events.h"
#include "platform/sdl3/gamepads.h"
#include "platform/sdl3/init.h"
#include "tests/launcher_platform/virtual_pads.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using sdl3::JoystickID;
using virtual_pads::Attach;
using virtual_pads::Detach;

// Each test runs between its own Init and Quit, so devices a test leaves attached, such as the
// guitar, go with the subsystem and don't show up in the next test's lists.
class Gamepads : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sdl3::Init(sdl3::kInitGamepad)) << sdl3::GetError(); }
    void TearDown() override { sdl3::Quit(); }

    // Polls until the queue is empty. Called for its effect alone, it discards what earlier steps
    // queued, so that a later call returns just the events of the steps in between.
    static std::vector<sdl3::Event> TakeEvents() {
        std::vector<sdl3::Event> events;
        sdl3::Event event;
        while (sdl3::PollEvent(&event)) events.push_back(event);
        return events;
    }

    // Keeps the queue's order and any duplicates, so comparing the result with a list of ids also
    // catches a wrong order, a repeated event or an extra one.
    static std::vector<JoystickID> IdsOf(const std::vector<sdl3::Event>& events, std::uint32_t type) {
        std::vector<JoystickID> ids;
        for (const sdl3::Event& event : events) {
            if (event.type == type) ids.push_back(event.which);
        }
        return ids;
    }
};

TEST_F(Gamepads, KnownPadsReadSdl3TypesAndStrings) {
    struct Case {
        std::uint16_t vendor;
        std::uint16_t product;
        int type;
        std::optional<std::string_view> string;
    };
    // The last pair stands for a pad without a type of its own: it still counts as a gamepad, but
    // gets type 1, for which there is no string.
    const Case cases[] = {
        {0x045E, 0x028E, 2, "xbox360"}, {0x045E, 0x02EA, 3, "xboxone"},   {0x054C, 0x0268, 4, "ps3"},
        {0x054C, 0x09CC, 5, "ps4"},     {0x054C, 0x0CE6, 6, "ps5"},       {0x057E, 0x2009, 7, "switchpro"},
        {0x1234, 0x5678, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product);
        const JoystickID id = Attach(c.vendor, c.product, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Virtual pad");
        // SDL2 reports instance id -1 for a bad index and Attach adds one, so 0 means that no
        // device came. The checks below would be meaningless then, hence the assertion.
        ASSERT_NE(id, 0u);
        EXPECT_TRUE(sdl3::IsGamepad(id));
        EXPECT_EQ(sdl3::GamepadTypeForID(id), c.type);
        EXPECT_EQ(sdl3::GamepadStringForType(sdl3::GamepadTypeForID(id)), c.string);
        EXPECT_EQ(sdl3::JoystickTypeForID(id), sdl3::kJoystickTypeGamepad);
        EXPECT_EQ(sdl3::JoystickVendorForID(id), c.vendor);
        EXPECT_EQ(sdl3::JoystickProductForID(id), c.product);
        // Detached before the next round, so that just one pad of the table is attached at a time.
        Detach(id);
    }
}

TEST_F(Gamepads, TypeStringsOfEverySdl3Type) {
    // The position in this array is the SDL3 type number: 2 is "xbox360" and 11 is "gamecube".
    // Types 0 and 1 have no string, and the closing entry, 12, checks that a number past the named
    // types gives none either.
    const std::optional<std::string_view> strings[] = {
        std::nullopt, std::nullopt, "xbox360",    "xboxone",     "ps3",        "ps4",     "ps5",
        "switchpro",  "joyconleft", "joyconright", "joyconpair", "gamecube", std::nullopt};
    for (int type = 0; type < static_cast<int>(std::size(strings)); ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(sdl3::GamepadStringForType(type), strings[type]);
    }
    // SDL2's numbering of the same pads, and its kinds SDL3 lacks.
    const std::pair<int, int> sdl2_to_sdl3[] = {{0, 1}, {1, 2}, {2, 3},  {3, 4},  {4, 5},  {5, 7}, {6, 1},
                                                 {7, 6}, {8, 1}, {9, 1}, {10, 1}, {11, 8}, {12, 9}, {13, 10}};
    // The two numberings differ in order as well as offset: SDL2's 5 becomes 7 (switchpro) while
    // its 7 becomes 6 (ps5). SDL2's 0 cannot tell an unknown gamepad from no gamepad, so the
    // second argument decides: with true it becomes 1, with false each number gives 0.
    for (const auto& [sdl2, sdl3_type] : sdl2_to_sdl3) {
        SCOPED_TRACE(sdl2);
        EXPECT_EQ(sdl3::GamepadTypeFromSdl2(sdl2, true), sdl3_type);
        EXPECT_EQ(sdl3::GamepadTypeFromSdl2(sdl2, false), 0);
    }
}

TEST_F(Gamepads, NintendoPadsReportPositions) {
    // With this hint at "0" SDL2 numbers face buttons by position. With labels in use, a Nintendo
    // pad's A, which sits on the right, would be reported as button 0, and the two button checks
    // below would swap.
    EXPECT_STREQ(SDL_GetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS), "0");
    const JoystickID id = Attach(0x057E, 0x2009, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Virtual Switch Pro");
    sdl3::Gamepad* gamepad = sdl3::OpenGamepad(id);
    ASSERT_NE(gamepad, nullptr) << sdl3::GetError();
    EXPECT_EQ(sdl3::GamepadFromID(id), gamepad);
    EXPECT_EQ(sdl3::GamepadID(gamepad), id);
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(gamepad);
    // The bottom button (the first) is south, the right one east.
    SDL_JoystickSetVirtualButton(joystick, 0, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    // Setting a virtual button or axis just stores the value in the device. The update carries it
    // into the state that the getters read, so it must come between the two.
    SDL_JoystickUpdate();
    EXPECT_TRUE(sdl3::GetGamepadButton(gamepad, 0));
    EXPECT_FALSE(sdl3::GetGamepadButton(gamepad, 1));
    // Axis 5 is SDL_CONTROLLER_AXIS_TRIGGERRIGHT, set above. Without a gamepad the reading is 0,
    // the same as an axis at rest.
    EXPECT_EQ(sdl3::GetGamepadAxis(gamepad, 5), 32767);
    EXPECT_EQ(sdl3::GetGamepadAxis(nullptr, 5), 0);
    EXPECT_FALSE(sdl3::GamepadHasSensor(gamepad, sdl3::kSensorAccelerometer));
    sdl3::CloseGamepad(gamepad);
}

TEST_F(Gamepads, GuitarBecomesAGamepadWithItsMapping) {
    // A joystick of guitar type gets no automatic mapping as a virtual pad of gamecontroller type
    // does. Until it is given one it appears among the joysticks but not among the gamepads, and
    // the gamepad queries answer 0 or nullopt.
    const JoystickID guitar = Attach(0x12BA, 0x0100, SDL_JOYSTICK_TYPE_GUITAR, "Riffline guitar");
    EXPECT_EQ(sdl3::JoystickTypeForID(guitar), sdl3::kJoystickTypeGuitar);
    EXPECT_FALSE(sdl3::IsGamepad(guitar));
    EXPECT_EQ(sdl3::GamepadTypeForID(guitar), 0);
    EXPECT_EQ(sdl3::GamepadNameForID(guitar), std::nullopt);
    EXPECT_EQ(sdl3::GamepadMappingForID(guitar), std::nullopt);
    EXPECT_EQ(sdl3::GetGamepads(), std::vector<JoystickID>{});
    EXPECT_EQ(sdl3::GetJoysticks(), std::vector<JoystickID>{guitar});

    const std::string guid = sdl3::GUIDToString(sdl3::JoystickGUIDForID(guitar));
    // A GUID has 16 bytes, written as two lower-case hex digits each. The gamepad query gives the
    // same GUID even before the guitar has a mapping.
    EXPECT_EQ(guid.size(), 32u);
    EXPECT_EQ(guid.find_first_not_of("0123456789abcdef"), std::string::npos) << guid;
    EXPECT_EQ(sdl3::GUIDToString(sdl3::GamepadGUIDForID(guitar)), guid);

    // The text's GUID field is the joystick's own once set, whatever the text held.
    ASSERT_TRUE(sdl3::SetGamepadMapping(guitar, "00000000000000000000000000000000,PS3 Riffline guitar,a:b1,b:b2,x:b3,y:b0,"))
        << sdl3::GetError();
    EXPECT_TRUE(sdl3::IsGamepad(guitar));
    EXPECT_EQ(sdl3::GetGamepads(), std::vector<JoystickID>{guitar});
    EXPECT_EQ(sdl3::GamepadNameForID(guitar), "PS3 Riffline guitar");
    // The mapping adds the gamepad role without changing the joystick type, so code that looks for
    // guitars still finds this one.
    EXPECT_EQ(sdl3::JoystickTypeForID(guitar), sdl3::kJoystickTypeGuitar);
    const std::optional<std::string> mapping = sdl3::GamepadMappingForID(guitar);
    ASSERT_TRUE(mapping.has_value());
    EXPECT_TRUE(mapping->starts_with(guid + ",PS3 Riffline guitar,")) << *mapping;
    EXPECT_NE(mapping->find("x:b3"), std::string::npos) << *mapping;

    // No device has an id this far above the guitar's, so the call has to report failure.
    EXPECT_FALSE(sdl3::SetGamepadMapping(guitar + 1000, "x,name,a:b0,"));
}

TEST_F(Gamepads, HotPlugRecordsCarryTheIdsOfTheirDevices) {
    TakeEvents();
    const JoystickID a = Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "A");
    const JoystickID b = Attach(0x054C, 0x09CC, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "B");
    // With A at index 0 and B at 1, this moves B to 0, and C then arrives at 1, the index B had
    // when it came. A record that kept its index could therefore name the wrong pad.
    Detach(a);
    const JoystickID c = Attach(0x045E, 0x02EA, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "C");
    EXPECT_EQ(sdl3::GetGamepads(), (std::vector<JoystickID>{b, c}));

    // All four were queued before any was taken: the additions carry the devices' ids, not the
    // indices they had when they came (SDL withdraws the addition of A, which has gone).
    const std::vector<sdl3::Event> events = TakeEvents();
    EXPECT_EQ(IdsOf(events, sdl3::kEventGamepadAdded), (std::vector<JoystickID>{b, c}));
    EXPECT_EQ(IdsOf(events, sdl3::kEventJoystickAdded), (std::vector<JoystickID>{b, c}));
    EXPECT_EQ(IdsOf(events, sdl3::kEventGamepadRemoved), std::vector<JoystickID>{a});
    EXPECT_EQ(IdsOf(events, sdl3::kEventJoystickRemoved), std::vector<JoystickID>{a});
    // A's id stays dead after removal: names are nullopt and opening gives null, and the id does
    // not pass to B or C, which moved into its place in the list.
    EXPECT_EQ(sdl3::GamepadNameForID(a), std::nullopt);
    EXPECT_EQ(sdl3::GamepadNameForID(c), "C");
    EXPECT_EQ(sdl3::JoystickNameForID(a), std::nullopt);
    EXPECT_EQ(sdl3::OpenGamepad(a), nullptr);

    // Around the game the subsystem is quit and started again: the list is read afresh.
    sdl3::QuitSubSystem(sdl3::kInitGamepad);
    ASSERT_TRUE(sdl3::InitSubSystem(sdl3::kInitGamepad));
    EXPECT_EQ(sdl3::GetGamepads(), std::vector<JoystickID>{});
    // Drops whatever the restart queued, so that the last check sees D's addition alone.
    TakeEvents();
    const JoystickID d = Attach(0x054C, 0x0CE6, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "D");
    EXPECT_EQ(sdl3::GetGamepads(), std::vector<JoystickID>{d});
    EXPECT_EQ(IdsOf(TakeEvents(), sdl3::kEventGamepadAdded), std::vector<JoystickID>{d});
}

TEST_F(Gamepads, ButtonAndAxisEventsCarryTheGamepadsId) {
    const JoystickID id = Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad");
    // SDL2 sends controller button and axis events just for controllers that are open, so without
    // this call the loop below would find none.
    sdl3::Gamepad* gamepad = sdl3::OpenGamepad(id);
    ASSERT_NE(gamepad, nullptr);
    TakeEvents();
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(gamepad);
    // SDL_CONTROLLER_BUTTON_B and SDL_CONTROLLER_AXIS_LEFTY are both 1, which is the number each
    // event must carry below.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_B, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTY, 30000);
    SDL_JoystickUpdate();
    // The checks inside the loop run only if a matching event arrives. These flags make the test
    // fail when one is missing.
    bool button = false;
    bool axis = false;
    for (const sdl3::Event& event : TakeEvents()) {
        if (event.type == sdl3::kEventGamepadButtonDown) {
            button = true;
            EXPECT_EQ(event.which, id);
            EXPECT_EQ(event.button, 1);
            EXPECT_TRUE(event.down);
        }
        if (event.type == sdl3::kEventGamepadAxisMotion) {
            axis = true;
            EXPECT_EQ(event.which, id);
            EXPECT_EQ(event.axis, 1);
            EXPECT_EQ(event.axis_value, 30000);
        }
    }
    EXPECT_TRUE(button);
    EXPECT_TRUE(axis);
    sdl3::CloseGamepad(gamepad);
}

}  // namespace
