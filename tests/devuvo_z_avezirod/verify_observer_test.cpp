// The verify observer on its own: its frame-end state machine, the matching of draw packets to the
// captured calls, its limits and names, driven with a real tracker and a graphics system that records
// what the observer asks of it. Each case runs in a process of its own: the observer is one instance.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/observer.h"
#include "runtime/cvar.h"
#include "runtime/gpu/graphics_system.h"
#include "runtime/ui/key_binds.h"
#include "src/renderer_profile.h"
#include "tests/support/null_graphics_system.h"
#include "tests/xenos/support/log_capture.h"

namespace {

namespace observer = devuvo_z_avezirod::observer;
using Lines = std::vector<std::string>;
using rex::system::DrawObservation;

// Drives the verify observer by hand through its entry points (key press, frame end, captured
// call, GPU draw) and checks the log lines it answers with. A case switches the observer on,
// starts a verification, captures calls at made-up command buffer addresses, then sends draw
// packets whose address decides which call they belong to. Packets have to come after the captures
// and before the report, which is logged at the end of the eighth frame after the last captured
// one. No case feeds the tracker, and the register file starts at zero, so matched draws agree
// until a case writes a register.
constexpr devuvo_z_avezirod::CallKind kDrawVertices = 1, kSetTexture = 23;

// A graphics system that has a draw observer or not, and counts the installs and removals.
class FakeGraphics final : public stagefire::test::NullGraphicsSystem {
public:
    // False plays a graphics system that refuses a draw observer.
    explicit FakeGraphics(bool has_observer) : has_observer_(has_observer) {}
    // A null callback counts as a removal. An install is counted even when the answer is false, so
    // a refused attempt still raises installs.
    bool SetDrawObserver(rex::system::DrawObserverCallback callback, const void*) override {
        (callback ? installs : removals)++;
        return has_observer_;
    }

    // Open to the cases, so that one object can refuse the first attempt and accept a later one.
    bool has_observer_;
    int installs = 0;
    int removals = 0;
};

// The observer receives pointers to packets_ and registers_ and a reference to tracker_, so these
// live in the fixture rather than in the helpers. Cases change registers_ between two GpuDraw
// calls to give the packets different GPU state.
class VerifyObserver : public testing::Test {
protected:
    void SetUp() override {
        profile_ = stagefire::MakeRendererProfile();
        tracker_ = std::make_unique<devuvo_z_avezirod::StateTracker>(profile_);
        log_ = std::make_unique<xenos_test::LogCapture>();
        // Indices run to 0x5002, which covers the render state and the shader constants the cases
        // touch. Zero agrees with the untouched tracker, so a mismatch comes from a register that
        // a case writes.
        registers_.assign(0x5003, 0);
    }

