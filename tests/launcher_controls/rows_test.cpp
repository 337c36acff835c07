// Control rows and chips on a real window: what each look draws (text record and read-back pixels),
// and which gestures clear a chip. The singers' line and the Instrument chip with a virtual pad.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <filesystem>

#include "launcher/controls/control_rows.h"
#include "launcher/controls/subtype_list.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/interact.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/text.h"
#include "tests/launcher_platform/virtual_pads.h"
#include "tests/support/launcher_page_harness.h"
#include "tests/support/temp_folder.h"

namespace launcher {
namespace {

using stagefire::test::PageHarness;
using stagefire::test::WindowShot;

// Draws control rows and chips in a real 800 x 400 window and checks them through recorded texts,
// read-back pixels, the focused id and the stored options. Each test hands the harness a drawing
// callback that runs again on later frames, so a frame has to pass before its texts or pixels can
// be read, and input sent through the harness shows its effect only in frames drawn after it. The
// fixture gives each test its own options folder and a started App. Positions are literal window
// pixels, chosen to fall on or beside particular parts of a control.
constexpr int kWidth = 800;
constexpr int kHeight = 400;
constexpr ui::TextStyle kChipText{ui::Font::kSourceSansBold, 14, 0};

// Colours are packed with red in the lowest byte, so 0xff5fae3f means red 0x3f, green 0xae and
// blue 0x5f. Each channel may differ by up to the tolerance; alpha is not compared.
bool Near(const std::uint8_t* pixel, std::uint32_t abgr, int tolerance) {
    return std::abs(pixel[0] - static_cast<int>(abgr & 0xff)) <= tolerance &&
           std::abs(pixel[1] - static_cast<int>((abgr >> 8) & 0xff)) <= tolerance &&
           std::abs(pixel[2] - static_cast<int>((abgr >> 16) & 0xff)) <= tolerance;
}

class Rows : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(harness_.Open(kWidth, kHeight, error)) << error;
        Options options;
        // The counter is static, so tests in one process get rows1, rows2 and so on and never
        // share saved options. The file sits alone in its folder because the options are loaded
        // back by folder.
        options.path = stagefire::test::ProcessTempFolder() / ("rows" + std::to_string(++number_)) /
                       "stagefire_options.toml";
        std::filesystem::create_directories(options.path.parent_path());
        // With update checks off, a local release address and a fixed clock, the App's state does
        // not depend on the network or the day.
        options.values.launcher_check_updates = false;
        AppEnvironment environment;
        environment.built_in_release_url = "http://127.0.0.1:9/none";
        environment.wall_clock_seconds = [] { return std::int64_t{1700000000}; };
        harness_.StartApp(std::move(options), 1, std::move(environment));
    }
    // Draws `chips` in a column, 200 x 36 each, 50 apart; keeps their flags.
    WindowShot DrawChips(const std::vector<ControlChip>& chips, int frames = 2) {
        // The chips are captured by value because the callback can run on frames after this call
        // has returned, when the caller's list may be gone.
        harness_.DrawTestPage([this, chips] {
            flags_.clear();
            for (std::size_t i = 0; i < chips.size(); ++i) {
                // Every chip uses the label "##chip", so the pushed index is what keeps their
                // ImGui ids apart.
                ImGui::PushID(static_cast<int>(i));
                flags_.push_back(DrawControlChip("##chip", ChipRect(i), chips[i]));
                ImGui::PopID();
            }
        });
        // The loop draws one frame fewer than asked and the return draws the last, so 2 gives two
        // frames and 1 gives a single one.
        for (int i = 1; i < frames; ++i) harness_.Frame();
        return harness_.Frame();
    }
    static ImRect ChipRect(std::size_t i) {
        const float top = 20 + 50 * static_cast<float>(i);
        return ImRect(100, top, 300, top + 36);
    }
    // Finds the first text lying wholly inside the rectangle. A text that spills over an edge is
    // not found, so a hit also shows that the text fits.
    std::optional<ui::RecordedText> TextIn(const ImRect& rect) {
        for (const ui::RecordedText& text : harness_.Texts()) {
            if (rect.Contains(ImRect(text.min, text.max))) return text;
        }
        return std::nullopt;
    }
    void RightClick() {
        // This first frame lets a pointer move made just before take effect ahead of the press.
        // Press and release then get a frame each, so the click is seen as two separate states.
        harness_.Frame();
        harness_.input().ButtonDown(3);
        harness_.Frame();
        harness_.input().ButtonUp(3);
        harness_.Frame();
    }
    static inline int number_ = 0;
    PageHarness harness_;
    std::vector<ui::ItemFlags> flags_;
};

