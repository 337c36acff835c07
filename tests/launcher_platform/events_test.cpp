// SDL2 events as the launcher reads them: SDL3's numbers, one per window kind, the fields it uses,
// dropped files copied (and SDL's string freed), and the flush of every event.
#include "platform/sdl3/events.h"
#include "platform/sdl3/init.h"

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <vector>

namespace {

// Every test gets its own start and shutdown of the event subsystem. If the start fails, the
// assertion in SetUp keeps the test's body from running.
class Events : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sdl3::Init(sdl3::kInitEvents)) << sdl3::GetError(); }
    void TearDown() override { sdl3::Quit(); }

    // It returns whichever event comes out first, so the queue must be empty before the call.
    // SDL_PushEvent copies the event and gives 1 only if it was really added, not filtered out.
    static sdl3::Event PushAndTake(SDL_Event sdl2) {
        EXPECT_EQ(SDL_PushEvent(&sdl2), 1) << SDL_GetError();
        // SDL2 ends each round of polling once with "nothing more": take the event in the next.
        sdl3::Event event;
        bool taken = false;
        for (int round = 0; round < 3 && !taken; ++round) taken = sdl3::PollEvent(&event);
        EXPECT_TRUE(taken);
        return event;
    }
};

TEST_F(Events, WindowKindsGetSdl3Numbers) {
    struct Case {
        Uint8 kind;
        std::uint32_t type;
    };
    // SDL2 has a single window event type with the kind inside, while SDL3 has a type per kind.
    // The numbers do not simply run on from SDL2's kinds: SIZE_CHANGED is 0x207 but MINIMIZED is
    // 0x209, and TAKE_FOCUS is 0x200, so each pair is listed.
    constexpr Case kCases[] = {
        {SDL_WINDOWEVENT_SHOWN, 0x202},        {SDL_WINDOWEVENT_HIDDEN, 0x203},
        {SDL_WINDOWEVENT_EXPOSED, 0x204},      {SDL_WINDOWEVENT_MOVED, 0x205},
        {SDL_WINDOWEVENT_RESIZED, 0x206},      {SDL_WINDOWEVENT_SIZE_CHANGED, 0x207},
        {SDL_WINDOWEVENT_MINIMIZED, 0x209},    {SDL_WINDOWEVENT_MAXIMIZED, 0x20A},
        {SDL_WINDOWEVENT_RESTORED, 0x20B},     {SDL_WINDOWEVENT_ENTER, 0x20C},
        {SDL_WINDOWEVENT_LEAVE, 0x20D},        {SDL_WINDOWEVENT_FOCUS_GAINED, 0x20E},
        {SDL_WINDOWEVENT_FOCUS_LOST, 0x20F},   {SDL_WINDOWEVENT_CLOSE, 0x210},
        {SDL_WINDOWEVENT_DISPLAY_CHANGED, 0x213}, {SDL_WINDOWEVENT_TAKE_FOCUS, 0x200},
    };
    for (const Case& c : kCases) {
        // The cast makes the trace print a number; a Uint8 would be printed as a character.
        SCOPED_TRACE(static_cast<int>(c.kind));
        SDL_Event sdl2{};
        sdl2.type = SDL_WINDOWEVENT;
        sdl2.window.event = c.kind;
        sdl2.window.windowID = 7;
        sdl2.window.data1 = 640;
        sdl2.window.data2 = 480;
        const sdl3::Event event = PushAndTake(sdl2);
        EXPECT_EQ(event.type, c.type);
        EXPECT_EQ(event.window_id, 7u);
        EXPECT_EQ(event.sdl2.window.event, c.kind) << "the SDL2 event travels beside the record";
    }
}

