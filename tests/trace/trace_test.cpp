// The trace mode behind the real call entry: its keys, its start, the summaries, the dump's timeline
// and its text, the device-change warning and a profile that lacks offsets.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "devuvo_z_avezirod/src/trace.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/synthetic_device.h"
#include "runtime/cvar.h"
#include "runtime/guest_thread_context.h"
#include "runtime/ui/key_binds.h"
#include "tests/trace/trace_fixture.h"

namespace trace_test {
namespace {

namespace dza = devuvo_z_avezirod;
using Lines = std::vector<std::string>;

// Objects the scripted calls take.
constexpr std::uint32_t kSurface = 0x40100000, kDepth = 0x40100040, kRect = 0x40100100, kColor = 0x40100110,
                        kTexture = 0x40100200, kTiles = 0x40100300, kBuffer = 0x40100400, kShader = 0x40100500,
                        kLockData = 0x40200000;
constexpr std::uint32_t kOtherDevice = 0x40002000;

// Keeps the order of the lines, which the tests rely on when they compare whole lists.
Lines StartingWith(const Lines& lines, std::string_view prefix) {
    Lines found;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.starts_with(prefix); });
    return found;
}

// The frame numbers of the summary lines among `lines`.
std::vector<int> SummaryFrames(const Lines& lines) {
    std::vector<int> frames;
    // The prefix is 12 characters long, so substr(12) starts at the number and stoi stops at the
    // space behind it: "trace frame 300 (engine..." gives 300.
    for (const std::string& line : StartingWith(lines, "trace frame ")) frames.push_back(std::stoi(line.substr(12)));
    return frames;
}

// Needs a Start with the trace on before it, since that is what binds F9; without the bind
// ProcessKeyEvent returns false and the expectation fails. The press only leaves a request, which
// the next frame end takes up.
void PressTraceKey() {
    rex::ui::KeyEvent event;
    event.key_code = rex::ui::KeyCodeFromBindName("F9");
    ASSERT_NE(event.key_code, 0);
    EXPECT_TRUE(rex::ui::ProcessKeyEvent(event));
}

// `counts` brings its own leading space, as each entry is printed with one in front: " Swap=0+1i
// Present=1".
std::string Summary(int frame, std::string_view counts) {
    return fmt::format("trace frame {} (engine+internal(i)+other threads(t)):{}", frame, counts);
}

// Adds the guest objects that the scripted calls point to, filled with distinct values so that a
// wrong offset shows up in the dumped text.
class Trace : public TraceFixture {
protected:
    void SetUp() override {
        TraceFixture::SetUp();
        // The last word packs the size as width - 1 from bit 18 and height - 1 from bit 3: 1279 <<
        // 18 is 0x13FC0000 and 719 << 3 is 0x1678, together 0x13FC1678. The first two words are
        // what the dump prints as surface info and color/depth info.
        StoreWords(kSurface + 0x18, {0x500, 0x2, 0, 0x13FC1678});  // 1280 x 720
        StoreWords(kDepth + 0x18, {0x500, 0x102D0, 0, 0x09FC0B38});  // 640 x 360
        StoreWords(kRect, {1, 2, 3, 4});
        // color_words_ starts at 0 in each test, because the framework builds a new fixture object
        // for each, so the four floats land at kColor + 0, 4, 8 and 12.
        for (const float value : {0.25f, 0.5f, 0.75f, 1.0f}) {
            ppc::StoreF32(base_, kColor + 4 * color_words_++, value);
        }
        // The dump prints the second and third of these words as fetch1 and fetch2, at offsets
        // 0x20 and 0x24 of the texture.
        StoreWords(kTexture + 0x1C, {0x2, 0x1000A086, 0x0047E0FF, 0xD10, 0, 0x200});
        // Rectangle i holds 10i to 10i + 3, so the text tells which one was read: the third prints
        // as [rect 20 21 22 23]. Twelve of 16 bytes end at 0x401003C0, below kBuffer.
        for (std::uint32_t i = 0; i < 12; ++i) StoreWords(kTiles + 16 * i, {10 * i, 10 * i + 1, 10 * i + 2, 10 * i + 3});
        StoreWords(kBuffer + 0x18, {0x123000, 0x800});
    }
    void StoreWords(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
        for (const std::uint32_t word : words) {
            ppc::StoreU32(base_, address, word);
            address += 4;
        }
    }
    // Reads where the device will write its next command. Taken before and after a call, it gives
    // the range that the call's "cb" part must show.
    std::uint32_t WritePosition() const { return ppc::LoadU32(base_, kDevice + 0x30); }

