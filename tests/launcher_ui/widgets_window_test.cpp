// The widgets on a real window under the test's X server, driven as a player drives them: the
// keyboard and the mouse through the XTest extension, a gamepad as SDL's virtual joystick, every
// event taken by the loop's road (gamepads, key latch, pointer, then Dear ImGui's platform backend),
// and the screen read back.
#include <gtest/gtest.h>

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "launcher/shell/gamepad_navigation.h"
#include "launcher/shell/gamepads.h"
#include "launcher/ui/hints.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/key_latch.h"
#include "launcher/ui/nav.h"
#include "launcher/ui/svg.h"
#include "launcher/ui/widgets.h"
#include "platform/sdl3/events.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "ui_frame.h"

namespace launcher::ui {
namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 500;
// Logical pixels times this give window pixels. Draw's positions and rectangles are already in
// window pixels, while sizes quoted in logical pixels must be multiplied by it.
constexpr float kScale = 2;
constexpr Colour kGround = 0xff100e0e;

struct Rgb {
    int r, g, b;
};
// A Colour holds red in its lowest byte, then green, then blue. kGround, 0xff100e0e, therefore
// comes out as 14, 14, 16, with the top byte dropped.
Rgb RgbOf(Colour c) { return {static_cast<int>(c & 0xff), static_cast<int>((c >> 8) & 0xff), static_cast<int>((c >> 16) & 0xff)}; }
// Each channel is compared by itself, and a difference equal to the tolerance still passes.
bool Near(const std::uint8_t* pixel, Colour c, int tolerance = 3) {
    const Rgb rgb = RgbOf(c);
    return std::abs(pixel[0] - rgb.r) <= tolerance && std::abs(pixel[1] - rgb.g) <= tolerance &&
           std::abs(pixel[2] - rgb.b) <= tolerance;
}
// The strict threshold leaves out the blended pixels at an antialiased edge, so counting white
// pixels measures the solid part of a line.
bool White(const std::uint8_t* pixel) { return pixel[0] > 235 && pixel[1] > 235 && pixel[2] > 235; }

// Each test gets a fresh window, one fixed sheet of widgets, and input that is sent to the X
// server instead of being put into Dear ImGui. Sending changes nothing by itself: Frame must run
// afterwards to collect the events, so the input helpers either draw frames themselves or leave
// that to the caller.
class WidgetWindow : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(window_.Open(kWidth, kHeight, error, true)) << error;
        // SDL reads the version in this struct to know its layout, so it has to be filled in
        // before the call.
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window_.window(), &info)) << SDL_GetError();
        // This is SDL's own connection, borrowed for the XTest requests, so the fixture never
        // closes it.
        display_ = info.info.x11.display;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        ASSERT_TRUE(XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) << "no XTest";
        // The scale comes before the fonts are reloaded. The old font texture is then dropped and
        // a new one made, since the one on the GPU still shows the atlas from before the reload.
        SetScale(kScale);
        ReleaseCaches();
        ASSERT_TRUE(ReloadFonts());
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ASSERT_TRUE(ImGui_ImplOpenGL3_CreateFontsTexture());
        // Item, ItemRecord and RecordedFocusedId have something to answer with because this is on
        // while the frames are drawn.
        SetItemRecord(true);
        ClearKeyLatch();
        // The hook runs inside window_.Frame, ahead of Dear ImGui's new frame, so keys gathered
        // while polling reach the widgets in that same frame.
        window_.BeforeNewFrame([] {
            FeedGamepadNavigation(Gamepads::Keys(), true);
            FeedLatchedKeys();
        });
        SDL_RaiseWindow(window_.window());
        SDL_SetWindowInputFocus(window_.window());
        // XTest moves the pointer in screen coordinates, so the window's corner is kept and added
        // to each position. It is read once, and a window that moved later would put the clicks in
        // the wrong place.
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_.window(), &x, &y);
        origin_x_ = x;
        origin_y_ = y;
        // The pointer is parked at 790, 490, below and to the right of the widgets, so that none
        // of them starts out hovered.
        MoveMouse(kWidth - 10, kHeight - 10);
        Frames(5);
    }
    void TearDown() override {
        SetItemRecord(false);
        ClearItemRecord();
        Gamepads::CloseAll();
        // Detaching a device shifts the indices after it, so the loop goes from the last one down.
        for (int index = SDL_NumJoysticks() - 1; index >= 0; --index) SDL_JoystickDetachVirtual(index);
        SetScale(1);
    }

    // The widget sheet of this test: a primary button, a secondary one, the switch and a field.
    void Draw() {
        ButtonStyle primary;
        primary.kind = 0;
        primary.text = {Font::kSourceSansSemiBold, 16, 0};
        // The result is gathered with |= because several frames are drawn between checks, and a
        // click reported in one of them must not be overwritten by the next.
        primary_clicked_ |= Button("##primary", ImVec2(40, 40), primary, "Play", true, 160 * kScale);
        ButtonStyle secondary = primary;
        secondary.kind = 1;
        Button("##secondary", ImVec2(40, 180), secondary, "Settings", true);
        Toggle("##switch", ImVec2(500, 40), switch_on_, true);
        TextField("##field", ImRect(400, 200, 760, 300), text_, 20, "Your name");
    }

    // One frame of the loop: the events taken as the launcher takes them, then drawn and read back.
    test::Screen Frame() {
        // XSync waits until the server has handled the input requests already sent. False keeps
        // the events that are queued, and the short delay gives them time to arrive before polling
        // starts.
        XSync(display_, False);
        SDL_Delay(5);
        sdl3::Event event;
        while (sdl3::PollEvent(&event)) {
            TakeControllerHotplug(event);
            Gamepads::Keys().Take(event);
            LatchKeyEvent(event);
            TakePointerEvent(event);
            ImGui_ImplSDL2_ProcessEvent(&event.sdl2);
        }
        test::Screen screen = window_.Frame([this] { Draw(); }, kGround);
        // The flag is cleared after drawing, so Dear ImGui's own gamepad navigation does not carry
        // over into the next frame.
        ImGui::GetIO().ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        // The gamepad keys and the key latch are closed after the draw, because the hook inside
        // window_.Frame still reads both.
        Gamepads::Keys().EndFrame();
        EndKeyFrame();
        return screen;
    }
    // Gives back the screen of the last frame, or an empty one when count is zero.
    test::Screen Frames(int count) {
        test::Screen screen;
        for (int i = 0; i < count; ++i) screen = Frame();
        return screen;
    }

    // Takes window coordinates. Screen -1 means the one the pointer is on, and the last argument
    // asks for no delay. No frame is drawn here.
    void MoveMouse(int x, int y) {
        XTestFakeMotionEvent(display_, -1, origin_x_ + x, origin_y_ + y, 0);
        XFlush(display_);
    }
    // Frames are drawn after the move, so the widget is hovered before the button goes down, and
    // between press and release, so the two are not taken in the same frame.
    void Click(int x, int y) {
        MoveMouse(x, y);
        Frames(2);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XFlush(display_);
        Frames(2);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XFlush(display_);
        Frames(3);
    }
    // Press and release go out together, before any frame is drawn, like a very quick tap. No
    // modifier is sent, so this suits keys that need no Shift.
    void Type(KeySym key) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        XFlush(display_);
        Frames(3);
    }

    // Looks through what the drawn frames have recorded, so at least one frame must come first.
    // Gives nullptr when the id is not there.
    const RecordedItem* Item(std::string_view id) const {
        for (const RecordedItem& item : ItemRecord()) {
            if (item.string_id == id) return &item;
        }
        return nullptr;
    }

    test::UiWindow window_;
    Display* display_ = nullptr;
    int origin_x_ = 0;
    int origin_y_ = 0;
    // Once set it stays set for the rest of the test, so it tells whether the button was ever
    // pressed.
    bool primary_clicked_ = false;
    bool switch_on_ = false;
    std::string text_;
};