TEST_F(Rows, RowsDrawTheirBackgroundDotAndLabel) {
    // The coordinates below are unscaled pixels, so they hold only at a scale of 1.
    ASSERT_FLOAT_EQ(ui::Scale(), 1.0f);
    harness_.DrawTestPage([] {
        DrawControlRow(ImRect(20, 20, 520, 64), 0, "", 400, false);
        // The 200 is a right edge in window coordinates, not a width: the label starts near 62 and
        // has to end by 200.
        DrawControlRow(ImRect(20, 80, 520, 124), 0xff5fae3f, "A label long enough to need shortening at its end", 200,
                       true);
    });
    harness_.Frame();
    const WindowShot shot = harness_.Frame();
    // Nothing but the background and the ring: no text in the first row.
    EXPECT_FALSE(TextIn(ImRect(20, 20, 520, 64)));
    const auto label = TextIn(ImRect(20, 80, 520, 124));
    ASSERT_TRUE(label);
    EXPECT_TRUE(label->text.ends_with("…")) << label->text;
    EXPECT_LE(label->max.x, 200.5f);
    EXPECT_NEAR(label->min.x, 62, 1);
    // The dot's centre is 21 right of the row's left edge and halfway down it: 20 + 21 = 41, and
    // 102 between 80 and 124. The ring in the first row has its centre at 41, 42 by the same sum.
    EXPECT_TRUE(Near(shot.At(41, 102), 0xff5fae3f, 10));
    // The ring: its line at 6 from the centre, its middle the row's background.
    const std::uint8_t* ring = shot.At(41 + 6, 42);
    const std::uint8_t* middle = shot.At(41, 42);
    EXPECT_GT(ring[0], middle[0] + 8);
    // The highlighted row takes the accent's tint.
    const std::uint8_t* tinted = shot.At(300, 84);
    EXPECT_GT(tinted[0], tinted[1] + 10);
}

TEST_F(Rows, ChipsLookAsTheirStateSays) {
    ControlChip icon_only;
    icon_only.icon = 13;
    ControlChip long_text;
    long_text.text = "A binding with a very long name that cannot fit";
    ControlChip disabled;
    disabled.text = "1.0×";
    disabled.enabled = false;
    ControlChip unassigned;
    unassigned.text = "Unassigned";
    unassigned.unassigned = true;
    ControlChip with_icon;
    with_icon.text = "Alt + ";
    with_icon.icon = 11;
    // The order in this list is the index passed to ChipRect below: the disabled chip is 2, so it
    // runs from 120 to 156.
    const WindowShot shot = DrawChips({icon_only, long_text, disabled, unassigned, with_icon});

    // The icon alone, centred: its 16 pixels span 192 to 208 (the chip runs 100 to 300).
    int lit_left = 300, lit_right = 100;
    for (int x = 100; x < 300; ++x) {
        for (int y = 30; y < 46; ++y) {
            if (shot.At(x, y)[0] > 0xb0) lit_left = std::min(lit_left, x), lit_right = std::max(lit_right, x);
        }
    }
    EXPECT_GE(lit_left, 191);
    EXPECT_LE(lit_right, 209);
    EXPECT_NEAR((lit_left + lit_right) / 2.0, 200, 2);
    EXPECT_FALSE(TextIn(ChipRect(0)));

    const auto shortened = TextIn(ChipRect(1));
    ASSERT_TRUE(shortened);
    EXPECT_TRUE(shortened->text.ends_with("…"));
    // The text keeps 14 pixels from the chip's edges at 100 and 300, hence 114 and 286, with half
    // a pixel allowed for rounding.
    EXPECT_GE(shortened->min.x, 114 - 0.5f);
    EXPECT_LE(shortened->max.x, 286 + 0.5f);

    const auto dimmed = TextIn(ChipRect(2));
    ASSERT_TRUE(dimmed);
    EXPECT_EQ(dimmed->colour, 0xffb2a9a9u);
    EXPECT_EQ(TextIn(ChipRect(3))->colour, 0xff9c9393u);
    EXPECT_EQ(TextIn(ChipRect(1))->colour, 0xffefededu);
    // No fill inside the disabled chip: the ground shows; the enabled one is lighter.
    const std::uint8_t* inside_disabled = shot.At(110, 20 + 100 + 30);
    const std::uint8_t* inside_enabled = shot.At(110, 20 + 50 + 30);
    EXPECT_TRUE(Near(inside_disabled, ui::colour::kGround, 3));
    EXPECT_GT(inside_enabled[0], inside_disabled[0] + 10);

    // Text and icon as one block: the gap of 4 between them, centred together.
    const auto alt = TextIn(ChipRect(4));
    ASSERT_TRUE(alt);
    // The trailing blank of the text counts in its width. If the text measured 40, the block would
    // be 40 + 4 + 16 = 60 and the text would start at 200 - 30 = 170.
    const float block = ui::MeasureText(kChipText, "Alt + ").x + 4 + 16;
    EXPECT_NEAR(alt->min.x, 200 - block / 2, 1);
}