    std::uint32_t color_words_ = 0;
};

// Compares the help texts and defaults word for word, so a change to a flag's registration has to
// be made here too.
TEST_F(Trace, KeysAreRegisteredWithTheirDefaultsAndHelp) {
    struct Key {
        const char* name;
        rex::cvar::FlagType type;
        const char* default_text;
        const char* help;
    };
    const Key kKeys[] = {
        {"devuvo_z_avezirod_trace", rex::cvar::FlagType::kBool, "false",
         "Count the game's D3D calls per frame and log a summary; the trace key or devuvo_z_avezirod_trace_dump_at "
         "dumps whole frames, call by call"},
        {"devuvo_z_avezirod_trace_interval", rex::cvar::FlagType::kInt32, "300",
         "Trace: log the call counts of one frame every this many frames (0 = never)"},
        {"devuvo_z_avezirod_trace_dump_frames", rex::cvar::FlagType::kInt32, "1",
         "Trace: how many consecutive frames one dump covers"},
        {"devuvo_z_avezirod_trace_dump_at", rex::cvar::FlagType::kInt32, "0",
         "Trace: dump the frame with this number without pressing the key (0 = off)"},
    };
    const std::vector<rex::cvar::FlagSummary> flags = rex::cvar::ListFlags();
    for (const Key& key : kKeys) {
        SCOPED_TRACE(key.name);
        const auto found = std::find_if(flags.begin(), flags.end(),
                                        [&](const rex::cvar::FlagSummary& flag) { return flag.name == key.name; });
        // An ASSERT, since the lines below dereference the iterator and must not run on end().
        ASSERT_NE(found, flags.end());
        EXPECT_EQ(found->type, key.type);
        EXPECT_EQ(found->category, "DevuvoZAvezirod");
        EXPECT_EQ(found->lifecycle, rex::cvar::Lifecycle::kLive);
        EXPECT_EQ(found->default_text, key.default_text);
        EXPECT_EQ(found->description, key.help);
    }
}

// With the trace off the gate stays 0, F9 has no bind and neither calls nor frames are counted.
// The later Start then begins at frame 1, and its summary has no SetTexture although one was
// called earlier.
TEST_F(Trace, OffStartsNothingAndCountsNothing) {
    Start({.interval = 1}, false);
    EXPECT_EQ(dza::CaptureGate, 0);
    EXPECT_TRUE(StartingWith(TakeTraceLines(), "trace").empty());
    rex::ui::KeyEvent event;
    event.key_code = rex::ui::KeyCodeFromBindName("F9");
    EXPECT_FALSE(rex::ui::ProcessKeyEvent(event));  // no bind
    Call(guest::kSetTexture, {kDevice, 0, kTexture});
    Frames(3);
    EXPECT_TRUE(StartingWith(TakeTraceLines(), "trace").empty());

    // Switched on later, its first frame holds only what came after: nothing moved while it was off.
    Start({.interval = 1});
    EXPECT_EQ(Present(), 1);
    EXPECT_EQ(StartingWith(TakeTraceLines(), "trace frame"), (Lines{Summary(1, " Swap=0+1i Present=1")}));
}