TEST_F(Events, KindsThatKeepTheirNumbersAndTheirFields) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.state = SDL_PRESSED;
    key.key.repeat = 1;
    key.key.keysym.scancode = SDL_SCANCODE_F11;
    key.key.keysym.sym = SDLK_F11;
    key.key.keysym.mod = KMOD_LALT;
    sdl3::Event event = PushAndTake(key);
    EXPECT_EQ(event.type, sdl3::kEventKeyDown);
    EXPECT_EQ(event.scancode, SDL_SCANCODE_F11);
    EXPECT_EQ(event.key, SDLK_F11);
    EXPECT_EQ(event.mod, KMOD_LALT);
    EXPECT_TRUE(event.down);
    EXPECT_TRUE(event.repeat);

    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    SDL_strlcpy(text.text.text, "é", sizeof text.text.text);
    event = PushAndTake(text);
    EXPECT_EQ(event.type, sdl3::kEventTextInput);
    EXPECT_EQ(event.text, "é");

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // Only the precise field is set and the whole-number one stays 0, so a result of -1.5 shows
    // which of them is read. The value is exact in binary, which allows a plain comparison.
    wheel.wheel.preciseY = -1.5f;
    event = PushAndTake(wheel);
    EXPECT_EQ(event.type, sdl3::kEventMouseWheel);
    EXPECT_EQ(event.wheel_y, -1.5f);

    SDL_Event button{};
    button.type = SDL_MOUSEBUTTONDOWN;
    button.button.button = SDL_BUTTON_RIGHT;
    button.button.state = SDL_PRESSED;
    button.button.x = 12;
    button.button.y = 34;
    event = PushAndTake(button);
    EXPECT_EQ(event.type, sdl3::kEventMouseButtonDown);
    EXPECT_EQ(event.button, 3);
    // SDL2 gives whole-number positions and the record holds floats, so 12 has to arrive as 12.0.
    EXPECT_EQ(event.x, 12.0f);
    EXPECT_EQ(event.y, 34.0f);

    struct Case {
        Uint32 sdl2;
        std::uint32_t sdl3;
    };
    // Only the type is filled in for these; the rest of each event is zero, and reading it must
    // cope with that.
    constexpr Case kSame[] = {{SDL_QUIT, sdl3::kEventQuit},
                              {SDL_JOYBATTERYUPDATED, sdl3::kEventJoystickBatteryUpdated},
                              {SDL_CONTROLLERTOUCHPADMOTION, sdl3::kEventGamepadTouchpadMotion},
                              {SDL_CONTROLLERSENSORUPDATE, sdl3::kEventGamepadSensorUpdate},
                              {SDL_SENSORUPDATE, sdl3::kEventSensorUpdate},
                              {SDL_KEYUP, sdl3::kEventKeyUp}};
    for (const Case& c : kSame) {
        SCOPED_TRACE(c.sdl2);
        SDL_Event sdl2{};
        sdl2.type = c.sdl2;
        EXPECT_EQ(PushAndTake(sdl2).type, c.sdl3);
    }
}

TEST_F(Events, DroppedFileIsCopiedAndSdlsStringFreed) {
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    // SDL2 hands the receiver of a drop a string that it must release with SDL_free, so the test's
    // string has to come from SDL's allocator; a literal could not be freed.
    drop.drop.file = SDL_strdup("/media/My Discs/riffline.iso");
    const sdl3::Event event = PushAndTake(drop);
    EXPECT_EQ(event.type, sdl3::kEventDropFile);
    // The text is still readable although SDL's string is gone, so the record must own a copy.
    EXPECT_EQ(event.text, "/media/My Discs/riffline.iso");
    EXPECT_EQ(event.sdl2.drop.file, nullptr);  // freed; a sanitizer build would see a leak otherwise
}

TEST_F(Events, FlushOfAllTypesEmptiesTheQueue) {
    for (const Uint32 type : {Uint32{SDL_WINDOWEVENT}, Uint32{SDL_KEYDOWN}, Uint32{SDL_DROPFILE}, Uint32{SDL_USEREVENT}}) {
        SDL_Event sdl2{};
        sdl2.type = type;
        if (type == SDL_DROPFILE) sdl2.drop.file = SDL_strdup("/tmp/a file");
        ASSERT_EQ(SDL_PushEvent(&sdl2), 1);
    }
    sdl3::FlushEvents(sdl3::kEventFirst, sdl3::kEventLast);
    sdl3::Event event;
    // One empty poll proves little, as SDL2 may report the end of a round while events remain;
    // three rounds get past that.
    for (int round = 0; round < 3; ++round) EXPECT_FALSE(sdl3::PollEvent(&event)) << event.type;
}

TEST_F(Events, FlushOfWindowKindsReachesSdl2sWindowEvent) {
    SDL_Event window{};
    window.type = SDL_WINDOWEVENT;
    window.window.event = SDL_WINDOWEVENT_MINIMIZED;
    ASSERT_EQ(SDL_PushEvent(&window), 1);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    ASSERT_EQ(SDL_PushEvent(&key), 1);
    // The range is given in SDL3's numbers, but SDL2 queues the event as SDL_WINDOWEVENT, 0x200,
    // which lies below the 0x202 of the shown kind. Comparing numbers alone would miss it. The key
    // event lies outside the range and must stay.
    sdl3::FlushEvents(sdl3::kEventWindowShown, sdl3::kEventWindowDisplayChanged);
    std::vector<std::uint32_t> types;
    sdl3::Event event;
    for (int round = 0; round < 3; ++round) {
        while (sdl3::PollEvent(&event)) types.push_back(event.type);
    }
    EXPECT_EQ(types, std::vector<std::uint32_t>{sdl3::kEventKeyDown});
}

TEST_F(Events, WaitWithoutARecordLeavesTheEventQueued) {
    // With an empty queue the call gives up after 10 ms and returns false.
    EXPECT_FALSE(sdl3::WaitEventTimeout(nullptr, 10));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    // Without a record the call only tells that an event is there. The next call, which passes
    // one, must still find the same event and take it.
    EXPECT_TRUE(sdl3::WaitEventTimeout(nullptr, 10));
    sdl3::Event event;
    ASSERT_TRUE(sdl3::WaitEventTimeout(&event, 10));
    EXPECT_EQ(event.type, sdl3::kEventQuit);
}

}  // namespace