// White pixels on the row through the rectangle's middle, left of its left edge: their distances
// outside the edge.
std::vector<int> WhiteLeftOf(const test::Screen& screen, const ImRect& rect) {
    std::vector<int> distances;
    const int y = static_cast<int>(rect.GetCenter().y);
    // Looks as far as 40 window pixels out. For the buttons, whose left edge is asked for at x =
    // 40, that reaches the window's border, and the check on x keeps the read inside the screen.
    for (int d = 1; d <= 20 * kScale; ++d) {
        const int x = static_cast<int>(rect.Min.x) - d;
        if (x >= 0 && White(screen.At(x, y))) distances.push_back(d);
    }
    return distances;
}

TEST_F(WidgetWindow, TheFocusRingComesWithTheControllerAndGoesWithTheMouse) {
    const sdl3::JoystickID pad = virtual_pads::Attach(0x045E, 0x028E, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Pad");
    Frames(3);
    ASSERT_EQ(Gamepads::UiGamepad(), pad) << "the pad drives the interface";
    // The interface's id is one above SDL2's instance id, hence the subtraction before asking SDL
    // for the joystick.
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(static_cast<SDL_JoystickID>(pad - 1));
    ASSERT_NE(joystick, nullptr);
    // The button is held over two frames before its release, so the press is seen by a frame of
    // its own.
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_PRESSED);
    Frames(2);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_RELEASED);
    test::Screen screen = Frames(4);

    const ImGuiID focused = RecordedFocusedId();
    ASSERT_NE(focused, 0u) << "a D-pad press focuses an item";
    const RecordedItem* item = nullptr;
    for (const RecordedItem& i : ItemRecord()) {
        if (i.id == focused) item = &i;
    }
    ASSERT_NE(item, nullptr);
    const std::vector<int> ring = WhiteLeftOf(screen, item->rect);
    ASSERT_FALSE(ring.empty()) << "no ring left of " << item->string_id;
    // A ring 3 logical pixels thick with its middle 5.5 outside runs from 4 to 7, or 8 to 14
    // window pixels. The scan then finds distances 9 to 14: six of them, with a middle of 11.5,
    // inside the allowed 11 plus or minus 1.5.
    EXPECT_NEAR(static_cast<float>(ring.size()), 3 * kScale, 1) << "thickness";
    const float middle = static_cast<float>(ring.front() + ring.back()) / 2;
    EXPECT_NEAR(middle, 5.5f * kScale, 1.5f) << "distance outside the item";

    MoveMouse(kWidth - 40, kHeight - 30);
    screen = Frames(3);
    EXPECT_TRUE(WhiteLeftOf(screen, item->rect).empty()) << "the ring stays after mouse motion";
    EXPECT_EQ(RecordedFocusedId(), 0u);
}