TEST_F(Rows, AWaitingChipPulsesWithinItsBounds) {
    ControlChip waiting;
    waiting.text = "Press a key…";
    waiting.waiting = true;
    int lowest = 255, highest = 0;
    // Forty samples 25 ms apart cover at least a second, enough to meet both dim and bright
    // phases. The pixel read is 4 in from the chip's left and bottom edges, clear of its text.
    for (int frame = 0; frame < 40; ++frame) {
        const WindowShot shot = DrawChips({waiting}, 1);
        const int red = shot.At(104, 52)[0];
        lowest = std::min(lowest, red);
        highest = std::max(highest, red);
        SDL_Delay(25);
    }
    // The accent's red is 0xff over a ground of 0x0e: p between 0.45 and 1.
    EXPECT_GE(lowest, static_cast<int>(0x0e + (0xff - 0x0e) * 0.43));
    EXPECT_LE(highest, 0xff);
    EXPECT_GT(highest - lowest, 40) << "it pulses";
}

TEST_F(Rows, ClearGesturesNeedFocusOrPointer) {
    ControlChip chip;
    chip.text = "A";
    ControlsState controls;
    // A bit mask, with bit i set once chip i asks to be cleared. It is not reset between gestures,
    // so the 0 checked first covers both the stray right click and Delete, and the final 2 means
    // chip 1 and not chip 0.
    int cleared = 0;
    harness_.DrawTestPage([&] {
        for (int i = 0; i < 2; ++i) {
            ImGui::PushID(i);
            if (ChipClearRequested(controls, DrawControlChip("##chip", ChipRect(static_cast<std::size_t>(i)), chip))) {
                cleared |= 1 << i;
            }
            ImGui::PopID();
        }
    });
    harness_.Frames(2);
    // Right click away from both chips, then Delete with the pointer over chip 0 but no focus.
    harness_.input().MoveTo(600, 300);
    RightClick();
    // The centre of chip 0: hovering alone must not let Delete through, as the keyboard gesture
    // goes by focus.
    harness_.input().MoveTo(200, 38);
    harness_.Frames(2);
    harness_.TapKey(XK_Delete);
    EXPECT_EQ(cleared, 0);
    // A right click over chip 1 clears it alone.
    harness_.input().MoveTo(200, 88);
    RightClick();
    EXPECT_EQ(cleared, 2);
}

// Delete and Backspace clear the focused chip; G and H, whose key positions Dear ImGui's own named
// keys Delete and Backspace stand for in its key array, do not. Ten Backspaces let go before a frame
// could see them clear ten times, one press a frame.
TEST_F(Rows, AFocusedChipClearsWithDeleteAndBackspaceOnlyAndEveryTapCounts) {
    ControlChip chip;
    chip.text = "A";
    ControlsState controls;
    int clears = 0;
    harness_.DrawTestPage([&] {
        if (ChipClearRequested(controls, DrawControlChip("##chip", ChipRect(0), chip))) ++clears;
    });
    // With the pointer away from the chip, only keyboard focus can be behind a clear.
    harness_.input().MoveTo(600, 300);
    harness_.Frames(2);
    harness_.TapKey(XK_Down);
    harness_.Frames(2);
    ASSERT_NE(ui::RecordedFocusedId(), 0u) << "Down focuses the chip";
    struct Case {
        const char* name;
        unsigned long key;
        int clears;
    };
    for (const Case& c : {Case{"G", XK_g, 0}, Case{"H", XK_h, 0}, Case{"Delete", XK_Delete, 1},
                          Case{"Backspace", XK_BackSpace, 1}, Case{"keypad Delete", XK_KP_Delete, 0}}) {
        clears = 0;
        harness_.TapKey(c.key);
        harness_.Frames(2);
        EXPECT_EQ(clears, c.clears) << c.name;
    }

    clears = 0;
    for (int i = 0; i < 10; ++i) {
        harness_.input().KeyDown(XK_BackSpace);
        harness_.input().KeyUp(XK_BackSpace);
    }
    for (int i = 0; i < 60 && clears < 10; ++i) harness_.Frame();
    // The loop above stops as soon as ten clears are counted, so these extra frames would reveal
    // an eleventh.
    harness_.Frames(3);
    EXPECT_EQ(clears, 10);
}