    // The settings go in before the observer starts, because they decide whether it switches on
    // and what it prints. They outlast the call, so a later direct call of observer::Initialize
    // still finds them.
    bool Initialize(int frames, int at, rex::system::IGraphicsSystem* graphics, bool on = true) {
        EXPECT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_verify", on ? "true" : "false"));
        EXPECT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_verify_frames", std::to_string(frames)));
        EXPECT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_verify_at", std::to_string(at)));
        return observer::Initialize(profile_, graphics);
    }
    static void Press() {
        rex::ui::KeyEvent event;
        event.key_code = rex::ui::KeyCodeFromBindName("F10");
        // Fails at once when no bind takes the key, instead of later through a missing report. The
        // press itself starts nothing: the next OnFrameEnd acts on it, and the frame after that
        // end is the first one captured.
        EXPECT_TRUE(rex::ui::ProcessKeyEvent(event));
    }
    // The addresses bound the packets the call wrote, and neighbouring calls may share a border. A
    // begin above end plays a call during which the command buffer wrapped.
    void Capture(devuvo_z_avezirod::CallKind kind, bool draw, std::uint32_t begin, std::uint32_t end) {
        devuvo_z_avezirod::CapturedCall call;
        call.kind = kind;
        call.draw = draw;
        call.begin = begin;
        call.end = end;
        // The calls share one empty packet set, since these cases turn on addresses and not on
        // packet contents.
        call.packets = &packets_;
        observer::OnCallCaptured(call, *tracker_);
    }
    void GpuDraw(std::uint32_t address) {
        // Fields not set below stay zero or null, so the draw arrives without a shader analysis
        // and with no microcode to name.
        DrawObservation observation{};
        observation.packet_address = address;
        observation.registers = registers_.data();
        observer::OnGpuDraw(nullptr, &observation);
    }
    // The observer's lines since the last call, without "[devuvo_z_avezirod] verify: " or "verify ".
    Lines Take() {
        Lines lines;
        for (const std::string& line : log_->Lines("core")) {
            // The two tags part at the character after "verify", a colon or a space, so a line
            // carries one of them at most. Lines with neither are dropped.
            for (const std::string tag : {"[devuvo_z_avezirod] verify: ", "[devuvo_z_avezirod] verify "}) {
                if (line.starts_with(tag)) {
                    lines.push_back(line.substr(tag.size()));
                    break;
                }
            }
        }
        // A fresh capture makes the next call see later lines only. Without it a case that takes
        // lines after each frame would count the same report again and again.
        log_ = std::make_unique<xenos_test::LogCapture>();
        return lines;
    }
    static Lines Starting(const Lines& lines, const std::string& prefix) {
        Lines found;
        for (const std::string& l : lines)
            if (l.starts_with(prefix))
                found.push_back(l);
        return found;
    }
    static std::string Report(const Lines& lines, const std::string& prefix) {
        const Lines found = Starting(lines, prefix);
        // Anything but exactly one match gives a text with the count, so a missing or doubled line
        // shows up in the failed comparison.
        return found.size() == 1 ? found[0] : fmt::format("{} lines starting so", found.size());
    }