// The interval is printed even when it is 0, while the automatic dump is named only when dump_at
// is not 0. Reading the log in each round leaves the next case with just its own start line.
TEST_F(Trace, StartLineNamesTheIntervalTheDumpFramesAndTheAutomaticDump) {
    struct Case {
        TraceKeys keys;
        const char* line;
    };
    const Case kCases[] = {
        {{.interval = 300, .dump_frames = 1, .dump_at = 0},
         "trace on: summary every 300 frames, F9 (bind_devuvo_z_avezirod_trace) dumps 1 frame(s)"},
        {{.interval = 300, .dump_frames = 1, .dump_at = 250},
         "trace on: summary every 300 frames, F9 (bind_devuvo_z_avezirod_trace) dumps 1 frame(s), automatic dump at "
         "frame 250"},
        {{.interval = 0, .dump_frames = 4, .dump_at = 1},
         "trace on: summary every 0 frames, F9 (bind_devuvo_z_avezirod_trace) dumps 4 frame(s), automatic dump at "
         "frame 1"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        Start(c.keys);
        EXPECT_EQ(dza::CaptureGate, 1);
        EXPECT_EQ(StartingWith(TakeTraceLines(), "trace"), (Lines{c.line}));
    }
}

TEST_F(Trace, SummariesComeAtTheIntervalAndAtEveryDumpedFrameOnly) {
    Start({.interval = 0});
    Frames(20);
    EXPECT_TRUE(SummaryFrames(TakeTraceLines()).empty());

    // Frame numbers go on from the 20 above.
    Start({.interval = 300, .dump_frames = 3, .dump_at = 40});
    Frames(580);
    // The interval goes by the frame number, not by the frames since Start: 20 + 580 frames end at
    // 600, so the summaries come at 300 and 600 and not at 320. Frames 40 to 42 are there because
    // they are dumped.
    EXPECT_EQ(SummaryFrames(TakeTraceLines()), (std::vector<int>{40, 41, 42, 300, 600}));
}

// One Resolve runs on this thread and one on another, each with a Clear inside. The nested Clear
// counts as internal (1i) here, but on the other thread it counts as 1t like the Resolve around
// it, so the thread decides before the nesting does. The counts follow a fixed order of functions,
// not the order of the calls.
TEST_F(Trace, SummaryCountsEngineInternalAndOtherThreadCalls) {
    Start({.interval = 1});
    EXPECT_EQ(Present(), 1);
    Call(guest::kResolve, {kDevice, 0x10, kRect, kTexture});  // clears inside
    Call(guest::kSetTexture, {kDevice, 0, kTexture});
    Call(guest::kSetTexture, {kDevice, 1, kTexture});
    std::thread other([&] {
        auto context = rex::runtime::NewGuestContext();
        for (int i = 0; i < 2; ++i) {
            context->r3.u64 = kBuffer;
            ppc::CallIndirect(*context, base_, guest::kVertexBufferUnlock, 0x82400200);
        }
        context->r3.u64 = kDevice;
        ppc::CallIndirect(*context, base_, guest::kResolve, 0x82400200);
    });
    // Joined before Present, so that the other thread's calls fall into frame 2 for certain.
    other.join();
    EXPECT_EQ(Present(), 2);
    EXPECT_EQ(StartingWith(TakeTraceLines(), "trace frame"),
              (Lines{Summary(1, " Swap=0+1i Present=1"),
                     Summary(2, " Clear=0+1i+1t Resolve=1+1t SetTexture=2 VertexBufferUnlock=0+2t Swap=0+1i Present=1")}));
}

// The dump is announced when frame 99 ends, so that frame 100 is recorded from its first call on.
// Comparing the whole log at the end also shows that frame 102 adds nothing.
TEST_F(Trace, AutomaticDumpStartsAtTheFrameBeforeAndLogsEachFrameAtItsEnd) {
    Start({.interval = 0, .dump_frames = 2, .dump_at = 100});
    Frames(98);
    EXPECT_TRUE(StartingWith(TakeTraceLines(), "trace:").empty());
    Frames(1);  // frame 99
    EXPECT_EQ(StartingWith(TakeTraceLines(), "trace"),
              (Lines{fmt::format("trace: dumping frames 100..101 (device 0x40001000, render thread {})", gettid())}));
    Frames(3);  // frames 100 to 102
    // Each frame's swap writes its marker, two dwords: frame 100's lie three markers before the end.
    const std::uint32_t end = WritePosition();
    const auto frame_lines = [&](int frame, int first_call) {
        // Frames 100, 101 and 102 wrote 8 bytes each, so frame 100 begins at end - 24 and frame
        // 101 at end - 16.
        const std::uint32_t begin = end - 8 * static_cast<std::uint32_t>(103 - frame);
        const std::string cb = fmt::format(" cb {:#x}..{:#x}", begin, begin + 8);
        // Calls are numbered as they end, not as they begin: Swap runs inside Present and so comes
        // first, indented by two more spaces. Its return address is kPresent + 4, and Present's
        // range covers the marker that Swap wrote. The numbers run on over the whole dump, which
        // is why frame 101 starts at #2.
        return Lines{Summary(frame, " Swap=0+1i Present=1"),
                     fmt::format("#{}   Swap frontBuffer=0x0 params=0x0 -> 0x25 from 0x8232095c < 0x82400100{}",
                                 first_call, cb),
                     fmt::format("#{} Present params=0x0 -> 0x26 from 0x82400080 < 0x82400100{}", first_call + 1, cb),
                     fmt::format("trace: end of dumped frame {} (2 calls)", frame)};
    };
    Lines expected = frame_lines(100, 0);
    for (std::string& line : frame_lines(101, 2)) expected.push_back(std::move(line));
    EXPECT_EQ(TakeTraceLines(), expected);
}

// Dump lengths of 0 and -3 both act as 1.
TEST_F(Trace, DumpFramesBelowOneDumpOneFrame) {
    for (const int dump_frames : {0, -3}) {
        SCOPED_TRACE(dump_frames);
        // One frame must end after Start to announce the dump, so the earliest frame it can cover
        // is frames_ + 2: frame 2 in the first round and, after four more frames, frame 6 in the
        // second.
        const int first = frames_ + 2;
        Start({.interval = 0, .dump_frames = dump_frames, .dump_at = first});
        Frames(4);
        const Lines lines = TakeTraceLines();
        EXPECT_EQ(StartingWith(lines, "trace: dumping"),
                  (Lines{fmt::format("trace: dumping frames {0}..{0} (device 0x40001000, render thread {1})", first,
                                     gettid())}));
        EXPECT_EQ(StartingWith(lines, "trace: end"), (Lines{fmt::format("trace: end of dumped frame {} (2 calls)", first)}));
    }
}

// A key press takes effect at the next frame end, and the frame after that is the first one
// dumped: pressed after frame 5, announced at the end of 6, dumped in 7.
TEST_F(Trace, TraceKeyDumpsTheNextFrameAndARequestDuringADumpIsDropped) {
    Start({.interval = 0, .dump_frames = 1});
    TakeTraceLines();
    Frames(5);
    PressTraceKey();
    EXPECT_TRUE(TakeTraceLines().empty());  // taken at the frame end
    Present();                              // frame 6
    Present();                              // frame 7, dumped
    const Lines single = TakeTraceLines();
    EXPECT_EQ(StartingWith(single, "trace: "),
              (Lines{fmt::format("trace: dumping frames 7..7 (device 0x40001000, render thread {})", gettid()),
                     "trace: end of dumped frame 7 (2 calls)"}));

    Start({.interval = 0, .dump_frames = 3});
    PressTraceKey();
    Present();       // frame 8: dumps 9 to 11
    Present();       // frame 9
    // If this request were kept, a second dump would be announced when frame 11 ends; frames 12
    // and 13 are there to show that none is. The prefix "trace: " leaves out the start line and
    // the summaries.
    PressTraceKey();  // during the dump
    Frames(4);       // frames 10 to 13
    EXPECT_EQ(StartingWith(TakeTraceLines(), "trace: "),
              (Lines{fmt::format("trace: dumping frames 9..11 (device 0x40001000, render thread {})", gettid()),
                     "trace: end of dumped frame 9 (2 calls)", "trace: end of dumped frame 10 (2 calls)",
                     "trace: end of dumped frame 11 (2 calls)"}));
}

// Plays one frame with many kinds of call and compares the whole dump. Write positions are noted
// between the calls, so that the expected ranges follow from what the calls really wrote.
TEST_F(Trace, DumpedFrameReadsLineByLine) {
    Start({.interval = 0});
    // Frame 1 serves only to take up the request; its announcement is thrown away, and everything
    // up to the next Present belongs to dumped frame 2.
    PressTraceKey();
    EXPECT_EQ(Present(), 1);
    TakeTraceLines();

    const std::uint32_t a = WritePosition();
    Call(guest::kSetRenderTarget, {kDevice, 0, kSurface}, 0, 0x82401010);
    const std::uint32_t window = WritePosition();
    EXPECT_EQ(window, a + 0x10);  // the window's three registers in one packet
    Call(guest::kSetDepthStencilSurface, {kDevice, kDepth}, 0, 0x82401020);
    Call(guest::kClearF, {kDevice, 7, kRect, kColor, 0}, 0.5, 0x82401030);
    const std::uint32_t b = WritePosition();
    EXPECT_EQ(b, window + 0x30);  // six register writes, the last two the rectangle's scissor
    Call(guest::kResolve, {kDevice, 0x10, kRect, kTexture}, 1.0, 0x82401040);
    // The Clear runs inside Resolve, so its end cannot be read from here. It is taken to be as
    // long as the ClearF above, 0x30 bytes. The rest up to d is Resolve's own, and Resolve's range
    // runs from b to d with the Clear included.
    const std::uint32_t c = b + 0x30, d = WritePosition();
    // Twelve tile rectangles are passed, but the dump prints only the first eight, up to [rect 70
    // 71 72 73].
    Call(guest::kBeginTiling, {kDevice, 0, 12, kTiles}, 0, 0x82401050);
    Call(guest::kEndTiling, {kDevice, 0, 0, kTexture}, 0, 0x82401060);
    Call(guest::kSetTexture, {kDevice, 0, kTexture}, 0, 0x82401070);
    Call(guest::kVertexBufferLock, {kBuffer, 0, 0x800, kLockData}, 0, 0x82401080);
    Call(guest::kTextureUnlock, {kTexture}, 0, 0x82401090);
    Call(guest::kSetVertexShader, {kDevice, kShader}, 0, 0x824010A0);
    Call(guest::kSetIndices, {kDevice, kBuffer}, 0, 0x824010B0);
    Call(guest::kDrawIndexedVertices, {kDevice, 4, 0, 0, 6}, 0, 0x824010C0);
    const std::uint32_t e = WritePosition();
    // A committed inline draw, as the entry reports it: EndVertices with the device in r3.
    context_->r3.u64 = kDevice;
    // The hooks are called directly here, so the return address has to be put into lr by hand. No
    // function runs in between, so r3 still holds the device at the end and is printed as the
    // result, 0x40001000.
    context_->lr.u64 = 0x824010D0;
    dza::trace::OnCallBegin(dza::kEndVertices, *context_, base_, false, false);
    dza::trace::OnCallEnd(dza::kEndVertices, *context_, base_);
    Call(guest::kKickSegment, {kDevice}, 0, 0x824010E0);
    const std::uint32_t f = WritePosition();
    pid_t other_thread = 0;
    std::thread other([&] {
        other_thread = gettid();
        auto context = rex::runtime::NewGuestContext();
        // This context is given no stack pointer, so the caller's return address is printed as
        // 0x0. The line also ends with the thread id, which calls on the render thread do not
        // have.
        context->r3.u64 = kBuffer;
        ppc::CallIndirect(*context, base_, guest::kVertexBufferUnlock, 0x824010F0);
    });
    // The join also makes other_thread readable here, as the thread has written it by then.
    other.join();
    EXPECT_EQ(Present(), 2);

    // Draws carry this state. ps and decl are 0 because the frame never sets them, and surface,
    // color and depth repeat the words that SetUp stored in the two surfaces.
    const std::string state =
        "vs=0x40100500 ps=0x0 decl=0x0 ib=0x40100400 rt0=0x40100000 ds=0x40100040 surface=0x500 color=0x2 "
        "depth=0x102d0 pred=0x0 flags=0x00000000";
    const std::string fetch = " [fetch1=0x1000a086 fetch2=0x47e0ff]";
    // Calls that take a device end with this range, empty if they wrote nothing, as in cb(d, d).
    // Calls on a buffer or texture alone have none.
    const auto cb = [](std::uint32_t begin, std::uint32_t end) { return fmt::format(" cb {:#x}..{:#x}", begin, end); };
    const Lines expected = {
        Summary(2, " DrawIndexedVertices=1 EndVertices=1 SetRenderTarget=1 SetDepthStencilSurface=1 Clear=0+1i ClearF=1 "
                   "Resolve=1 BeginTiling=1 EndTiling=1 SetVertexShader=1 SetIndices=1 SetTexture=1 VertexBufferLock=1 "
                   "VertexBufferUnlock=0+1t TextureUnlock=1 KickSegment=1 Swap=0+1i Present=1"),
        "#0 SetRenderTarget index=0x0 surface=0x40100000 [surface info=0x500 color/depth info=0x2 1280x720] -> 0x6 "
        "from 0x82401010 < 0x82400100" + cb(a, window),
        "#1 SetDepthStencilSurface surface=0x40100040 [surface info=0x500 color/depth info=0x102d0 640x360] -> 0x7 "
        "from 0x82401020 < 0x82400100" + cb(window, window),
        "#2 ClearF flags=0x7 rect=0x40100100 color=0x40100110 z=0.5 stencil=0x0 [rect 1 2 3 4] [color 0.25 0.5 0.75 "
        "1] -> 0x9 from 0x82401030 < 0x82400100" + cb(window, b),
        "#3   Clear count=0x1 rects=0x40100100 flags=0x1 color=0x0 z=1 stencil=0x0 -> 0x8 from 0x8231f23c < "
        "0x82400100" + cb(b, c),
        "#4 Resolve flags=0x10 srcRect=0x40100100 destTexture=0x40100200 destPoint=0x0 level=0x0 slice=0x0 "
        "clearColor=0x0 [rect 1 2 3 4]" + fetch + " -> 0xa from 0x82401040 < 0x82400100" + cb(b, d),
        "#5 BeginTiling flags=0x0 count=0xc tileRects=0x40100300 clearColor=0x0 z=0 stencil=0x0 [rect 0 1 2 3] [rect "
        "10 11 12 13] [rect 20 21 22 23] [rect 30 31 32 33] [rect 40 41 42 43] [rect 50 51 52 53] [rect 60 61 62 63] "
        "[rect 70 71 72 73] -> 0xb from 0x82401050 < 0x82400100" + cb(d, d),
        "#6 EndTiling resolveFlags=0x0 resolveRects=0x0 destTexture=0x40100200 clearColor=0x0 z=0 stencil=0x0 "
        "params=0x0" + fetch + " -> 0xc from 0x82401060 < 0x82400100" + cb(d, d),
        "#7 SetTexture sampler=0x0 texture=0x40100200" + fetch + " -> 0x17 from 0x82401070 < 0x82400100" + cb(d, d),
        "#8 VertexBufferLock buffer=0x40100400 offset=0x0 size=0x800 data=0x40200000 flags=0x0 [base=0x123000 "
        "size=0x800] -> 0x1a from 0x82401080 < 0x82400100",
        "#9 TextureUnlock texture=0x40100200" + fetch + " -> 0x1e from 0x82401090 < 0x82400100",
        "#10 SetVertexShader shader=0x40100500 -> 0x12 from 0x824010a0 < 0x82400100" + cb(d, d),
        "#11 SetIndices buffer=0x40100400 -> 0x16 from 0x824010b0 < 0x82400100" + cb(d, d),
        "#12 DrawIndexedVertices prim=0x4 baseVertex=0x0 startIndex=0x0 indexCount=0x6 | " + state +
            " -> 0x0 from 0x824010c0 < 0x82400100" + cb(d, e),
        "#13 EndVertices  | " + state + " -> 0x40001000 from 0x824010d0 < 0x82400100" + cb(e, e),
        "#14 KickSegment  -> 0x20 from 0x824010e0 < 0x82400100" + cb(e, f),
        fmt::format("#15 VertexBufferUnlock buffer=0x40100400 [base=0x123000 size=0x800] -> 0x1b from 0x824010f0 < 0x0 "
                    "thread={}",
                    other_thread),
        "#16   Swap frontBuffer=0x0 params=0x0 -> 0x25 from 0x8232095c < 0x82400100" + cb(f, f + 8),
        "#17 Present params=0x0 -> 0x26 from 0x82400080 < 0x82400100" + cb(f, f + 8),
        "trace: end of dumped frame 2 (18 calls)",
    };
    const Lines lines = TakeTraceLines();
    // The sizes must match before the loop indexes both lists; on a mismatch the whole dump is
    // printed.
    ASSERT_EQ(lines.size(), expected.size()) << fmt::format("{}", fmt::join(lines, "\n"));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], expected[i]);
}