// Ten Down arrows tapped faster than the frames move the keyboard focus ten items on.
TEST_F(Rows, TenQuickDownArrowsMoveTheFocusTenItems) {
    std::vector<ImGuiID> ids;
    harness_.DrawTestPage([&] {
        ids.clear();
        for (int i = 0; i < 14; ++i) {
            ImGui::PushID(i);
            // Taken under the same pushed index and label as the Interact call below, so the id
            // can be compared with the recorded focus.
            ids.push_back(ImGui::GetID("##item"));
            const float top = 10 + 27 * static_cast<float>(i);
            const ui::ItemFlags flags = ui::Interact("##item", ImRect(100, top, 300, top + 22), true);
            if (flags & ui::kItemFocused) ui::FocusRing(ImRect(100, top, 300, top + 22), 4);
            ImGui::PopID();
        }
    });
    harness_.input().MoveTo(600, 300);
    harness_.Frames(2);
    harness_.TapKey(XK_Down);
    harness_.Frames(2);
    // When no item has the focus this gives ids.size(), 14, which the check on the start position
    // then rejects.
    const auto index = [&] { return std::find(ids.begin(), ids.end(), ui::RecordedFocusedId()) - ids.begin(); };
    const auto start = index();
    // The limit also leaves room for the ten steps: from index 3 at most, the focus ends at 13,
    // the last of the 14 items.
    ASSERT_LT(start, 4) << "Down focuses an item at the top";
    for (int i = 0; i < 10; ++i) {
        harness_.input().KeyDown(XK_Down);
        // Each tap takes about 12 ms and no frame is drawn in between, so all ten are waiting when
        // the next frame starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
        harness_.input().KeyUp(XK_Down);
        std::this_thread::sleep_for(std::chrono::milliseconds(6));
    }
    for (int i = 0; i < 60 && index() != start + 10; ++i) harness_.Frame();
    // Further frames after the target is reached, so a focus that moved on past it would be
    // noticed.
    harness_.Frames(4);
    EXPECT_EQ(index(), start + 10);
}

TEST_F(Rows, InstrumentChipMarksTheSingerAndTheLineNamesThem) {
    App& app = harness_.app();
    const sdl3::JoystickID pad = virtual_pads::Attach(0x045e, 0x028e, SDL_JOYSTICK_TYPE_GAMECONTROLLER, "Stage Pad");
    harness_.Frames(3);
    const std::string key = app.controls.DeviceKey(pad);
    // An SDL GUID is 16 bytes, which makes 32 hexadecimal digits.
    EXPECT_EQ(key.size(), 32u) << "a virtual pad has no serial: its GUID";
    // Equal addresses show that repeated calls return a reference to one stored string and do not
    // build a new one.
    EXPECT_EQ(&app.controls.DeviceKey(pad), &app.controls.DeviceKey(pad));
    // An entry for some other device: it names no singer here, and it has to survive the edits
    // made by the clicks below.
    app.options().values.gamepad_device_subtypes = "OTHER=2";
    EXPECT_EQ(app.controls.SingersText(app), app.Text(522));

    harness_.DrawTestPage([&] { app.controls.InstrumentRow(app, 20, 20, 500, key); });
    harness_.Frames(2);
    EXPECT_TRUE(harness_.FindText("Guitar"));
    const auto chip = harness_.FindItem("##chip");
    ASSERT_TRUE(chip);
    const ImVec2 centre = chip->rect.GetCenter();
    // The row starts at 20 and is 500 wide, so it ends at 520; the chip stops 6 short of that.
    EXPECT_NEAR(chip->rect.Max.x, 520 - 6 * ui::Scale(), 1);
    EXPECT_NEAR(chip->rect.GetWidth(), 190 * ui::Scale(), 1);
    harness_.Click(static_cast<int>(centre.x), static_cast<int>(centre.y));
    EXPECT_EQ(app.options().values.gamepad_device_subtypes, "OTHER=2," + key + "=1");
    // Reading the options back from the folder shows that the click saved the change to disk as
    // well as in memory.
    EXPECT_EQ(Options::Load(app.options().path.parent_path()).values.gamepad_device_subtypes, "OTHER=2," + key + "=1");
    harness_.Frame();
    EXPECT_TRUE(harness_.FindText("Vocals"));
    EXPECT_EQ(app.controls.SingersText(app), "Singing: Stage Pad");

    // The keyboard counts only in keyboard-and-mouse play.
    app.options().values.gamepad_device_subtypes += ",keyboard=1";
    EXPECT_EQ(app.controls.SingersText(app), "Singing: Stage Pad");
    app.options().values.mnk_mode = true;
    EXPECT_EQ(app.controls.SingersText(app), "Singing: Stage Pad, Keyboard and mouse");

    harness_.Click(static_cast<int>(centre.x), static_cast<int>(centre.y));
    // The second click removes the pad's entry altogether instead of writing another value, and
    // keeps the remaining entries in their order.
    EXPECT_EQ(app.options().values.gamepad_device_subtypes, "OTHER=2,keyboard=1");
    virtual_pads::Detach(pad);
}

}  // namespace
}  // namespace launcher