TEST_F(WidgetWindow, AClickFlipsTheSwitchAndMovesItsKnob) {
    // With the switch's left edge at x = 500 and a track 52 logical pixels wide, the knob's middle
    // is at x = 530 when off and 574 when on, both at y = 70.
    const auto knob_at = [](const test::Screen& screen, bool on) {
        // The knob's middle: 3 + 12 logical pixels in from its side, 15 down.
        const float x = on ? 500 + (52 - 15) * kScale : 500 + 15 * kScale;
        return screen.At(static_cast<int>(x), static_cast<int>(40 + 15 * kScale));
    };
    MoveMouse(kWidth - 10, kHeight - 10);
    test::Screen screen = Frames(2);
    EXPECT_TRUE(Near(knob_at(screen, false), colour::kTextMuted)) << "off: the grey knob on the left";
    Click(static_cast<int>(500 + 26 * kScale), static_cast<int>(40 + 15 * kScale));
    EXPECT_TRUE(switch_on_);
    // The pointer leaves the switch before the screen is read, so the colours compared are those
    // at rest.
    MoveMouse(kWidth - 10, kHeight - 10);
    screen = Frames(2);
    EXPECT_TRUE(Near(knob_at(screen, true), colour::kInkOnAccent)) << "on: the dark knob on the right";
    EXPECT_TRUE(Near(knob_at(screen, false), colour::kAccent)) << "the accent track where the knob was";
}

TEST_F(WidgetWindow, TextTypedWithTheKeyboardLandsInTheField) {
    // The point lies within the field's rectangle, which spans 400 to 760 across and 200 to 300
    // down.
    Click(500, 250);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the click starts the typing";
    // Each key gets its own three frames. The space has to arrive as text too, although Space can
    // also press a focused item.
    for (KeySym key : {XK_h, XK_i, XK_space, XK_j, XK_o}) Type(key);
    EXPECT_EQ(text_, "hi jo");
    // Return ends the typing and, held on, does not go on to press the focused item.
    Type(XK_Return);
    EXPECT_FALSE(ImGui::GetIO().WantTextInput);
    EXPECT_FALSE(primary_clicked_);
}

