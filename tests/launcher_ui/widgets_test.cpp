// The kit's items, focus control, widgets and shapes in a headless context driven as the launcher's
// loop drives it: mouse and keys through io and the key latch, the UI gamepad through its event
// records, draw lists read back with anti-aliasing off so that every vertex is a path point.
#include <gtest/gtest.h>

#include <SDL2/SDL_gamecontroller.h>

#include <cmath>
#include <string>
#include <vector>

#include "kit_input.h"
#include "launcher/ui/shapes.h"
#include "launcher/ui/utf8.h"
#include "launcher/ui/widgets.h"

namespace launcher::ui {
namespace {

using test::KitFrames;

// The places are 160 by 44 and start 100 apart, so a click at the centre of kA, (180, 122), cannot
// touch the others.
const ImRect kA(100, 100, 260, 144);
const ImRect kB(100, 200, 260, 244);
const ImRect kC(100, 300, 260, 344);

// Finds the first item with this string id, or null. Items drawn under different pushed ids share
// a string id, so this suits tests whose names are unique. Read the result before drawing another
// frame, as it points into the record.
const RecordedItem* Recorded(std::string_view string_id) {
    for (const RecordedItem& item : ItemRecord()) {
        if (item.string_id == string_id) return &item;
    }
    return nullptr;
}

// The item record is switched on before each test body, because Recorded and RecordedFocusedId
// depend on it. GoogleTest builds a new fixture for each test, so frames_ starts afresh too.
class Items : public testing::Test {
protected:
    void SetUp() override { SetItemRecord(true); }
    KitFrames frames_;
};

// Two items are drawn inside one focus scan, and the scan's result has to be the first of them
// that is both enabled and open to navigation.
TEST_F(Items, OnlyEnabledNavigableItemsBecomeTheFirstId) {
    struct Case {
        const char* name;
        bool first_enabled;
        bool first_no_nav;
        const char* expected_first;  // of "##one", "##two"
    };
    constexpr Case kCases[] = {
        {"both plain", true, false, "##one"},
        {"the first disabled", false, false, "##two"},
        {"the first excluded from navigation", true, true, "##two"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ImGuiID first = 0;
        ImGuiID expected = 0;
        // Starts non-zero so that the check for 0 below proves what Interact returned, not what
        // the variable held before.
        ItemFlags one = 1;
        frames_.Frame([&] {
            BeginFocusScan();
            if (c.first_no_nav) ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
            one = Interact("##one", kA, c.first_enabled);
            if (c.first_no_nav) ImGui::PopItemFlag();
            Interact("##two", kB, true);
            first = EndFocusScan();
            // Hashed inside the frame, where the window's id stack is the one the items were drawn
            // with.
            expected = ImGui::GetID(c.expected_first);
        });
        EXPECT_EQ(first, expected);
        if (!c.first_enabled) {
            EXPECT_EQ(one, 0u);
        }
    }
}

// Tries both ways in, a focus request and a click on the item's centre. The item must still be
// recorded, as disabled and with no flags, and Dear ImGui's own navigation id must not have landed
// on it either.
TEST_F(Items, ADisabledItemIsNeverHoveredPressedOrFocused) {
    ImGuiID id = 0;
    const auto draw = [&] {
        id = ImGui::GetID("##off");
        Interact("##off", kA, false);
    };
    frames_.Frame(draw);
    RequestFocus(id, true);
    frames_.Click(kA.GetCenter(), draw);
    frames_.Frames(2, draw);
    const RecordedItem* item = Recorded("##off");
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->enabled);
    EXPECT_EQ(item->flags, 0u);
    EXPECT_EQ(RecordedFocusedId(), 0u);
    EXPECT_NE(GImGui->NavId, id);
}

// A button focused with the cursor shown, then the activate input given with gamepad buttons held.
TEST_F(Items, TheShortcutFaceButtonsDoNotAlsoPressTheFocusedItem) {
    struct Case {
        const char* name;
        // Buttons kept down during the activate input. North or west alone blocks the press, as
        // those buttons have shortcuts of their own; with south held as well the press counts
        // again.
        std::vector<int> held;
        bool pressed;
    };
    const Case kCases[] = {
        {"nothing held", {}, true},
        {"north held", {SDL_CONTROLLER_BUTTON_Y}, false},
        {"west held", {SDL_CONTROLLER_BUTTON_X}, false},
        {"north and south held", {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_A}, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        bool pressed = false;
        ImGuiID id = 0;
        const auto draw = [&] {
            id = ImGui::GetID("##button");
            // Accumulated, because a press is reported in a single frame and several frames are
            // drawn before the check.
            pressed |= (Interact("##button", kA, true) & kItemPressed) != 0;
        };
        frames_.Frame(draw);
        RequestFocus(id, true);
        frames_.Frame(draw);
        ASSERT_EQ(RecordedFocusedId(), id);
        for (int button : c.held) KitFrames::PadButton(button, true);
        // Cleared after the focusing frames, so that what counts is what happens from the activate
        // input on.
        pressed = false;
        // Input for one frame, then two frames without it, which gives a press that is reported on
        // release time to show.
        frames_.activate = true;
        frames_.Frame(draw);
        frames_.activate = false;
        frames_.Frames(2, draw);
        EXPECT_EQ(pressed, c.pressed);
        // Let go and followed by a frame, so the next case does not begin with this one's buttons
        // held.
        for (int button : c.held) KitFrames::PadButton(button, false);
        frames_.Frame(draw);
    }
}

// The item first appears 1 to 4 frames after the request. Appearing in the third still gets the
// focus; appearing in the fourth is too late, as the request has been dropped by then.
TEST_F(Items, AFocusRequestWaitsThreeFramesForItsItem) {
    struct Case {
        int drawn_in_frame;  // after the request's frame
        bool served;
    };
    constexpr Case kCases[] = {{1, true}, {2, true}, {3, true}, {4, false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.drawn_in_frame);
        ImGuiID target = 0;
        frames_.Frame([&] {
            BeginFocusScan();
            Interact("##other", kA, true);
            // GetID hashes the name without drawing anything, so the focus can be requested for an
            // item that does not exist yet.
            target = ImGui::GetID("##late");
            EndFocusScan();
        });
        RequestFocus(target, true);
        bool focused = false;
        // Five frames run past the latest case, so by the end the request is settled in either
        // way, served or given up, and none may be pending.
        for (int frame = 1; frame <= 5; ++frame) {
            frames_.Frame([&] {
                BeginFocusScan();
                Interact("##other", kA, true);
                // The frame test comes first and skips Interact altogether, so the item is truly
                // absent until its frame.
                if (frame >= c.drawn_in_frame) focused |= (Interact("##late", kB, true) & kItemFocused) != 0;
                EndFocusScan();
            });
        }
        EXPECT_EQ(focused, c.served);
        EXPECT_FALSE(FocusRequestPending());
        // The next case starts without a cursor of its own.
        GImGui->NavDisableHighlight = true;
    }
}

TEST_F(Items, AFocusRequestWaitsWhileATextFieldIsTypedIn) {
    std::string text;
    // While true, the awaited item is left out of the frame, so the request has nothing to land
    // on.
    bool typing = true;
    bool focused = false;
    ImGuiID target = 0;
    const auto draw = [&] {
        BeginFocusScan();
        TextField("##name", kA, text, 20, "Name");
        target = ImGui::GetID("##later");
        if (!typing) focused |= (Interact("##later", kB, true) & kItemFocused) != 0;
        EndFocusScan();
    };
    frames_.Frame(draw);
    frames_.Click(kA.GetCenter(), draw);
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "the field takes the keys";
    RequestFocus(target, true);
    // Eight frames are well past the three that a request normally waits, so one still pending
    // shows that the wait does not run out during typing.
    frames_.Frames(8, draw);
    EXPECT_TRUE(FocusRequestPending());
    // Escape ends the typing; the item then appears and takes the focus.
    ImGui::GetIO().KeysDown[SDL_SCANCODE_ESCAPE] = true;
    frames_.Frame(draw);
    ImGui::GetIO().KeysDown[SDL_SCANCODE_ESCAPE] = false;
    typing = false;
    // The item is drawn for the first time here, two frames being within the renewed wait.
    frames_.Frames(2, draw);
    EXPECT_TRUE(focused);
    EXPECT_FALSE(FocusRequestPending());
}

// The navigation id moves to the item whether or not the cursor is asked for; kItemFocused is
// reported only when the cursor is shown. Checking the two separately keeps a mouse user from
// seeing a ring that was not requested.
TEST_F(Items, ARequestShowsTheCursorOnlyWhenAsked) {
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        GImGui->NavDisableHighlight = true;  // a mouse user's state
        ImGuiID id = 0;
        ItemFlags flags = 0;
        const auto draw = [&] {
            id = ImGui::GetID("##item");
            flags = Interact("##item", kA, true);
        };
        frames_.Frame(draw);
        RequestFocus(id, show);
        frames_.Frames(2, draw);
        EXPECT_FALSE(FocusRequestPending());
        EXPECT_EQ(GImGui->NavId, id) << "served either way";
        EXPECT_EQ((flags & kItemFocused) != 0, show);
    }
}

// Twenty rows, 60 apart, stand in an area 200 high. Row 15 begins 900 below the top of the
// content, so it is out of sight until the request scrolls to it.
TEST_F(Items, ARequestScrollsAClippedItemIntoView) {
    const ImRect area(400, 100, 700, 300);
    ImGuiID target = 0;
    const auto draw = [&] {
        BeginScrollArea("##list", area);
        for (int i = 0; i < 20; ++i) {
            ImGui::PushID(i);
            // Items are placed in screen coordinates, so the scroll offset is subtracted by hand;
            // without it the rows would stay put while the area scrolls.
            const float top = ImGui::GetWindowPos().y - ImGui::GetScrollY() + 60.0f * static_cast<float>(i);
            const float left = ImGui::GetWindowPos().x;
            // Taken between PushID and PopID, since the twenty rows share one name and differ by
            // the pushed number alone.
            if (i == 15) target = ImGui::GetID("##row");
            Interact("##row", ImRect(left, top, left + 200, top + 50), true);
            ImGui::PopID();
        }
        EndScrollArea();
    };
    frames_.Frame(draw);
    // Looks for the focus flag as well as the name, because a search by name alone would stop at
    // the first row.
    const auto row15 = [] {
        for (const RecordedItem& item : ItemRecord()) {
            if (item.id != 0 && item.string_id == "##row" && item.flags & kItemFocused) return &item;
        }
        return static_cast<const RecordedItem*>(nullptr);
    };
    RequestFocus(target, true);
    // Extra frames let the scroll take effect before the row's recorded rectangle is compared with
    // the area, where half a pixel is allowed for rounding.
    frames_.Frames(3, draw);
    const RecordedItem* focused = row15();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->id, target);
    EXPECT_GE(focused->rect.Min.y, area.Min.y - 0.5f);
    EXPECT_LE(focused->rect.Max.y, area.Max.y + 0.5f);
}

// The activate input given by the gamepad or by Return presses a focused button and counts as
// navigation; a mouse click presses it too but does not.
TEST_F(Items, ActivationKnowsTheMouseFromNavigation) {
    enum class By { kMouse, kActivateInput, kReturn, kKeypadEnter };
    struct Case {
        const char* name;
        By by;
        bool navigation;
    };
    constexpr Case kCases[] = {{"mouse", By::kMouse, false},
                               {"gamepad activate", By::kActivateInput, true},
                               {"Return", By::kReturn, true},
                               {"keypad Enter", By::kKeypadEnter, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Counted rather than flagged, so an input that pressed the button twice would fail.
        int presses = 0;
        bool navigation = false;
        ImGuiID id = 0;
        const auto draw = [&] {
            id = ImGui::GetID("##button");
            if (Button("##button", kA.Min, ButtonStyle{}, "Go", true)) {
                ++presses;
                // Asked inside the press branch, while the activation in question is the current
                // one.
                navigation = ActivatedByNavigation();
            }
        };
        frames_.Frame(draw);
        // The button is focused with the cursor shown in the mouse case too, so a click must count
        // as the mouse even on an item that navigation has reached.
        RequestFocus(id, true);
        frames_.Frame(draw);
        switch (c.by) {
            // Clicks near the corner, since the button takes its width from the label and need not
            // reach the centre of kA.
            case By::kMouse: frames_.Click(ImVec2(kA.Min.x + 5, kA.Min.y + 5), draw); break;
            case By::kActivateInput:
                frames_.activate = true;
                frames_.Frame(draw);
                frames_.activate = false;
                break;
            case By::kReturn: KitFrames::Tap(SDL_SCANCODE_RETURN); break;
            case By::kKeypadEnter: KitFrames::Tap(SDL_SCANCODE_KP_ENTER); break;
        }
        frames_.Frames(3, draw);
        EXPECT_EQ(presses, 1);
        EXPECT_EQ(navigation, c.navigation);
        // Moves the pointer off the button and draws a frame, so that the next case does not start
        // hovered.
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
        frames_.Frame(draw);
    }
}

// The key goes down and up before any frame is drawn. The latch must still report it, and in one
// of the three frames only.
TEST_F(Items, AQuickKeyTapBetweenFramesCountsOnce) {
    KitFrames::Tap(SDL_SCANCODE_F);
    int west = 0;
    frames_.Frames(3, [&] { west += HintPressed(Hint::kWest); });
    EXPECT_EQ(west, 1);
    // A held key's repeats are not presses.
    KitFrames::Key(SDL_SCANCODE_F, true);
    frames_.Frame([&] { west += HintPressed(Hint::kWest); });
    // The last argument marks a repeat. The count goes from 1 to 2 with the fresh press above and
    // has to stay there through this one.
    KitFrames::Key(SDL_SCANCODE_F, true, true);
    frames_.Frame([&] { west += HintPressed(Hint::kWest); });
    EXPECT_EQ(west, 2);
    KitFrames::Key(SDL_SCANCODE_F, false);
}

// Counts characters by stepping over the byte length that DecodeUtf8 returns, and clears valid
// when a replacement character comes out. The four bytes of "ab\xC3\xA9" count as 3. A text that
// really contained the replacement character would be reported as broken as well.
std::size_t CountCharacters(std::string_view text, bool& valid) {
    std::size_t count = 0;
    valid = true;
    for (std::size_t at = 0; at < text.size(); ++count) {
        char32_t c = 0;
        at += DecodeUtf8(text, at, c);
        valid &= c != kReplacementCharacter;
    }
    return count;
}

// The draw function is kept in the fixture so that StartTyping, Paste and the test body all draw
// the same field, with the same id and the same string.
class Fields : public testing::Test {
protected:
    // Clicks into the field so that it is typed in.
    void StartTyping(std::string& text, int limit) {
        // Holds the caller's string by reference and the limit by value, so the string must live
        // as long as draw_ is called.
        draw_ = [&text, limit] { TextField("##field", kA, text, limit, "Type here"); };
        frames_.Frame(draw_);
        frames_.Click(kA.GetCenter(), draw_);
        ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    }
    // Sends Ctrl+V through io for one frame, then draws one with the keys up, so that another
    // paste would be a new press.
    void Paste(std::string_view what) {
        frames_.clipboard_ = std::string(what);
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown[SDL_SCANCODE_V] = true;
        frames_.Frame(draw_);
        io.KeyCtrl = false;
        io.KeysDown[SDL_SCANCODE_V] = false;
        frames_.Frame(draw_);
    }
    KitFrames frames_;
    std::function<void()> draw_;
};

TEST_F(Fields, ALimitKeepsTheFirstCharactersOfAPaste) {
    std::string text;
    StartTyping(text, 10);
    // 14 characters, two of them of two and three bytes.
    Paste("ab\xC3\xA9" "cdefg\xE2\x82\xAC" "hijkl");
    // Ten characters remain in 13 bytes: the two-byte one is third, the three-byte one ninth and h
    // tenth. The literal is split after \xA9 because the following c is a hex digit and would be
    // read as part of the escape.
    EXPECT_EQ(text, "ab\xC3\xA9" "cdefg\xE2\x82\xAC" "h");
}

TEST_F(Fields, ALongTextIsCutAtAWholeCharacter) {
    // 300 bytes of two-byte characters in a field of 60: its 256 bytes of room end in the first half
    // of one.
    std::string text;
    for (int i = 0; i < 150; ++i) text += "\xC3\xA9";
    StartTyping(text, 60);
    // One typed character makes the field count as edited, which is what makes it write its
    // shortened text back.
    ImGui::GetIO().AddInputCharacter('x');
    frames_.Frames(2, draw_);
    bool valid = false;
    // Cutting by bytes at the room's end would leave half a character, so the length and the
    // validity are checked apart.
    EXPECT_LE(CountCharacters(text, valid), 60u);
    EXPECT_TRUE(valid) << "the field handed back a broken character";
    EXPECT_NE(text.size(), 300u) << "the edit reached the caller";
}

TEST_F(Fields, AFieldHoldsAsManyCharactersAsItsLimit) {
    // A path of 1,024 characters, each of two bytes: far more than the field's smallest room.
    std::string text;
    StartTyping(text, 1024);
    std::string path;
    // Six characters over the limit: of 2,060 bytes pasted, 2,048 must come back, which are 1,024
    // whole characters.
    for (int i = 0; i < 1030; ++i) path += "\xC3\xA9";
    Paste(path);
    bool valid = false;
    EXPECT_EQ(CountCharacters(text, valid), 1024u);
    EXPECT_TRUE(valid);
}

// While the field has the keyboard, letters and Return belong to it and must not fire the hints
// they stand for. Escape still works as back, and a gamepad button types nothing, so it still
// works as well.
TEST_F(Fields, TypingKeepsTheKeyShortcutsButNotEscapeOrTheGamepad) {
    std::string text;
    StartTyping(text, 20);
    struct Case {
        const char* name;
        Hint hint;
        int key;          // or
        int pad_button;   // -1 none
        bool triggers;
    };
    constexpr Case kCases[] = {
        {"F", Hint::kWest, SDL_SCANCODE_F, -1, false},
        {"R", Hint::kNorth, SDL_SCANCODE_R, -1, false},
        {"Return", Hint::kConfirm, SDL_SCANCODE_RETURN, -1, false},
        {"Escape", Hint::kBack, SDL_SCANCODE_ESCAPE, -1, true},
        {"the west face button", Hint::kWest, 0, SDL_CONTROLLER_BUTTON_X, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Return and Escape end the typing; each case types afresh.
        if (!ImGui::GetIO().WantTextInput) frames_.Click(kA.GetCenter(), draw_);
        ASSERT_TRUE(ImGui::GetIO().WantTextInput);
        // A pad button of 0 or more selects the gamepad route, and key is then ignored. Down and
        // up both come before the frame, as a quick tap would.
        if (c.pad_button >= 0) {
            KitFrames::PadButton(c.pad_button, true);
            KitFrames::PadButton(c.pad_button, false);
        } else {
            KitFrames::Tap(c.key);
        }
        bool triggered = false;
        // The field is drawn before the hint is asked for, in the same frame that takes the tap.
        frames_.Frame([&] {
            draw_();
            triggered = HintPressed(c.hint);
        });
        EXPECT_EQ(triggered, c.triggers);
    }
}

// Compares the packed colour exactly, alpha included; a single matching vertex is enough.
bool HasColour(const std::vector<ImDrawVert>& vertices, Colour colour) {
    for (const ImDrawVert& v : vertices) {
        if (v.col == colour) return true;
    }
    return false;
}

// Kind 4 must behave as disabled even when enabled is true, just as another kind does when enabled
// is false: no press, no hover, no focus and the grey fill.
TEST(Buttons, DisabledButtonsAreInertAndGrey) {
    struct Case {
        const char* name;
        int kind;
        bool enabled;
        bool interactive;
    };
    constexpr Case kCases[] = {
        {"primary", 0, true, true},
        {"kind 4", 4, true, false},
        {"primary drawn disabled", 0, false, false},
        {"danger outline drawn disabled", 2, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new context for each case keeps focus and pointer state from leaking between them.
        // There is no fixture here, so the record is switched on by hand.
        KitFrames frames;
        SetItemRecord(true);
        ButtonStyle style;
        style.kind = c.kind;
        bool pressed = false;
        ImGuiID id = 0;
        const auto draw = [&] {
            id = ImGui::GetID("##b");
            pressed |= Button("##b", kA.Min, style, "Install", c.enabled);
        };
        frames.Frame(draw);
        RequestFocus(id, true);
        frames.Frame(draw);
        frames.Click(ImVec2(kA.Min.x + 4, kA.Min.y + 4), draw);
        // Puts the pointer on the button for the frame whose vertices are read, so that the
        // lighter hovered fill can be looked for.
        ImGui::GetIO().MousePos = ImVec2(kA.Min.x + 6, kA.Min.y + 6);
        const std::vector<ImDrawVert> vertices = frames.Vertices(draw);
        const RecordedItem* item = Recorded("##b");
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(pressed, c.interactive);
        EXPECT_EQ((item->flags & kItemHovered) != 0, c.interactive);
        EXPECT_EQ(HasColour(vertices, colour::kDisabledFill), !c.interactive);
        EXPECT_EQ(HasColour(vertices, Lighten(colour::kAccent)), c.interactive) << "the hovered fill";
        if (!c.interactive) {
            EXPECT_EQ(item->flags, 0u);
            EXPECT_EQ(RecordedFocusedId(), 0u);
        }
    }
}

// Padding, icon and gap scale by 1.5, while the measured label is in pixels already. The icon
// alone gives 44 * 1.5 = 66; with a label it is 50 * 1.5 = 75 plus the text; without the icon the
// gap goes too, leaving 36 plus the text.
TEST(Buttons, WidthAddsTheGapOnlyBesideALabel) {
    KitFrames frames;
    SetScale(1.5f);
    ButtonStyle style;
    style.padding = 12;
    style.icon = Icon::kPlay;
    style.icon_size = 20;
    style.gap = 6;
    EXPECT_FLOAT_EQ(ButtonWidth(style, ""), (2 * 12 + 20) * 1.5f);
    const float label = MeasureText(style.text, "Play").x;
    EXPECT_FLOAT_EQ(ButtonWidth(style, "Play"), (2 * 12 + 20 + 6) * 1.5f + label);
    style.icon = Icon::kNone;
    EXPECT_FLOAT_EQ(ButtonWidth(style, "Play"), 2 * 12 * 1.5f + label);
}

TEST(Shapes, ProgressBarRoundsTheFillByHowFarItRuns) {
    KitFrames frames;
    const ImRect bar(100, 100, 300, 120);
    constexpr Colour kTrack = 0xff111111;
    constexpr Colour kFill = 0xff2222ee;
    // Draws the bar in a frame of its own and keeps the points in the fill colour. Track and fill
    // have different colours so that they can be told apart in one draw list.
    const auto fill_of = [&](float fraction) {
        std::vector<ImVec2> points;
        for (const ImDrawVert& v : frames.Vertices([&] { ProgressBar(bar, fraction, kTrack, kFill); })) {
            if (v.col == kFill) points.push_back(v.pos);
        }
        return points;
    };
    const auto has = [](const std::vector<ImVec2>& points, ImVec2 p) {
        for (const ImVec2& q : points) {
            if (std::fabs(q.x - p.x) < 0.01f && std::fabs(q.y - p.y) < 0.01f) return true;
        }
        return false;
    };
    // Half of the 200 pixels ends at x 200. A corner point found there means a square end; the
    // missing points at x 100 mean that the left end is rounded.
    const std::vector<ImVec2> half = fill_of(0.5f);
    ASSERT_FALSE(half.empty());
    EXPECT_TRUE(has(half, ImVec2(200, 100)) && has(half, ImVec2(200, 120))) << "square right end";
    EXPECT_FALSE(has(half, ImVec2(100, 100)) || has(half, ImVec2(100, 120))) << "rounded left end";
    const std::vector<ImVec2> nearly = fill_of(0.9995f);
    ASSERT_FALSE(nearly.empty());
    EXPECT_FALSE(has(nearly, ImVec2(300, 100)) || has(nearly, ImVec2(300, 120))) << "rounded right end";
    // A fraction below 0 draws no fill at all, and one above 1 must give the same points as 1.
    EXPECT_TRUE(fill_of(-0.2f).empty()) << "the track alone";
    const std::vector<ImVec2> full = fill_of(1.0f);
    const std::vector<ImVec2> over = fill_of(1.7f);
    // Equal sizes are required before the loop, which indexes both lists by the length of one.
    ASSERT_EQ(over.size(), full.size());
    for (std::size_t i = 0; i < full.size(); ++i) {
        EXPECT_FLOAT_EQ(over[i].x, full[i].x);
        EXPECT_FLOAT_EQ(over[i].y, full[i].y);
    }
}

// A whole circle has 64 segments and an arc takes its share, with a floor of 8: 0.5 gives 32,
// while 0.05 would come to about 3 and gets 8. The track is a full circle whatever the fraction,
// and zero or less draws no arc.
TEST(Shapes, ProgressRingArcSegmentsFollowTheFraction) {
    KitFrames frames;
    constexpr Colour kTrack = 0xff111111;
    constexpr Colour kFill = 0xff2222ee;
    struct Case {
        float fraction;
        int segments;  // 0: no arc
    };
    constexpr Case kCases[] = {{0.05f, 8}, {0.5f, 32}, {1.0f, 64}, {0.0f, 0}, {-1.0f, 0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.fraction);
        int track = 0;
        int fill = 0;
        for (const ImDrawVert& v :
             frames.Vertices([&] { ProgressRing(ImVec2(300, 300), 40, 4, c.fraction, kTrack, kFill); })) {
            track += v.col == kTrack;
            fill += v.col == kFill;
        }
        // Without anti-aliasing every segment of a stroke is one quad.
        EXPECT_EQ(track, 64 * 4);
        EXPECT_EQ(fill, c.segments * 4);
    }
}

TEST(Shapes, DashesRunOnAcrossACorner) {
    KitFrames frames;
    constexpr Colour kDash = 0xff33aa33;
    // The top edge runs from x 10.5 to 109.5: 99 pixels, so the dash that starts at 96 (period 12)
    // has 3 pixels before the corner and 4 after it. The draw list puts lines half a pixel on.
    const std::vector<ImDrawVert> vertices =
        frames.Vertices([&] { DashedRect(ImRect(10, 10, 110, 60), kDash, 0, 7, 5); });
    struct Piece {
        ImVec2 from;
        ImVec2 to;
    };
    // Each dash piece arrives as one quad of four vertices. The midpoint of its first and last
    // vertices is where the line starts, and that of the middle two is where it ends, which takes
    // the thickness out.
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i + 3 < vertices.size(); i += 4) {
        const ImDrawVert* v = &vertices[i];
        pieces.push_back({ImVec2((v[0].pos.x + v[3].pos.x) / 2, (v[0].pos.y + v[3].pos.y) / 2),
                          ImVec2((v[1].pos.x + v[2].pos.x) / 2, (v[1].pos.y + v[2].pos.y) / 2)});
    }
    const auto near = [](ImVec2 a, ImVec2 b) { return std::fabs(a.x - b.x) < 0.05f && std::fabs(a.y - b.y) < 0.05f; };
    // The path's corner at (109.5, 10.5) moved on by half a pixel. The dash begins at 10.5 + 96 +
    // 0.5 = 107 and runs 3 pixels to x 110, then 4 down from y 11 to 15.
    const ImVec2 corner(110, 11);
    // Both stay false if no piece touches the corner, so a dash that stopped short would fail as
    // well.
    bool before = false;
    bool after = false;
    for (const Piece& p : pieces) {
        if (near(p.to, corner)) before = near(p.from, ImVec2(107, 11));
        if (near(p.from, corner)) after = near(p.to, ImVec2(110, 15));
    }
    EXPECT_TRUE(before) << "the dash's first 3 pixels end at the corner";
    EXPECT_TRUE(after) << "its other 4 go on down the right edge";
    // The path is 2 * (99 + 49) = 296 pixels long, about 25 periods of 12, so more than 20 pieces
    // shows that the dashes go round the whole outline.
    EXPECT_GT(pieces.size(), 20u);
}

}  // namespace
}  // namespace launcher::ui
