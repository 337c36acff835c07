// Verifications of the stand-in's frames through the wrappers, the real call entry and tracker and the
// GPU plugin's command processor: a clean run, and one fault of each kind written by the guest behind
// the device's back between a frame's two draws.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "devuvo_z_avezirod/src/state_programs.h"
#include "generated/default/stagefire_pch.h"
#include "generated/standin/standin_scene.h"
#include "generated/standin/standin_shaders.h"
#include "generated/standin/synthetic_device.h"
#include "tests/devuvo_z_avezirod/verify_fixture.h"

namespace verify_test {
namespace {

using Lines = std::vector<std::string>;
using standin::Pm4Writer;

// Runs whole frames through the hook wrappers and the GPU plugin and compares the observer's
// report with the text expected. A clean run fixes the full report, 17 lines when nothing differs.
// The fault cases then have the guest write packets between a frame's two draws, so that the GPU's
// state parts from the tracker's and one kind of tally fills. Each fault runs a first frame,
// builds its expectations from the running device, verifies frame 3 and looks for its lines in the
// report at frame 11.
class VerifyScenario : public VerifyFixture {
protected:
    // The report of a verification of the next frame but one, started by the key, whose calls
    // `between` disturbs; the frames go on to the report eight frames later.
    Lines VerifyFrame(const std::function<void(Pm4Writer&)>& between) {
        // The press takes effect at the end of the next frame, which is why an undisturbed frame
        // comes before the verified one.
        PressVerifyKey();
        Frame();
        Frame(between);
        for (int i = 0; i < 8; ++i)
            Frame();
        // The lines are taken once, after the last frame, so the start and capturing messages are
        // among them and ReportOf has to drop them.
        return ReportOf(TakeLines());
    }
};

// The payload of a packet that sets a single register.
std::vector<std::uint32_t> One(std::uint32_t value) {
    return {value};
}

TEST_F(VerifyScenario, CleanFramesReportEveryDrawMatching) {
    Start({.frames = 2, .at = 3});
    // One frame short of the report: up to here the log may hold the start message and the
    // capturing line, and nothing else.
    for (int i = 0; i < 11; ++i)
        Frame();
    EXPECT_EQ(TakeLines(), (Lines{"verify on: F10 (bind_devuvo_z_avezirod_verify) verifies 2 frame(s), automatically "
                                  "from frame 3",
                                  "verify: capturing frames 3..4"}));
    Frame();  // the end of frame 12, eight after the last verified one
    const Lines report = ReportOf(TakeLines());
    // Two frames of two draws give the 4 calls. "After: 14" is two draws in each of frames 5 to
    // 11, which the GPU had finished before frame 12 ended. Each draw reads one float constant per
    // shader, hence 4 compared for each.
    const Lines expected = {
        "frames 3..4: CPU draw calls 4: DrawVertices=4; executions per call: 1x:4",
        "GPU draw packets of the verified frames 4 (the GPU finished them; before: 0, after: 14): 4 matched to a D3D "
        "draw call; 4 of 4 draw calls fully match the rebuilt state (100.0 %); 0 packets not matched; shaders without "
        "analysis: 0",
        "packets read: 24 calls (0 not fully), 0 indirect buffers, 0 literal vec4 loads",
        "unmatched draw packets by the call that wrote them: none",
        "draw packets from buffers outside the command buffer ring: 0",
        "render state mismatches: none",
        "vertex fetch mismatches (constants the VS reads): none",
        "texture fetch slot differences (all slots, read or not): none",
        "VS float constant mismatches (4 compared): none",
        "PS float constant mismatches (4 compared): none",
        "vertex program mismatches (tracker's microcode vs the command processor's): 0 draws, 0 with an inline "
        "program; tracker/CP hashes: none",
        "pixel program mismatches (tracker's microcode vs the command processor's): 0 draws, 0 with an inline "
        "program; tracker/CP hashes: none",
        "bool constant mismatches: none",
        "loop constant mismatches: none",
        "SQ_VS_CONST / SQ_PS_CONST seen: (VS 0x100000, PS 0x100100)",
        "registers that differ between executions of the same packet (tiles): none",
        "shaders with memexport: none",
    };
    EXPECT_EQ(report, expected);
}

std::string Hex(std::uint64_t hash) {
    return fmt::format("{:016x}", hash);
}

// XXH3-64 of host-order words as they lie in guest memory.
std::uint64_t GuestHash(std::span<const std::uint32_t> words) {
    // Guest memory is big-endian, so each word is swapped first: 0x12345678 has to lie as the
    // bytes 12 34 56 78. Hashing the host's order would give a name that never appears in a
    // report.
    std::vector<std::uint32_t> raw(words.begin(), words.end());
    for (std::uint32_t& w : raw)
        w = __builtin_bswap32(w);
    return devuvo_z_avezirod::MicrocodeHash(raw.data(), static_cast<std::uint32_t>(raw.size()));
}

// The same shape the tallies print: a line break and four spaces before the entry.
std::string Tally(const std::string& header, const std::string& entry) {
    return header + "\n    " + entry;
}

// One fault of each kind, each verified in a process of its own: the GPU keeps what the guest wrote
// behind the device's back until the device sends that state again.
struct Fault {
    const char* name;
    // Writes into the command buffer after the first draw and before the second, without the
    // device or the tracker knowing.
    std::function<void(Pm4Writer&)> between;
    Lines lines;          // the report holds lines ending so
    std::string share;    // in its second line
    // Empty when the fault shows in a tally but leaves the draws counted as matching.
    std::string first;    // the first-mismatch line's text after the hashes, or none
    std::string vs_hash;  // the command processor's vertex shader at the faulty draw
    std::string ps_hash;
};

class VerifyFault : public VerifyScenario, public testing::WithParamInterface<int> {
protected:
    // Needs a started device and one finished frame, because the expected texts hold values read
    // from guest memory and hashes set up by the fixture. That is why the test is parametrized by
    // index and not by Fault.
    std::vector<Fault> Faults() {
        // The buffer's address is settled at run time, so the expected cpu value is read from the
        // device. It is read after frame 1 and expected in frame 3, which relies on the frames
        // using the same buffer.
        const std::uint32_t slot0_dword0 =
            ppc::LoadU32(base_, device_ + standin::kFetchConstants);  // the buffer's fetch dword, as shadowed
        // The first shape's colour is c0 of the frame's pixel constants.
        const std::uint32_t c0_y = std::bit_cast<std::uint32_t>(standin::kSceneShapes[0].color[1]);
        const std::string test_vs = Hex(test_vertex_hash_),
                          scene_vs = Hex(GuestHash(standin::SceneVertexShader().microcode));
        // Hashed here from the shader's words, independently of what the tracker computed.
        const std::string scene_ps = Hex(GuestHash(standin::ScenePixelShader().microcode));
        const std::string other_ps = Hex(other_pixel_hash_);
        // The "2 compared" in the float headers is one constant for each of the frame's two draws.
        // A shader that reads more constants changes these texts.
        const std::string kRender = "render state mismatches:",
                          kVertexFetch = "vertex fetch mismatches (constants the VS reads):",
                          kTextureFetch = "texture fetch slot differences (all slots, read or not):",
                          kVsFloat = "VS float constant mismatches (2 compared):",
                          kPsFloat = "PS float constant mismatches (2 compared):", kBool = "bool constant mismatches:",
                          kLoop = "loop constant mismatches:",
                          kTiles = "registers that differ between executions of the same packet (tiles):",
                          kPrograms = " program mismatches (tracker's microcode vs the command processor's): ";
        // The fault lies behind the first draw, so that one still matches and only the second, #1,
        // can differ.
        const std::string kHalf = "1 of 2 draw calls fully match the rebuilt state (50.0 %)",
                          kAll = "2 of 2 draw calls fully match the rebuilt state (100.0 %)";
        const std::string vf = fmt::format("vfetch0 x1 (e.g. #1 cpu={:#x} gpu=0x1234)", slot0_dword0);
        // Register numbers pick the constant: 0x4800 + 6 * 5 + 2 is dword 2 of fetch slot 5,
        // 0x4400 + 1 is c0.y of the pixel shader, whose constants start 256 after the vertex
        // shader's, and 0x4901 holds booleans 32 to 63, so clearing it reaches boolean 40. The
        // write to 0x4800 fills two tallies, since vertex and texture fetch constants share those
        // registers.
        return {
            {"render state",
             [](Pm4Writer& w) { w.Type0(0x2208, One(5)); },
             {Tally(kRender, "RB_MODECONTROL(2208) x1 (e.g. #1 cpu=0x0 gpu=0x5)")},
             kHalf,
             "RB_MODECONTROL(2208) cpu=0x0 gpu=0x5",
             test_vs,
             scene_ps},
            {"a fetch dword the vertex shader reads",
             [](Pm4Writer& w) { w.Type0(0x4800, One(0x1234)); },
             {Tally(kVertexFetch, vf),
              Tally(kTextureFetch, fmt::format("tfetch0 x1 (e.g. #1 cpu={:#x} gpu=0x1234)", slot0_dword0))},
             kHalf,
             fmt::format("vertex fetch 0 dword 0 cpu={:#x} gpu=0x1234", slot0_dword0),
             test_vs,
             scene_ps},
            {"a texture fetch slot no shader reads",
             [](Pm4Writer& w) { w.Type0(0x4800 + 6 * 5 + 2, One(0xABCD)); },
             {Tally(kTextureFetch, "tfetch5 x1 (e.g. #1 cpu=0x0 gpu=0xabcd)")},
             kAll,
             "",
             test_vs,
             scene_ps},
            {"a vertex shader float constant it reads",
             [](Pm4Writer& w) { w.Type0(0x4000 + 4 * 7, One(0x3F800000)); },
             {Tally(kVsFloat, "c7 x1 (e.g. #1 cpu=0x0 gpu=0x3f800000)")},
             kHalf,
             "VS c7.x cpu=0x0 gpu=0x3f800000",
             test_vs,
             scene_ps},
            {"a pixel shader float constant it reads",
             [](Pm4Writer& w) { w.Type0(0x4400 + 1, One(0x40000000)); },
             {Tally(kPsFloat, fmt::format("c0 x1 (e.g. #1 cpu={:#x} gpu=0x40000000)", c0_y))},
             kHalf,
             fmt::format("PS c0.y cpu={:#x} gpu=0x40000000", c0_y),
             test_vs,
             scene_ps},
            {"a pixel shader float constant it does not read",
             [](Pm4Writer& w) { w.Type0(0x4400 + 4 * 5, One(0x40000000)); },
             {kPsFloat + " none", kVsFloat + " none"},
             kAll,
             "",
             test_vs,
             scene_ps},
            {"a boolean the vertex shader reads",
             [](Pm4Writer& w) { w.Type0(0x4901, One(0)); },
             {Tally(kBool, "b40 x1 (e.g. #1 cpu=0x1 gpu=0x0)")},
             kHalf,
             "bool 40 cpu=1 gpu=0",
             test_vs,
             scene_ps},
            {"a loop constant it reads",
             [](Pm4Writer& w) { w.Type0(0x4908 + 2, One(7)); },
             {Tally(kLoop, "i2 x1 (e.g. #1 cpu=0x10203 gpu=0x7)")},
             kHalf,
             "loop 2 cpu=0x10203 gpu=0x7",
             test_vs,
             scene_ps},
            {"another vertex shader loaded from memory",
             [&](Pm4Writer& w) {
                 // Reached through this, as the packet is written after Faults() has returned; a
                 // local of Faults() captured by reference here would dangle.
                 w.ImLoad(0, other_vertex_microcode_,
                          static_cast<std::uint32_t>(standin::SceneVertexShader().microcode.size()));
             },
             {"vertex" + kPrograms + "1 draws, 0 with an inline program; tracker/CP hashes: " + test_vs + "/" +
              scene_vs},
             kHalf,
             "vertex program cpu=" + test_vs + " gpu=" + scene_vs,
             scene_vs,
             scene_ps},
            {"another pixel shader inside the packet",
             [&](Pm4Writer& w) { w.ImLoadImmediate(1, other_pixel_dwords_, other_pixel_raw_); },
             {"pixel" + kPrograms + "1 draws, 1 with an inline program; tracker/CP hashes: " + scene_ps + "/" +
              other_ps},
             kHalf,
             "pixel program cpu=" + scene_ps + " (inline) gpu=" + other_ps,
             test_vs,
             other_ps},
            {"the first draw's stretch submitted again",
             [&](Pm4Writer& w) {
                 // Changed before the first draw runs a second time, so its two executions see
                 // different values. This register is not among the compared state, so both draws
                 // still count as matching.
                 w.Type0(0x2010, One(0x1234));
                 // The packet wants a physical address and a length in dwords, hence the division
                 // of the byte distance by 4. The first draw thus executes twice and the second
                 // once: "1x:1 2x:1".
                 w.IndirectBuffer(GpuAddress(first_draw_begin_), (first_draw_end_ - first_draw_begin_) / 4);
             },
             {"CPU draw calls 2: DrawVertices=2; executions per call: 1x:1 2x:1",
              Tally(kTiles, "2010 x1 (e.g. #0 cpu=0x0 gpu=0x1234)")},
             kAll,
             "",
             test_vs,
             scene_ps},
        };
    }
};

// The cases' names, in the order of Faults().
constexpr const char* kFaultNames[] = {
    "RenderState",           "VertexFetchDword",
    "TextureFetchSlot",      "VsFloatConstant",
    "PsFloatConstant",       "PsFloatNotRead",
    "BoolConstant",          "LoopConstant",
    "OtherVertexMicrocode",  "OtherInlinePixelMicrocode",
    "StretchSubmittedTwice",
};

TEST_P(VerifyFault, ReachesItsTally) {
    Start({});
    Frame();
    const std::vector<Fault> faults = Faults();
    // The parameter indexes both lists, so a case added to one of them alone stops here instead of
    // running under another's name.
    ASSERT_EQ(faults.size(), std::size(kFaultNames));
    const Fault& c = faults.at(static_cast<std::size_t>(GetParam()));
    SCOPED_TRACE(c.name);
    const Lines report = VerifyFrame(c.between);
    ASSERT_GE(report.size(), 17u);
    EXPECT_TRUE(report[0].starts_with("frames 3..3: ")) << report[0];
    for (const std::string& line : c.lines) {
        // Compared by its end, which leaves out a varying start such as the frame numbers and also
        // proves that no further entry follows in that tally.
        const bool found =
            std::any_of(report.begin(), report.end(), [&](const std::string& l) { return l.ends_with(line); });
        EXPECT_TRUE(found) << line;
    }
    EXPECT_NE(report[1].find(c.share), std::string::npos) << report[1];
    // The hashes are those of the shaders the GPU drew with, so the two microcode cases expect the
    // replaced shader here.
    const Lines first = c.first.empty()
                            ? Lines{}
                            : Lines{fmt::format("  first mismatch of #1 DrawVertices (frame 3) vs={} ps={}: {}",
                                                c.vs_hash, c.ps_hash, c.first)};
    // Whatever follows the standing lines must be this one line or nothing, so a fault that spoils
    // the first draw too fails the case.
    EXPECT_EQ(Lines(report.begin() + 17, report.end()), first);
}

// The range follows the name list, and the generator runs without a fixture, so the names cannot
// come from Faults().
INSTANTIATE_TEST_SUITE_P(Faults, VerifyFault, testing::Range(0, static_cast<int>(std::size(kFaultNames))),
                         [](const testing::TestParamInfo<int>& info) { return kFaultNames[info.param]; });

}  // namespace
}  // namespace verify_test