// The change is noted at the call and reported at the frame end. The second Present uses the same
// device and adds no warning. The third frame warns although it ends on the device it started
// with, so comparing the devices at frame ends alone would not be enough.
TEST_F(Trace, DeviceChangeWarnsOnceAtTheNextFrameEndNamingTheNewDevice) {
    standin::MakeSyntheticDevice(base_, kOtherDevice, 0xE0400000);
    Start({.interval = 0});
    Frames(2);
    TakeTraceLines();
    Call(guest::kSetTexture, {kOtherDevice, 0, kTexture});
    EXPECT_TRUE(TakeTraceLines().empty());  // not before the frame ends
    Present(kOtherDevice);
    Present(kOtherDevice);
    // Back and forth within one frame: one warning, naming the device of the last call.
    Call(guest::kSetTexture, {kDevice, 0, kTexture});
    Call(guest::kSetTexture, {kOtherDevice, 0, kTexture});
    Present(kOtherDevice);
    EXPECT_EQ(TakeTraceLines(), (Lines{"trace: the device pointer changed, now 0x40002000",
                                       "trace: the device pointer changed, now 0x40002000"}));
}

// Without offsets the surface, fetch, buffer and command-range parts are left out, and a draw's
// object pointers print as 0x0. The rectangle and color stay, since they are read straight from
// the addresses in the arguments.
TEST_F(Trace, SparseProfilePrintsZerosAndLeavesOutWhatItCannotRead) {
    dza::Profile sparse;  // every offset -1, no register groups
    Start({.interval = 0}, sparse);
    PressTraceKey();
    Present();
    TakeTraceLines();
    Call(guest::kSetRenderTarget, {kDevice, 0, kSurface}, 0, 0x82401010);
    Call(guest::kClearF, {kDevice, 7, kRect, kColor, 0}, 0.5, 0x82401020);
    Call(guest::kSetTexture, {kDevice, 0, kTexture}, 0, 0x82401030);
    Call(guest::kVertexBufferLock, {kBuffer, 0, 0x800, kLockData}, 0, 0x82401040);
    Call(guest::kDrawIndexedVertices, {kDevice, 4, 0, 0, 6}, 0, 0x82401050);
    Present();
    EXPECT_EQ(StartingWith(TakeTraceLines(), "#"),
              (Lines{"#0 SetRenderTarget index=0x0 surface=0x40100000 -> 0x6 from 0x82401010 < 0x82400100",
                     "#1 ClearF flags=0x7 rect=0x40100100 color=0x40100110 z=0.5 stencil=0x0 [rect 1 2 3 4] [color 0.25 "
                     "0.5 0.75 1] -> 0x9 from 0x82401020 < 0x82400100",
                     "#2 SetTexture sampler=0x0 texture=0x40100200 -> 0x17 from 0x82401030 < 0x82400100",
                     "#3 VertexBufferLock buffer=0x40100400 offset=0x0 size=0x800 data=0x40200000 flags=0x0 -> 0x1a "
                     "from 0x82401040 < 0x82400100",
                     "#4 DrawIndexedVertices prim=0x4 baseVertex=0x0 startIndex=0x0 indexCount=0x6 | vs=0x0 ps=0x0 "
                     "decl=0x0 ib=0x0 rt0=0x0 ds=0x0 -> 0x0 from 0x82401050 < 0x82400100",
                     "#5   Swap frontBuffer=0x0 params=0x0 -> 0x25 from 0x8232095c < 0x82400100",
                     "#6 Present params=0x0 -> 0x26 from 0x82400080 < 0x82400100"}));
}

