// Which events a running controller assignment or calibration takes, and what it does with them.
#include <gtest/gtest.h>

#include "launcher/controls/assignment_events.h"

namespace launcher {
namespace {

using Action = AssignmentDecision::Action;
// Feeds single hand-made events to DecideAssignmentEvent together with a description of what is
// being listened for, and compares the decision with a table. No window, SDL queue or App takes
// part: the listening state is a plain value that each test fills in, so a row depends on nothing
// that came before it. The three tests cover an assignment bound to one controller, a calibration
// open to all of them, and the idle state. The second pad id stands for a controller other than
// the one being assigned.
constexpr sdl3::JoystickID kPad = 7, kOtherPad = 9;

// Fills in the fields that the decision may look at; for keyboard and mouse events the controller
// id is just a default and carries no meaning.
sdl3::Event Make(std::uint32_t type, sdl3::JoystickID which = kPad, int button = 0) {
    sdl3::Event event;
    event.type = type;
    event.which = which;
    event.button = button;
    return event;
}
sdl3::Event Key(std::uint32_t type, int scancode) {
    sdl3::Event event = Make(type);
    event.scancode = scancode;
    return event;
}
sdl3::Event Axis(int axis, std::int16_t value, sdl3::JoystickID which = kPad) {
    sdl3::Event event = Make(sdl3::kEventGamepadAxisMotion, which);
    event.axis = axis;
    event.axis_value = value;
    return event;
}

// An input of -1 means that no control is assigned; rows that expect another action leave it at
// that.
struct Case {
    const char* name;
    sdl3::Event event;
    Action action;
    int input = -1;
};

// Holds one listening state fixed over a list of events. For a row that does not assign, the
// decision's input must be -1 whatever the row says, so a stale input next to a cancel or a
// swallow fails the test.
void Check(const AssignmentListening& listening, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AssignmentDecision decision = DecideAssignmentEvent(c.event, listening);
        EXPECT_EQ(decision.action, c.action);
        EXPECT_EQ(decision.input, c.action == Action::kAssign ? c.input : -1);
    }
}

// The keys are SDL scancodes, which name a physical key, and the buttons are SDL gamepad button
// numbers.
constexpr int kEscape = 41, kReturn = 40;
constexpr int kSouth = 0, kEast = 1;

TEST(AssignmentEvents, AnAssignmentTakesItsControllersButtonsAndArmedTriggers) {
    AssignmentListening listening;
    listening.assigned_control = 0;
    listening.controller = kPad;
    listening.left_trigger_armed = false;  // held when the assignment started
    listening.right_trigger_armed = true;
    // A swallowed event is kept from the rest of the launcher, a passed one goes on. The two right
    // trigger rows pin the threshold to one step: 29492 assigns and 29491 does not. A left trigger
    // at its full 32767 is still swallowed, because being armed is checked as well as the value.
    Check(listening, {
        {"escape", Key(sdl3::kEventKeyDown, kEscape), Action::kCancel},
        {"mouse click", Make(sdl3::kEventMouseButtonDown), Action::kCancel},
        {"east of the pad", Make(sdl3::kEventGamepadButtonDown, kPad, kEast), Action::kAssign, kEast},
        {"south of the pad", Make(sdl3::kEventGamepadButtonDown, kPad, kSouth), Action::kAssign, kSouth},
        {"another pad's button", Make(sdl3::kEventGamepadButtonDown, kOtherPad, kSouth), Action::kSwallow},
        {"right trigger pulled", Axis(kGamepadAxisRightTrigger, 29492), Action::kAssign, kAssignRightTrigger},
        {"right trigger half way", Axis(kGamepadAxisRightTrigger, 29491), Action::kSwallow},
        {"left trigger never armed", Axis(kGamepadAxisLeftTrigger, 32767), Action::kSwallow},
        {"another pad's trigger", Axis(kGamepadAxisRightTrigger, 32767, kOtherPad), Action::kSwallow},
        {"a stick", Axis(0, 32767), Action::kSwallow},
        {"return", Key(sdl3::kEventKeyDown, kReturn), Action::kSwallow},
        {"key up", Key(sdl3::kEventKeyUp, kEscape), Action::kSwallow},
        {"text", Make(sdl3::kEventTextInput), Action::kSwallow},
        {"mouse up", Make(sdl3::kEventMouseButtonUp), Action::kSwallow},
        {"button up", Make(sdl3::kEventGamepadButtonUp, kPad, kSouth), Action::kSwallow},
        {"mouse motion", Make(sdl3::kEventMouseMotion), Action::kPass},
        {"wheel", Make(sdl3::kEventMouseWheel), Action::kPass},
        {"pad added", Make(sdl3::kEventGamepadAdded), Action::kPass},
        {"window resized", Make(sdl3::kEventWindowResized), Action::kPass},
    });
    // The same trigger counts once it is armed, which shows that the earlier refusal came from the
    // flag and not from the axis.
    listening.left_trigger_armed = true;
    Check(listening,
          {{"left trigger armed", Axis(kGamepadAxisLeftTrigger, 30000), Action::kAssign, kAssignLeftTrigger}});
}

TEST(AssignmentEvents, ACalibrationListensToEveryController) {
    AssignmentListening listening;
    listening.calibrating = true;
    listening.assigned_control = 3;  // a calibration comes first
    listening.controller = kPad;
    listening.right_trigger_armed = true;
    // The right trigger is armed and the listening names a pad and a control, so an assignment
    // would take the pull; as the calibration wins, the axis event passes instead. East cancels
    // here from a pad other than the named one, and its separate action sets it apart from the
    // plain cancel of Escape and the mouse.
    Check(listening, {
        {"escape", Key(sdl3::kEventKeyDown, kEscape), Action::kCancel},
        {"mouse click", Make(sdl3::kEventMouseButtonDown), Action::kCancel},
        {"east of any pad", Make(sdl3::kEventGamepadButtonDown, kOtherPad, kEast), Action::kCancelAndLatch},
        {"south", Make(sdl3::kEventGamepadButtonDown, kPad, kSouth), Action::kSwallow},
        {"return", Key(sdl3::kEventKeyDown, kReturn), Action::kSwallow},
        {"button up", Make(sdl3::kEventGamepadButtonUp), Action::kSwallow},
        {"text", Make(sdl3::kEventTextInput), Action::kSwallow},
        {"trigger pulled", Axis(kGamepadAxisRightTrigger, 32767), Action::kPass},
        {"mouse motion", Make(sdl3::kEventMouseMotion), Action::kPass},
        {"pad removed", Make(sdl3::kEventGamepadRemoved), Action::kPass},
    });
}

TEST(AssignmentEvents, NothingIsTakenWhileNothingRuns) {
    // A default-made listening state has neither an assignment nor a calibration, so even Escape
    // and a full trigger pull must reach the page.
    Check(AssignmentListening{}, {
        {"escape", Key(sdl3::kEventKeyDown, kEscape), Action::kPass},
        {"mouse click", Make(sdl3::kEventMouseButtonDown), Action::kPass},
        {"button", Make(sdl3::kEventGamepadButtonDown, kPad, kEast), Action::kPass},
        {"trigger", Axis(kGamepadAxisRightTrigger, 32767), Action::kPass},
    });
}

}  // namespace
}  // namespace launcher