TEST_F(WidgetWindow, ThePrimaryButtonIsAccentWithAnInkLabel) {
    const test::Screen screen = Frames(2);
    const RecordedItem* button = Item("##primary");
    ASSERT_NE(button, nullptr);
    // Inside, clear of the rounded corners and of the centred label.
    EXPECT_TRUE(Near(screen.At(static_cast<int>(button->rect.Min.x + 20 * kScale),
                               static_cast<int>(button->rect.GetCenter().y)),
                     colour::kAccent));
    // Counts pixels near the ink colour over the whole button. The wider tolerance of 6 takes in
    // slightly blended pixels, and the threshold of 40 asks for a real label without depending on
    // its exact shape.
    int ink = 0;
    for (int y = static_cast<int>(button->rect.Min.y); y < static_cast<int>(button->rect.Max.y); ++y) {
        for (int x = static_cast<int>(button->rect.Min.x); x < static_cast<int>(button->rect.Max.x); ++x) {
            ink += Near(screen.At(x, y), colour::kInkOnAccent, 6);
        }
    }
    EXPECT_GT(ink, 40) << "the label's solid pixels are the ink colour";
    // Four pixels past the right edge the ground must show again, which proves that the accent
    // fill ends with the recorded rectangle.
    EXPECT_TRUE(Near(screen.At(static_cast<int>(button->rect.Max.x + 4), static_cast<int>(button->rect.GetCenter().y)),
                     kGround));
}

// The PlayStation cross on its circle against the icon's own raster at each stroke: the glyph's
// coverage (read from the green channel between the circle's and the shape's colours) is the
// raster's at the stroke of its size.
TEST_F(WidgetWindow, PlayStationShapesAreStrokedByTheirSize) {
    SetControllerFamily(ControllerFamily::kPlayStation, "Share");
    struct Case {
        float size;
        float stroke;
        float other;
    };
    // Each size is paired with the stroke it should have and, as the wrong answer, the stroke of
    // the other size.
    constexpr Case kCases[] = {{24, 2.4f, 2.8f}, {20, 2.8f, 2.4f}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        const ImVec2 at(100, 100);
        // Draws through window_ directly, so the glyph is alone on the ground, without the widget
        // sheet, and no events are polled.
        const test::Screen screen =
            window_.Frame([&] { DrawHintGlyph(Hint::kConfirm, at, c.size, false); }, kGround);
        // The shape takes 0.52 of the circle, rounded to whole pixels. At size 24 that is 24.96,
        // so 25 pixels starting at 112; at size 20 it is 20.8, so 21 pixels starting at 110.
        const int pixels = static_cast<int>(std::floor(0.52f * c.size * kScale + 0.5f));
        const float centre = c.size * kScale / 2;
        const int left = static_cast<int>(std::floor(at.x + centre - 0.52f * c.size * kScale / 2 + 0.5f));
        const int top = static_cast<int>(std::floor(at.y + centre - 0.52f * c.size * kScale / 2 + 0.5f));
        const float circle_g = 0x2e;
        const float shape_g = 0xb2;
        float measured = 0;
        for (int y = top; y < top + pixels; ++y) {
            for (int x = left; x < left + pixels; ++x) {
                // Turns green into a share between circle and shape: a value of 112 gives (112 -
                // 46) / 132, or one half. Clamping keeps a pixel outside that range from pulling
                // the sum off.
                measured += std::clamp((screen.At(x, y)[1] - circle_g) / (shape_g - circle_g), 0.0f, 1.0f);
            }
        }
        // Rasterises the icon at the same pixel size as the measured box, so the two sums can be
        // compared. It adds up the alpha bytes, every fourth from index 3, and a failed raster
        // counts as zero.
        const auto coverage = [&](float stroke) {
            const auto raster = RasteriseSvgPixels(OutlineSvg(IconBody(Icon::kCross), stroke), pixels, pixels,
                                                   static_cast<float>(pixels) / 24, 0, 0);
            float sum = 0;
            for (std::size_t i = 3; raster && i < raster->size(); i += 4) sum += (*raster)[i] / 255.0f;
            return sum;
        };
        const float right = coverage(c.stroke);
        const float wrong = coverage(c.other);
        // Asks which stroke is nearer instead of an exact match, so small differences in blending
        // between the GPU and the raster do not matter.
        EXPECT_LT(std::fabs(measured - right), std::fabs(measured - wrong))
            << "measured " << measured << ", stroke " << c.stroke << " gives " << right << ", " << c.other
            << " gives " << wrong;
    }
    // The family is not part of the fixture and outlasts the test, so it is set to the keyboard
    // for whatever runs next.
    SetControllerFamily(ControllerFamily::kKeyboard, "View");
}

}  // namespace
}  // namespace launcher::ui