TEST_F(Trace, NullObjectsAndAMissingSizeLeaveTheirPartsOut) {
    // Only the size offset is taken away, so the surface's other two words are still printed,
    // without the 1280x720.
    profile_.object_layout.surface_size = -1;
    Start({.interval = 0}, profile_);
    PressTraceKey();
    Present();
    TakeTraceLines();
    Call(guest::kSetRenderTarget, {kDevice, 0, kSurface}, 0, 0x82401010);
    const std::uint32_t a = WritePosition();  // after the window's packet
    Call(guest::kSetDepthStencilSurface, {kDevice, 0}, 0, 0x82401020);
    // The null rectangle and color drop their bracketed parts, but the clear still writes
    // commands, so its range a to b is not empty.
    Call(guest::kClearF, {kDevice, 7, 0, 0, 0}, 0, 0x82401030);
    const std::uint32_t b = WritePosition();
    Call(guest::kBeginTiling, {kDevice, 0, 12, 0}, 0, 0x82401040);
    Call(guest::kSetTexture, {kDevice, 0, 0}, 0, 0x82401050);
    Call(guest::kIndexBufferUnlock, {0}, 0, 0x82401060);
    // A draw reported on no device: its state cannot be read.
    context_->r3.u64 = 0;
    dza::trace::OnCallBegin(dza::kEndVertices, *context_, base_, false, false);
    dza::trace::OnCallEnd(dza::kEndVertices, *context_, base_);
    const auto cb = [](std::uint32_t begin, std::uint32_t end) { return fmt::format(" cb {:#x}..{:#x}", begin, end); };
    EXPECT_TRUE(StartingWith(TakeTraceLines(), "#").empty());  // logged when the frame ends
    Present();
    const Lines dumped = StartingWith(TakeTraceLines(), "#");
    // Seven calls from above plus Swap and Present. The check must stop the test on a mismatch,
    // because end() - 2 below needs at least two lines; those last two are covered by other tests.
    ASSERT_EQ(dumped.size(), 9u);
    EXPECT_EQ(Lines(dumped.begin(), dumped.end() - 2),
              (Lines{"#0 SetRenderTarget index=0x0 surface=0x40100000 [surface info=0x500 color/depth info=0x2] -> 0x6 "
                     "from 0x82401010 < 0x82400100" + cb(a - 0x10, a),
                     "#1 SetDepthStencilSurface surface=0x0 -> 0x7 from 0x82401020 < 0x82400100" + cb(a, a),
                     "#2 ClearF flags=0x7 rect=0x0 color=0x0 z=0 stencil=0x0 -> 0x9 from 0x82401030 < 0x82400100" +
                         cb(a, b),
                     "#3 BeginTiling flags=0x0 count=0xc tileRects=0x0 clearColor=0x0 z=0 stencil=0x0 -> 0xb from "
                     "0x82401040 < 0x82400100" + cb(b, b),
                     "#4 SetTexture sampler=0x0 texture=0x0 -> 0x17 from 0x82401050 < 0x82400100" + cb(b, b),
                     "#5 IndexBufferUnlock buffer=0x0 -> 0x1d from 0x82401060 < 0x82400100",
                     "#6 EndVertices  -> 0x0 from 0x82401060 < 0x82400100"}));
}

}  // namespace
}  // namespace trace_test