    devuvo_z_avezirod::Profile profile_;
    std::unique_ptr<devuvo_z_avezirod::StateTracker> tracker_;
    devuvo_z_avezirod::CapturedPackets packets_;
    std::vector<std::uint32_t> registers_;
    std::unique_ptr<xenos_test::LogCapture> log_;
};

TEST_F(VerifyObserver, RegisterNamesCarryTheirNumber) {
    // The names follow from the register layout. 0x47FF is 0x4000 + 4 * 511 + 3, hence constant
    // 511, component W; 0x48BF is 0x4800 + 6 * 31 + 5, hence dword 5 of fetch slot 31; 0x4907 is
    // the eighth word of booleans, 224 to 255. Numbers without a name, such as 2010 and 6000, come
    // out as bare hex.
    const std::pair<std::uint32_t, const char*> cases[] = {
        {0x2000, "RB_SURFACE_INFO(2000)"},
        {0x2010, "2010"},
        {0x2208, "RB_MODECONTROL(2208)"},
        {0x4000, "SHADER_CONSTANT_000_X(4000)"},
        {0x47FF, "SHADER_CONSTANT_511_W(47FF)"},
        {0x48BF, "SHADER_CONSTANT_FETCH_31_5(48BF)"},
        {0x4907, "SHADER_CONSTANT_BOOL_224_255(4907)"},
        {0x4927, "SHADER_CONSTANT_LOOP_31(4927)"},
        {0x5000, "SHADER_CONSTANT_FLUSH_FETCH_0(5000)"},
        {0x6000, "6000"},
    };
    for (const auto& [number, name] : cases)
        EXPECT_EQ(observer::RegisterName(number), name);
}

TEST_F(VerifyObserver, TalliesListTheirCommonestEntriesUpToTheirLimit) {
    // An empty tally still prints a word, so a report line never ends at its colon.
    observer::MismatchTally empty;
    EXPECT_EQ(empty.List(24, observer::RegisterName), " none");

    observer::MismatchTally tally;
    // Key k is added k % 3 + 1 times, which gives ten keys each with counts 1, 2 and 3. The values
    // grow with n, so a later example replacing the first would show in the text.
    for (std::uint32_t key = 0; key < 30; ++key) {
        for (std::uint32_t n = 0; n <= key % 3; ++n)
            tally.Add(key, 100 + key + n, 200 + key, 7 + n);
    }
    const std::string list = tally.List(24, [](std::uint32_t key) { return fmt::format("k{}", key); });
    // 24 entries and the closing "... 6 more" each begin with a line break, which makes 25.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 25);
    // Key 2 is the lowest of those seen three times. Its first values are 100 + 2 = 0x66 and 200 +
    // 2 = 0xca, from draw 7.
    EXPECT_TRUE(list.starts_with("\n    k2 x3 (e.g. #7 cpu=0x66 gpu=0xca)")) << list;  // the first example kept
    EXPECT_TRUE(list.ends_with("\n    ... 6 more")) << list;
    std::size_t ones = 0;  // six of the ten seen once are left out
    for (std::size_t at = list.find(" x1 "); at != std::string::npos; at = list.find(" x1 ", at + 1))
        ++ones;
    // The limit of 24 takes the ten keys seen three times and the ten seen twice, which leaves
    // room for four seen once.
    EXPECT_EQ(ones, 4u);

    // Ten different pairs meet room for eight. The draw counts go on past that limit, while new
    // pairs are dropped.
    observer::ProgramMismatches programs;
    for (std::uint64_t i = 0; i < 10; ++i)
        programs.Add(i, i + 100, i % 2 == 0);
    // A pair already held adds to the draws alone: 11 draws, 5 of them inline (i = 0, 2, 4, 6, 8),
    // and still 8 pairs.
    programs.Add(0, 100, false);
    EXPECT_EQ(programs.draws, 11u);
    EXPECT_EQ(programs.inline_draws, 5u);
    EXPECT_EQ(programs.pairs.size(), 8u);
    // The highest first hash is 7, so the pairs kept are the first eight to arrive; 8 and 9 came
    // too late.
    EXPECT_EQ(programs.pairs.rbegin()->first, 7u);
}

TEST_F(VerifyObserver, SwitchingOnNeedsTheKeyTheGraphicsSystemAndTheLayout) {
    FakeGraphics graphics(true);
    // Switched off by its setting, the observer declines without a log line; the refusals below
    // name their reason.
    EXPECT_FALSE(Initialize(1, 0, &graphics, false));
    EXPECT_EQ(Take(), Lines{});
    EXPECT_FALSE(Initialize(1, 0, nullptr));
    EXPECT_EQ(Take(), Lines{"needs the graphics system; off"});
    devuvo_z_avezirod::Profile incomplete = profile_;
    // A negative offset marks a layout field as absent. The setting is still on from the call
    // before, so this start gets as far as the layout check.
    incomplete.device_layout.command_buffer_write = -1;
    EXPECT_FALSE(observer::Initialize(incomplete, &graphics));
    EXPECT_EQ(Take(), Lines{"the profile's device layout lacks command_buffer_write; off"});
    // The start message shows the count as set, -2, although a verification then takes it as one
    // frame.
    EXPECT_TRUE(Initialize(-2, 0, &graphics));
    EXPECT_EQ(Take(), Lines{"on: F10 (bind_devuvo_z_avezirod_verify) verifies -2 frame(s)"});
}

TEST_F(VerifyObserver, WithoutADrawObserverItWarnsStaysIdleAndTriesAgain) {
    FakeGraphics graphics(false);
    // With the automatic frame at 5, the attempt to install falls at the end of frame 4.
    ASSERT_TRUE(Initialize(1, 5, &graphics));
    Take();
    // Frames 5 and 6 run on after the refusal, to show that the warning comes once and not at each
    // frame end.
    for (std::uint32_t frame = 1; frame <= 6; ++frame)
        observer::OnFrameEnd(frame);
    EXPECT_EQ(Starting(Take(), "the graphics system"),
              Lines{"the graphics system has no draw observer (SDK patch missing?)"});
    Capture(kDrawVertices, true, 0x1000, 0x1100);  // idle: nothing is recorded
    graphics.has_observer_ = true;
    Press();
    observer::OnFrameEnd(7);
    // One refused and one accepted attempt. The refused one must not be followed by a removal,
    // which is why removals is 1 at the end.
    EXPECT_EQ(graphics.installs, 2);
    for (std::uint32_t frame = 8; frame <= 16; ++frame)
        observer::OnFrameEnd(frame);
    const Lines lines = Take();
    EXPECT_EQ(Starting(lines, "capturing"), Lines{"capturing frames 8..8"});
    // Zero draw calls proves that the call captured while idle did not leak into the verification
    // that started later.
    EXPECT_EQ(Report(lines, "frames "), "frames 8..8: CPU draw calls 0:; executions per call:");
    EXPECT_EQ(graphics.removals, 1);
}

TEST_F(VerifyObserver, VerificationsStartAndReportOnTheirFrames) {
    FakeGraphics graphics(true);
    ASSERT_TRUE(Initialize(1, 0, &graphics));
    struct Case {
        const char* name;
        int frames;
        int at;
        std::vector<std::uint32_t> presses;  // pressed before the end of these frames
        std::uint32_t last;                  // frames run: 1 to this
        Lines starts;                        // the capturing lines
        std::vector<std::uint32_t> reports;  // the frames whose end brings a report
    };
    // A press before the end of frame n captures from n + 1, and the report comes eight frames
    // after the last captured one: press 100 with three frames gives 101..103 and a report at 111.
    // A press made while a verification runs is held, and starts the next at the same frame end as
    // the report (19, so frame 20). An automatic frame that falls into a running verification is
    // not made up for.
    const Case cases[] = {
        {"three frames from a press", 3, 0, {100}, 120, {"capturing frames 101..103"}, {111}},
        {"zero frames are one", 0, 0, {10}, 30, {"capturing frames 11..11"}, {19}},
        {"negative frames are one", -2, 0, {10}, 30, {"capturing frames 11..11"}, {19}},
        {"an automatic frame, once", 1, 250, {}, 300, {"capturing frames 250..250"}, {258}},
        {"automatic frame 1 never starts", 1, 1, {}, 30, {}, {}},
        {"no automatic frame", 1, 0, {}, 30, {}, {}},
        {"a press during a verification starts the next after the report",
         1,
         0,
         {10, 14},
         40,
         {"capturing frames 11..11", "capturing frames 20..20"},
         {19, 28}},
        {"a press at the automatic frame starts one", 1, 20, {19}, 40, {"capturing frames 20..20"}, {28}},
        {"the automatic frame during a verification is passed over",
         2,
         15,
         {10},
         40,
         {"capturing frames 11..12"},
         {20}},
    };
    // The cases share one observer, and each counts its frames from 1 again. The last frame
    // therefore has to lie beyond the case's final report, or the next case would begin in the
    // middle of a verification.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings change after the observer was started, so this also relies on their being
        // read anew at frame ends.
        EXPECT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_verify_frames", std::to_string(c.frames)));
        EXPECT_TRUE(rex::cvar::SetFlagByName("devuvo_z_avezirod_verify_at", std::to_string(c.at)));
        Lines starts;
        std::vector<std::uint32_t> reports;
        for (std::uint32_t frame = 1; frame <= c.last; ++frame) {
            if (std::find(c.presses.begin(), c.presses.end(), frame) != c.presses.end())
                Press();
            observer::OnFrameEnd(frame);
            // Taken after each frame end, so that a report is tied to the very frame that brought
            // it.
            const Lines lines = Take();
            for (const std::string& l : Starting(lines, "capturing"))
                starts.push_back(l);
            if (!Starting(lines, "frames ").empty())
                reports.push_back(frame);
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(reports, c.reports);
    }
}

TEST_F(VerifyObserver, PacketsAreMatchedByPhaseWindowAndRange) {
    FakeGraphics graphics(true);
    ASSERT_TRUE(Initialize(1, 0, &graphics));
    Press();
    observer::OnFrameEnd(1);
    // Frame 2: a wrapped call (its range is end - 0x4000..end), a state call and two draws that
    // extend one range, a draw whose end another draw's replaces.
    Capture(kSetTexture, false, 0x00F00000, 0x00100000);   // wraps: range 0xFC000..0x100000
    // Draw #0. It begins where the wrapped call's range ends, so both form one range from 0xFC000.
    Capture(kDrawVertices, true, 0x00100000, 0x00100040);  // extends it
    // The gap from 0x100040 to 0x108000 is 0x7FC0 bytes, below the 0x10000 that would split the
    // range.
    Capture(kSetTexture, false, 0x00108000, 0x00108010);   // < 64 KiB after: extends
    Capture(kDrawVertices, true, 0x00108010, 0x00108100);  // draw #1, replaced by #2
    // Draws are matched by a table in which one end address holds one draw, so four captured draws
    // leave three in the report.
    Capture(kDrawVertices, true, 0x00108080, 0x00108100);  // draw #2, same end
    // 0xF7F00 bytes past the previous end, far beyond 64 KiB.
    Capture(kDrawVertices, true, 0x00200000, 0x00200040);  // a range of its own
    observer::OnFrameEnd(2);

    // Phase 0 lasts until a packet falls into a captured range. Phase 1 is the verified frames,
    // and phase 2 is what follows them.
    GpuDraw(0x000F0000);  // in the window, below every range: before
    GpuDraw(0x02000000);  // outside the window in phase 0: ignored
    GpuDraw(0x00100020);  // inside: matches draw #0
    GpuDraw(0x000FD000);  // inside, in no draw's range; a wrapped call holds no address: outside every call
    GpuDraw(0x00108020);  // inside draw #1's range, which #2 replaced: unmatched
    // 0x150000 lies between the two ranges. These 18 and the packet at 0x108090 make up "after:
    // 19".
    for (std::uint32_t i = 0; i < 18; ++i)
        GpuDraw(0x00150000 + 0x100 * i);  // in no range: the first ends phase 1
    GpuDraw(0x00108090);                  // after: no longer matched
    GpuDraw(0x03000000);                  // outside the window in phase 2: ignored
    for (std::uint32_t frame = 3; frame <= 10; ++frame)
        observer::OnFrameEnd(frame);
    const Lines lines = Take();
    // Two of the three draws were never executed: #2, whose packet came after phase 1 had ended,
    // and the one at 0x200000.
    EXPECT_EQ(Report(lines, "frames "),
              "frames 2..2: CPU draw calls 3: DrawVertices=3; executions per call: 0x:2 1x:1");
    EXPECT_EQ(Report(lines, "GPU draw packets"),
              "GPU draw packets of the verified frames 3 (the GPU finished them; before: 1, after: 19): 1 matched to a "
              "D3D draw call; 1 of 1 draw calls fully match the rebuilt state (100.0 %); 2 packets not matched; "
              "shaders without analysis: 1");
    // The packet at 0x108020 is still put down to DrawVertices, because the replaced call did
    // write that address; the one at 0xFD000 belongs to no call.
    EXPECT_EQ(Report(lines, "unmatched"),
              "unmatched draw packets by the call that wrote them:\n    DrawVertices (prim 0 count 0 surface 0x0 color "
              "0x0 depth 0x0 mode 0) "
              "x1\n    written outside any hooked call x1");
}

TEST_F(VerifyObserver, PacketsOutsideTheRingAndOutsideEveryCallAreListed) {
    FakeGraphics graphics(true);
    ASSERT_TRUE(Initialize(1, 0, &graphics));
    Press();
    observer::OnFrameEnd(1);
    Capture(kDrawVertices, true, 0x00100000, 0x00100040);
    Capture(kDrawVertices, true, 0x00100100, 0x00100140);
    observer::OnFrameEnd(2);
    // The draw initiator: count 6 in the upper half, primitive type 4 in the low bits, as the
    // report prints them.
    registers_[0x21FC] = (6u << 16) | 4;
    // 0xC has a bit set above the mode field, and the report has to show mode 4.
    registers_[0x2208] = 0xC;
    GpuDraw(0x00100010);  // inside: matches, phase 1
    // The listing names the last matched call before the packet and rounds its address down to
    // 0x40001000.
    GpuDraw(0x40001234);  // outside the window in phase 1: an outside packet after the first draw
    for (std::uint32_t i = 0; i < 20; ++i)
        GpuDraw(0x00100080 + 4 * i);  // between the calls: outside every call
    // Still matched, so neither the packet outside the ring nor the 20 in the gap ended the
    // verified phase.
    GpuDraw(0x00100110);
    for (std::uint32_t frame = 3; frame <= 10; ++frame)
        observer::OnFrameEnd(frame);
    const Lines lines = Take();
    EXPECT_EQ(Report(lines, "unmatched"),
              "unmatched draw packets by the call that wrote them:\n    written outside any hooked call x20");
    std::string addresses;
    // All 20 packets are counted, but only the first 16 addresses are listed.
    for (std::uint32_t i = 0; i < 16; ++i)
        addresses += fmt::format(" {:#x}", 0x00100080 + 4 * i);
    EXPECT_EQ(Report(lines, "  draw packets written"),
              "  draw packets written outside any hooked call, first addresses:" + addresses);
    EXPECT_EQ(
        Report(lines, "draw packets from buffers"),
        "draw packets from buffers outside the command buffer ring: 1\n    after DrawVertices: at 0x40001000.. prim 4 "
        "count 6 surface 0x0 color 0x0 depth 0x0 mode 4 vs 0000000000000000 ps 0000000000000000 x1");
    EXPECT_EQ(Report(lines, "frames "), "frames 2..2: CPU draw calls 2: DrawVertices=2; executions per call: 1x:2");
}

TEST_F(VerifyObserver, FloatConstantsAreComparedWhereTheShaderReads) {
    observer::CapturedDraw draw;
    draw.draw_number = 4;
    draw.constants.assign(observer::kConstantCount, 0);
    std::vector<std::uint32_t> gpu(0x5003, 0);
    // The GPU differs from the captured draw in constants 3 (w), 10 (x) and, past the wrap, 1 (z).
    gpu[0x4000 + 4 * 3 + 3] = 0x33;
    gpu[0x4000 + 4 * 10] = 0x10;
    gpu[0x4000 + 4 * 1 + 2] = 0x11;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> read;  // constants set in the bitmap
        bool dynamic;
        std::uint32_t base;
        std::uint64_t compared;
        std::string list;  // the tally's entries
        std::string text;
    };
    // The compared constant is (base + index) % 512, yet tally and text use the shader's own
    // index: base 510 with index 3 reads constant 1 and is reported as c3. The text keeps the
    // first difference alone.
    const Case cases[] = {
        {"only what the shader reads",
         {3, 5},
         false,
         0,
         2,
         "\n    c3 x1 (e.g. #4 cpu=0x0 gpu=0x33)",
         "VS c3.w cpu=0x0 gpu=0x33"},
        {"a constant it does not read is not compared", {5}, false, 0, 1, " none", ""},
        {"from the constant base",
         {2},
         false,
         8,
         1,
         "\n    c2 x1 (e.g. #4 cpu=0x0 gpu=0x10)",
         "VS c2.x cpu=0x0 gpu=0x10"},
        {"the base wraps at 512",
         {3},
         false,
         510,
         1,
         "\n    c3 x1 (e.g. #4 cpu=0x0 gpu=0x11)",
         "VS c3.z cpu=0x0 gpu=0x11"},
        {"dynamic addressing compares all 256",
         {},
         true,
         0,
         256,
         "\n    c1 x1 (e.g. #4 cpu=0x0 gpu=0x11)\n    c3 x1 (e.g. #4 cpu=0x0 gpu=0x33)\n    c10 x1 (e.g. #4 cpu=0x0 "
         "gpu=0x10)",
         "VS c1.z cpu=0x0 gpu=0x11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rex::system::ShaderConstantUse use{};
        // One bit per constant, 64 to a word: constant 5 is bit 5 of word 0.
        for (const std::uint32_t i : c.read)
            use.float_constants[i / 64] |= std::uint64_t{1} << (i % 64);
        use.float_dynamic_addressing = c.dynamic;
        observer::MismatchTally tally;
        std::uint64_t compared = 0;
        std::string text;
        observer::CompareFloatConstants(draw, gpu.data(), &use, c.base, tally, compared, "VS", text);
        EXPECT_EQ(compared, c.compared);
        EXPECT_EQ(tally.List(16, [](std::uint32_t k) { return fmt::format("c{}", k); }), c.list);
        EXPECT_EQ(text, c.text);
    }
    observer::MismatchTally tally;
    std::uint64_t compared = 0;
    std::string text;
    // Without an analysis it is unknown what the shader reads, so nothing is compared and nothing
    // can be reported as different.
    observer::CompareFloatConstants(draw, gpu.data(), nullptr, 0, tally, compared, "PS", text);  // no analysis
    EXPECT_EQ(compared, 0u);
}

TEST_F(VerifyObserver, AFullFirstMismatchListTakesNoMoreAndCountsNoneMatching) {
    FakeGraphics graphics(true);
    ASSERT_TRUE(Initialize(1, 0, &graphics));
    Press();
    observer::OnFrameEnd(1);
    // Calls of 0x40 bytes laid end to end. The packets sent below hit the middle of each, 0x20 in.
    for (std::uint32_t i = 0; i < 30; ++i)
        Capture(kDrawVertices, true, 0x00100000 + 0x40 * i, 0x00100040 + 0x40 * i);
    Capture(kDrawVertices, true, 0x00100000 + 0x40 * 30, 0x00100040 + 0x40 * 30);  // matches: the last one
    observer::OnFrameEnd(2);
    registers_[0x2208] = 1;  // RB_MODECONTROL, against the tracker's 0
    for (std::uint32_t i = 0; i < 30; ++i)
        GpuDraw(0x00100020 + 0x40 * i);
    registers_[0x2208] = 0;
    GpuDraw(0x00100020 + 0x40 * 30);
    for (std::uint32_t frame = 3; frame <= 10; ++frame)
        observer::OnFrameEnd(frame);
    const Lines lines = Take();
    // The detailed lines stop at 24, the last being #23.
    EXPECT_EQ(Starting(lines, "  first mismatch of ").size(), 24u);
    EXPECT_EQ(Starting(lines, "  first mismatch of #23 ").size(), 1u);
    // Draws 24 to 29 got no line of their own but must not pass as matching: 1 of 31 is 3.2 %.
    EXPECT_NE(Report(lines, "GPU draw packets").find("1 of 31 draw calls fully match the rebuilt state (3.2 %)"),
              std::string::npos);
    // The tally has no such limit and counts the 30 draws.
    EXPECT_EQ(Report(lines, "render state"),
              "render state mismatches:\n    RB_MODECONTROL(2208) x30 (e.g. #0 cpu=0x0 gpu=0x1)");
}

TEST_F(VerifyObserver, NoExecutedDrawReadsZeroPercent) {
    FakeGraphics graphics(true);
    ASSERT_TRUE(Initialize(1, 0, &graphics));
    Press();
    observer::OnFrameEnd(1);
    Capture(kDrawVertices, true, 0x00100000, 0x00100040);
    for (std::uint32_t frame = 2; frame <= 10; ++frame)
        observer::OnFrameEnd(frame);
    // With no execution the share has a zero divisor, and must read 0.0 %.
    EXPECT_NE(Report(Take(), "GPU draw packets").find("0 of 0 draw calls fully match the rebuilt state (0.0 %)"),
              std::string::npos);
}

// Each captured draw holds about 50 KiB once executed: a verification stops capturing once 16,384
// draws are held, with the frame in progress, and reports as usual.
TEST_F(VerifyObserver, CapturingEndsWithTheFrameThatFillsTheDrawLimit) {
    FakeGraphics graphics(true);
    ASSERT_TRUE(Initialize(300, 0, &graphics));
    Press();
    observer::OnFrameEnd(1);
    std::uint32_t address = 0x00100000;
    // 12,000 draws are held after frame 3, and frame 4 reaches 16,384 with its 4,384th. The
    // remaining 1,616 are still captured, so the last verified frame is whole and the total is
    // 18,000.
    for (std::uint32_t frame = 2; frame <= 4; ++frame) {
        for (std::uint32_t i = 0; i < (frame == 4 ? 6000u : 6000u); ++i, address += 0x10)
            Capture(kDrawVertices, true, address, address + 0x10);
        observer::OnFrameEnd(frame);
    }
    const Lines during = Take();
    EXPECT_EQ(Starting(during, "16384 draws"),
              Lines{"16384 draws captured, the most one verification holds; capturing ends with frame 4"});
    // The report moves with the shortened end: eight frames after frame 4, not after the 300 asked
    // for.
    for (std::uint32_t frame = 5; frame <= 12; ++frame)
        observer::OnFrameEnd(frame);
    const Lines lines = Take();
    EXPECT_EQ(Report(lines, "frames "),
              "frames 2..4: CPU draw calls 18000: DrawVertices=18000; executions per call: 0x:18000");
    EXPECT_EQ(graphics.removals, 1);
}

}  // namespace
