// xe_shader_tool run as a child: its output, its exit codes and the dumps it writes.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <glslang/SPIRV/spirv.hpp>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tests/xenos/support/dumping_translator.h"
#include "tests/xenos/support/guest_state.h"
#include "tests/xenos/support/interlock_strip.h"
#include "tests/xenos/support/spirv_check.h"
#include "tests/xenos/support/translator_matrix.h"
#include "tests/xenos/support/ucode_assembler.h"

namespace {

namespace fs = std::filesystem;

// An exit code of -1 stands for a run without a normal exit, or one whose pipe could not be
// opened. It cannot be mistaken for the codes 0, 1 and 2 that the tests expect.
struct ToolRun {
    int exit_code = -1;
    std::string out;
};

// Runs the tool with `arguments` (already quoted for the shell); standard error goes to `err_file`.
ToolRun RunTool(const std::string& arguments, const fs::path& err_file) {
    // popen hands back standard output only, so the shell sends standard error to a file; `2>`
    // empties that file on each run. `err_file` goes in unquoted and must hold no spaces or shell
    // characters.
    const std::string command = std::string(XE_SHADER_TOOL) + " " + arguments + " 2>" + err_file.string();
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    std::array<char, 4096> buffer;
    std::size_t read = 0;
    // Reads until the tool closes its end, before pclose: closing earlier could cut the tool off
    // in mid-output. Appending by count keeps zero bytes.
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        run.out.append(buffer.data(), read);
    }
    const int status = pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The module the tool wrote to `path`, as words.
std::vector<std::uint32_t> ReadWords(const fs::path& path) {
    const std::string bytes = ReadBytes(path);
    // Integer division drops a tail of one to three bytes, and an empty or absent file gives no
    // words. For example, 10 bytes become 2 words.
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), 4 * words.size());
    return words;
}

// Writes the words in host byte order, 4 bytes each. The stream closes on return, so a tool
// started afterwards reads the complete file.
void WriteWords(const fs::path& path, const std::vector<std::uint32_t>& words) {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(4 * words.size()));
}

class XenosShaderTool : public testing::Test {
protected:
    void SetUp() override {
        // The name depends on the process alone, so tests in one process reuse the same folder one
        // after another; removing it first keeps files of an earlier test or an interrupted run
        // out of this one.
        folder_ = fs::temp_directory_path() / ("xenos_tool_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    // `run` of a vertex shader of `words` with the state file `state`; its errors in errors().
    ToolRun RunProgram(const std::vector<std::uint32_t>& words, const std::string& state, const std::string& options) {
        // The `.vert` ending is what tells the tool the shader type, as the callers pass no
        // --type.
        const fs::path program = folder_ / "program.vert";
        WriteWords(program, words);
        const fs::path state_file = folder_ / "state.txt";
        // The temporary stream is destroyed, and with it flushed, at the end of this statement,
        // before the tool opens the file.
        std::ofstream(state_file) << state;
        return RunTool("run " + options + " --state=" + state_file.string() + " " + program.string(),
                       folder_ / "err.txt");
    }
    std::string errors() const { return ReadBytes(folder_ / "err.txt"); }
    fs::path folder_;
};

// Two slots of three words. The first packs two control-flow instructions, printed as 0.0 and 0.1,
// and the second is the nop that the exec runs, printed between them.
const std::vector<std::uint32_t> kGoldenWords = {0x00001001, 0x00002000, 0x00000000,
                                                 0xC8000000, 0x00000000, 0xC2000000};
const char kGoldenText[] =
    "/*    0.0 */       exece    // PredicateClean=false\n/*    1   */          nop\n/*    0.1 */       cnop\n";

TEST_F(XenosShaderTool, DisassemblesAndDumps) {
    const fs::path input = folder_ / "input.frag";
    WriteWords(input, kGoldenWords);
    const fs::path err = folder_ / "err.txt";

    const ToolRun plain = RunTool("disasm " + input.string(), err);
    EXPECT_EQ(plain.exit_code, 0);
    EXPECT_EQ(plain.out, kGoldenText);
    EXPECT_EQ(ReadBytes(err), "");

    const fs::path dumps = folder_ / "dumps";
    const fs::path raw = folder_ / "input.bin";
    // The same words under an ending that names no type, so --type is required here. --hash
    // supplies the 16 digits in the dump names.
    WriteWords(raw, kGoldenWords);
    const ToolRun with_dump = RunTool("disasm " + raw.string() + " --dump_shaders=" + dumps.string() +
                                      " --hash=0123456789ABCDEF --type=pixel",
                                  err);
    EXPECT_EQ(with_dump.exit_code, 0);
    EXPECT_EQ(with_dump.out, kGoldenText);
    EXPECT_EQ(ReadBytes(dumps / "shader_0123456789ABCDEF.ucode.bin.frag"), ReadBytes(raw));
    EXPECT_EQ(ReadBytes(dumps / "shader_0123456789ABCDEF.ucode.frag"), kGoldenText);
}

TEST_F(XenosShaderTool, ExitCodes) {
    const fs::path err = folder_ / "err.txt";
    xenos_test::UcodeAssembler past;
    xenos_test::ExecOptions options;
    // The count claims four instructions where one exists, so the analysis stops at slot 2 of a
    // two-slot program. That gives exit code 1; bad arguments and unusable input files give 2.
    options.count = 4;
    past.ExecEnd({xenos_test::InClause(xenos_test::Alu())}, options);
    const fs::path past_end = folder_ / "past_end.vert";
    WriteWords(past_end, past.Words());
    const fs::path ragged = folder_ / "ragged.frag";
    std::ofstream(ragged, std::ios::binary) << "12345";
    const fs::path untyped = folder_ / "untyped.bin";
    WriteWords(untyped, kGoldenWords);

    struct Case {
        std::string arguments;
        int exit_code;
        std::string err_part;
    };
    const Case kCases[] = {
        {"disasm " + past_end.string(), 1, "analysis failed: the exec at control-flow index 0 names slot 2"},
        {"disasm " + ragged.string(), 2, "not a whole number"},
        {"disasm " + untyped.string(), 2, "--type"},
        {"disasm --type=geometry " + untyped.string(), 2, "--type"},
        {"disasm --hash=xyz " + untyped.string(), 2, "--hash"},
        {"disasm", 2, "FILE"},
        {"", 2, "command"},
        {"assemble " + untyped.string(), 2, "unknown command"},
        {"disasm --bogus " + untyped.string(), 2, "unknown option"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = RunTool(c.arguments, err);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(ReadBytes(err).find(c.err_part), std::string::npos) << ReadBytes(err);
    }
}

TEST_F(XenosShaderTool, TranslatesModulesThatValidate) {
    const fs::path err = folder_ / "err.txt";
    xenos_test::UcodeAssembler vertex_program;
    vertex_program.ExecEnd({xenos_test::InClause(xenos_test::Alu().Vector("add").Export(62).VectorMask(0xF)),
                            xenos_test::InClause(xenos_test::Alu().Vector("add").Export(33).VectorMask(0xF))});
    const fs::path vertex = folder_ / "shader.vert";
    WriteWords(vertex, vertex_program.Words());
    const fs::path pixel = folder_ / "shader.frag";
    WriteWords(pixel, kGoldenWords);
    const fs::path out = folder_ / "out.spv";

    struct Case {
        std::string arguments;
        std::uint32_t model;     // SPIR-V execution model
        std::uint32_t version;   // version word of the module
        std::uint32_t bindings;  // guest-memory bindings; 0: none declared
    };
    // --mod, --version and --range are read as hexadecimal. Bits 32-35 of --mod pick the host
    // stage: 800000000 holds 8 there and yields model 5, GLCompute; 300000000 holds 3 and yields
    // model 2, TessellationEvaluation. Without --version the module is 0x10500, SPIR-V 1.5. A
    // --range of FFFFFFFF needs one memory binding, 10000000 two, and the default four. The last
    // two rows repeat earlier ones with 0x or 0X prefixes and must match them.
    const Case kCases[] = {
        {"translate --mod=0 -o " + out.string() + " " + pixel.string(), 4, 0x10500, 4},
        {"translate " + vertex.string() + " --mod=3 -o " + out.string() + " --range=FFFFFFFF", 0, 0x10500, 1},
        {"translate --mod=800000000 --version=10300 --range=10000000 --flags=7 -o " + out.string() + " " +
             vertex.string(),
         5, 0x10300, 2},
        {"translate --type=vertex --mod=300000000 --version=10000 --scale-in-constants=0 -o " + out.string() + " " +
             vertex.string(),
         2, 0x10000, 4},
        {"translate --depth-only=2 -o " + out.string(), 4, 0x10500, 0},
        {"translate -o " + out.string() + " --depth-only=8 --version=10400", 4, 0x10400, 0},
        {"translate --mod=0x3 --range=0XFFFFFFFF -o " + out.string() + " " + vertex.string(), 0, 0x10500, 1},
        {"translate --mod=0X800000000 --version=0x10300 --range=0x10000000 --flags=0x7 -o " + out.string() + " " +
             vertex.string(),
         5, 0x10300, 2},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        // Without this a run that exits with 0 but writes nothing would pass on the module left by
        // the previous case.
        fs::remove(out);
        const ToolRun run = RunTool(c.arguments, err);
        ASSERT_EQ(run.exit_code, 0) << ReadBytes(err);
        const std::vector<std::uint32_t> words = ReadWords(out);
        EXPECT_EQ(xenos_test::ValidateSpirv(words), "");
        const xenos_test::SpirvModule module(words);
        EXPECT_EQ(module.execution_model(), c.model);
        EXPECT_EQ(module.version(), c.version);
        // IdNamed gives 0 for a name the module does not have; SPIR-V ids start at 1. The
        // depth-only rows use this to show that they declare no guest memory.
        const std::uint32_t memory = module.IdNamed("xe_shared_memory");
        if (c.bindings == 0) {
            EXPECT_EQ(memory, 0u);
            continue;
        }
        // The low 16 bits of an instruction's first word are its opcode. For OpTypeArray, word 3
        // is the id of the length constant, whose last word is the value; a memory variable that
        // is no array counts as one binding.
        const std::vector<std::uint32_t>& type = module.Definition(module.PointeeType(memory));
        const std::uint32_t bindings = (type[0] & 0xFFFF) == 28 ? module.Definition(type[3]).back() : 1;  // OpTypeArray
        EXPECT_EQ(bindings, c.bindings);
    }

    const fs::path past_end = folder_ / "past_end.frag";
    xenos_test::UcodeAssembler past;
    xenos_test::ExecOptions options;
    options.count = 3;
    past.ExecEnd({xenos_test::InClause(xenos_test::Alu())}, options);
    WriteWords(past_end, past.Words());
    struct ExitCase {
        std::string arguments;
        int exit_code;
    };
    // The first row fails in the analysis, code 1; the others are refused as usage errors, code 2.
    // A hexadecimal value may have one prefix and needs digits after it, so `0x` and `0x0x1` fail
    // as `xyz` does.
    const ExitCase kExits[] = {
        {"translate --mod=0 -o " + out.string() + " " + past_end.string(), 1},
        {"translate -o " + out.string() + " " + pixel.string(), 2},                           // no --mod
        {"translate --mod=0 " + pixel.string(), 2},                                          // no -o
        {"translate --mod=0 --depth-only=1 -o " + out.string() + " " + pixel.string(), 2},  // both forms
        {"translate --mod=xyz -o " + out.string() + " " + pixel.string(), 2},
        {"translate --mod=0x -o " + out.string() + " " + pixel.string(), 2},
        {"translate --mod=0x0x1 -o " + out.string() + " " + pixel.string(), 2},
        {"translate --mod=x1 -o " + out.string() + " " + pixel.string(), 2},
        {"translate --mod=0 --scale-in-constants=2 -o " + out.string() + " " + pixel.string(), 2},
        {"translate --mod=0 --flags=1000 -o " + out.string() + " " + pixel.string(), 2},
    };
    for (const ExitCase& c : kExits) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(RunTool(c.arguments, err).exit_code, c.exit_code);
    }
}

TEST_F(XenosShaderTool, TranslatesTextureFetches) {
    using xenos_test::InClause;
    using xenos_test::TextureFetch;
    using rex::graphics::UcodeFetchOpcode;
    const fs::path err = folder_ / "err.txt";
    const fs::path out = folder_ / "out.spv";
    // The fetch constant is set to the dimension, so the digit in a resource name tells which
    // dimension asked for it: dimension 1 yields the xe_texture1_2d names, and dimension 2 both
    // the 2d and 3d names of xe_texture2.
    auto fetch = [](UcodeFetchOpcode opcode, std::uint32_t dimension, std::uint32_t dest) {
        TextureFetch f;
        f.opcode = opcode;
        f.dimension = dimension;
        f.constant = dimension;
        f.dest = dest;
        return f;
    };
    struct Case {
        const char* file;
        std::vector<TextureFetch> fetches;
        std::uint32_t export_number;
        std::vector<std::string> names;
    };
    // The two fetches on constant 1 share one pair of textures but need two samplers. The gradient
    // fetch has to declare neither.
    const Case kCases[] = {
        {"fetches.frag",
         {fetch(UcodeFetchOpcode::kTextureFetch, 1, 1), fetch(UcodeFetchOpcode::kTextureFetch, 2, 2),
          fetch(UcodeFetchOpcode::kGetComputedTexLod, 1, 3)},
         0,
         {"xe_sampler1_fff", "xe_sampler1_ffl", "xe_sampler2_fff", "xe_texture1_2d_s", "xe_texture1_2d_u",
          "xe_texture2_2d_s", "xe_texture2_2d_u", "xe_texture2_3d_s", "xe_texture2_3d_u"}},
        {"gradients.vert", {fetch(UcodeFetchOpcode::kGetGradients, 1, 1)}, 62, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.file);
        xenos_test::UcodeAssembler program;
        std::vector<xenos_test::ClauseInstruction> clause;
        for (const TextureFetch& f : c.fetches) {
            clause.push_back(InClause(f));
        }
        program.Exec(clause);
        program.ExecEnd({InClause(xenos_test::Alu().Vector("add").Export(c.export_number).VectorMask(0xF)
                                      .Source(1, xenos_test::Reg(1)).Source(2, xenos_test::Reg(2)))});
        const fs::path input = folder_ / c.file;
        WriteWords(input, program.Words());
        fs::remove(out);
        const ToolRun run = RunTool("translate --mod=0 -o " + out.string() + " " + input.string(), err);
        ASSERT_EQ(run.exit_code, 0) << ReadBytes(err);
        const std::vector<std::uint32_t> words = ReadWords(out);
        EXPECT_EQ(xenos_test::ValidateSpirv(words), "");
        const xenos_test::SpirvModule module(words);
        std::vector<std::string> names = module.NamesWithPrefix("xe_sampler");
        for (const std::string& name : module.NamesWithPrefix("xe_texture")) {
            names.push_back(name);
        }
        // The order of names in a module carries no meaning, so both lists are compared sorted;
        // new entries in Case::names must keep that order.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
}

}  // namespace

namespace {

// The loop fixture runs on lavapipe through the tool and prints what the interpreter computes.
TEST_F(XenosShaderTool, TranslatedShadersEndWithTheirOutputs) {
    const fs::path err = folder_ / "err.txt";
    const fs::path out = folder_ / "out.spv";
    // Uses EXPECT rather than ASSERT because a gtest ASSERT returns without a value, which does
    // not compile in a lambda that returns words. Both calls write to the same `out`, so the words
    // are copied out before the next run.
    auto translate = [&](const std::string& arguments) {
        const ToolRun run = RunTool(arguments, err);
        EXPECT_EQ(run.exit_code, 0) << ReadBytes(err);
        const std::string bytes = ReadBytes(out);
        std::vector<std::uint32_t> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), 4 * words.size());
        EXPECT_EQ(xenos_test::ValidateSpirv(words), "");
        return words;
    };
    xenos_test::UcodeAssembler pixel_program;
    // max of a register with itself is a plain copy, which keeps the guest code short, so the
    // constructs counted below come from the ending that the translator adds.
    pixel_program.ExecEnd({xenos_test::InClause(
        xenos_test::Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, xenos_test::Reg(0)).Source(2, xenos_test::Reg(0)))});
    const fs::path pixel = folder_ / "colour.frag";
    WriteWords(pixel, pixel_program.Words());
    // ps_depth_mode 3: bits 46-48.
    const xenos_test::SpirvModule colour(translate("translate --mod=C00000000000 -o " + out.string() + " " + pixel.string()));
    EXPECT_EQ(colour.Count(spv::OpKill), 1u) << "the alpha test";
    EXPECT_TRUE(colour.ExecutionMode(spv::ExecutionModeDepthReplacing).has_value()) << "the float24 depth";
    EXPECT_GE(colour.Count(spv::OpBitFieldInsert), 2u) << "the 20e4 conversions";

    xenos_test::UcodeAssembler vertex_program;
    vertex_program.ExecEnd({xenos_test::InClause(
        xenos_test::Alu().Vector("max").Export(62).VectorMask(0xF).Source(1, xenos_test::Reg(0)).Source(2, xenos_test::Reg(0)))});
    const fs::path vertex = folder_ / "rectangle.vert";
    WriteWords(vertex, vertex_program.Words());
    // Host stage 10: bits 32-35.
    const xenos_test::SpirvModule rectangle(
        translate("translate --type=vertex --mod=A00000000 -o " + out.string() + " " + vertex.string()));
    const std::uint32_t pass = rectangle.IdNamed("xe_var_rectangle_guest_vertex_index");
    ASSERT_NE(pass, 0u);
    std::uint32_t pass_stores = 0;
    for (const auto& store : rectangle.Instructions(spv::OpStore)) {
        // Word 1 of OpStore is the pointer, so this counts the writes to the variable and not the
        // reads of it or stores elsewhere.
        pass_stores += store[1] == pass ? 1 : 0;
    }
    EXPECT_EQ(pass_stores, 1u) << "the next pass";
}

TEST_F(XenosShaderTool, TranslatesTheEdramInterlockMode) {
    const fs::path err = folder_ / "err.txt";
    const fs::path out = folder_ / "out.spv";
    xenos_test::UcodeAssembler pixel_program;
    pixel_program.ExecEnd({xenos_test::InClause(xenos_test::Alu().Vector("max").Export(0).VectorMask(0xF).Source(
        1, xenos_test::Reg(0)).Source(2, xenos_test::Reg(0)))});
    const fs::path pixel = folder_ / "colour.frag";
    WriteWords(pixel, pixel_program.Words());
    struct Case {
        std::string options;
        bool edram;
    };
    // The mode is off by default and with 0. The rows that turn it on also vary the order of the
    // options and add --target-scale, which must not change the layout checked below.
    const Case kCases[] = {{"", false},
                           {"--edram-interlock=0", false},
                           {"--edram-interlock=1", true},
                           {"--edram-interlock=1 --target-scale=2,3", true},
                           {"--target-scale=3,1 --edram-interlock=1 --flags=601", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.options);
        fs::remove(out);
        const ToolRun run =
            RunTool("translate --mod=0 " + c.options + " -o " + out.string() + " " + pixel.string(), err);
        ASSERT_EQ(run.exit_code, 0) << ReadBytes(err);
        const std::vector<std::uint32_t> words = ReadWords(out);
        EXPECT_EQ(xenos_test::ValidateSpirv(words), "");
        const xenos_test::SpirvModule module(words);
        EXPECT_EQ(module.IdNamed("xe_edram") != 0, c.edram);
        const xenos_test::InterlockLayout layout = xenos_test::WalkInterlock(words);
        EXPECT_EQ(layout.begin_count, c.edram ? 1u : 0u);
        EXPECT_EQ(layout.end_count, c.edram ? 1u : 0u);
        if (c.edram) {
            EXPECT_TRUE(layout.end_before_return);
            EXPECT_TRUE(layout.edram_accesses_inside);
        }
    }
    // The rejected forms are a missing, extra, zero or non-decimal scale number and an interlock
    // value other than 0 or 1. Unlike --mod, --target-scale takes no 0x prefix.
    for (const char* bad : {"--edram-interlock=2", "--edram-interlock=", "--target-scale=0,1", "--target-scale=2",
                            "--target-scale=2,", "--target-scale=0x2,1", "--target-scale=a,b",
                            "--target-scale=1,2,3"}) {
        SCOPED_TRACE(bad);
        const std::string arguments = std::string("translate --mod=0 ") + bad + " -o " + out.string() + " " + pixel.string();
        EXPECT_EQ(RunTool(arguments, err).exit_code, 2);
    }
}

TEST_F(XenosShaderTool, RunPrintsTheRegistersTheInterpreterComputes) {
    // In 0x00FF0203 the low byte is the count 3, the next the start 2 and the third the step, 0xFF
    // as a signed byte being -1. State addresses count dwords while --dump counts bytes: dword
    // 0x400 is byte 0x1000, the first of the two dwords dumped.
    const std::string state_text = "# count 3, start 2, step -1\n"
                                   "loop 0 0x00FF0203\n"
                                   "float 0 1 1 1 1\n"
                                   "float 1 7.0 7 7 0x40000000\n"
                                   "dword 0x400 0xDEADBEEF\n"
                                   "system vertex_base_index 5\n";
    const ToolRun run = RunProgram(xenos_test::LoopFixture(), state_text, "--dump=1000:2 --invocations=2");
    ASSERT_EQ(run.exit_code, 0) << errors();

    xenos_test::GuestState state;
    ASSERT_EQ(xenos_test::ParseStateFile(state_text, state), std::nullopt);
    const xenos_test::ShaderRun expected = xenos_test::RunOnInterpreter(xenos_test::LoopFixture(), state, 2);
    ASSERT_TRUE(expected.ok) << expected.error;
    std::string text;
    for (std::uint32_t i = 0; i < 2; ++i) {
        for (std::uint32_t r = 0; r < expected.register_count; ++r) {
            const auto& v = expected.registers[std::size_t{i} * expected.register_count + r];
            text += fmt::format("v{} r{} {:08X} {:08X} {:08X} {:08X}\n", i, r, v[0], v[1], v[2], v[3]);
        }
    }
    text += "m 00001000 DEADBEEF\nm 00001004 00000000\n";
    EXPECT_EQ(run.out, text);
    // r0.x starts at the index plus the base, 5, and counts the passes; aL 2, 1, 0 copied it to r3, r2, r1.
    EXPECT_NE(run.out.find("v0 r1 41000000 40400000 40400000 40400000\nv0 r2 40E00000"), std::string::npos);
    EXPECT_NE(run.out.find("v0 r3 40C00000"), std::string::npos);
    EXPECT_NE(run.out.find("v0 r5 40E00000 40E00000 40E00000 40000000"), std::string::npos);
}

// A fetched attribute in a register and the element it exports in guest memory, through the tool.
TEST_F(XenosShaderTool, RunPrintsFetchedAttributesAndExportedElements) {
    using namespace rex::graphics;
    using xenos_test::Alu;
    using xenos_test::Const;
    using xenos_test::InClause;
    using xenos_test::Reg;
    // With the low two bits set aside, fetch constant 0x1003 is byte address 0x1000, dword 0x400.
    // A stride of one dword makes invocation 0 read 0x41200000 and invocation 1 the next dword,
    // 0x41300000.
    xenos_test::VertexFetch fetch;
    fetch.dest = 1;
    fetch.data_format = 36;  // k_32_FLOAT
    fetch.stride = 1;
    xenos_test::UcodeAssembler a;
    a.Exec({InClause(fetch)});
    // Computes r0.x * c1 + c0, and c1 is 0 1 0 0, so just y changes with the index. 0x4B000000 is
    // 2 to the 23rd as a float, so adding 1.0 gives 0x4B000001: the index lands in the low bits
    // and selects the element.
    a.ExecEnd({InClause(Alu().Vector("mad").Export(32).VectorMask(0xF).Source(1, Reg(0, "xxxx")).Source(2, Const(1)).Source(3, Const(0))),
               InClause(Alu().Vector("max").Export(33).VectorMask(0xF).Source(1, Reg(1)).Source(2, Reg(1)))});
    const ToolRun run = RunProgram(a.Words(),
                                   "fetch 0 0x1003\n"
                                   "dword 0x400 0x41200000\n"
                                   "dword 0x401 0x41300000\n"
                                   "# the stream: k_32_FLOAT elements from byte 0x800\n"
                                   "float 0 0x40000200 0x4B000000 0x4B002400 0x4B000010\n"
                                   "float 1 0 1 0 0\n",
                                   "--dump=800:3 --invocations=2");
    ASSERT_EQ(run.exit_code, 0) << errors();
    EXPECT_NE(run.out.find("v0 r1 41200000 00000000 00000000 00000000\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("v1 r1 41300000 00000000 00000000 00000000\n"), std::string::npos) << run.out;
    // Elements start at byte 0x800, dword 0x200 in the address constant, and lie 4 bytes apart.
    // The third dword stays 0 because two invocations write two elements.
    EXPECT_NE(run.out.find("m 00000800 41200000\nm 00000804 41300000\nm 00000808 00000000\n"), std::string::npos)
        << run.out;
}

// The ALU table's rows through the tool, with special values kept (flag bit 6).
TEST_F(XenosShaderTool, RunPrintsTheAluTableValues) {
    const ToolRun run = RunProgram(xenos_test::AluTableFixture(), xenos_test::kAluTableFixtureState, "--flags=41");
    ASSERT_EQ(run.exit_code, 0) << errors();
    // Each line ends in its newline, so all four components have to match bit for bit. 7F800000 is
    // infinity and 7FC00000 a NaN; in r3 zero times either gives 0 rather than the IEEE NaN, and 2
    // x 3 is 40C00000. In r4 rcpc of +0 gives 7F7FFFFF, the largest finite float.
    const char* const lines[] = {
        "v0 r0 7F800000 7FC00000 40A00000 40A00000\n",  // the vector half's add
        "v0 r3 00000000 00000000 00000000 40C00000\n",  // mul: 0 x inf, 0 x NaN, -0 x 5, 2 x 3
        "v0 r4 7F7FFFFF 00000000 40000000 00000000\n",  // rcpc +0, setp_pop 1, adds of the old r0
        "v0 r5 BF800000 3F000000 C0800000 40400000\n",  // cube
        "v0 r6 40E00000 00000000 00000000 00000000\n",  // under p0
        "v0 r7 437F0000 00000000 00000000 00000000\n",  // c[a0] with a0 = 255
    };
    for (const char* line : lines) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "in\n" << run.out;
    }
}

TEST_F(XenosShaderTool, RunRejectsWhatItCannotRead) {
    const fs::path err = folder_ / "err.txt";
    const fs::path program = folder_ / "loop.vert";
    WriteWords(program, xenos_test::LoopFixture());
    const fs::path bad_state = folder_ / "bad.txt";
    // A bool entry takes 0 or 1, so the value 2 is refused with the number of its line.
    std::ofstream(bad_state) << "bool 3 2\n";
    struct Case {
        std::string arguments;
        std::string err_part;
    };
    // --dump needs address:count with a dword-aligned address: 1000 lacks the count and 1002 is
    // not a multiple of 4. `run` prints its result, so -o is refused.
    const Case kCases[] = {
        {"run --invocations=0 " + program.string(), "--invocations"},
        {"run --invocations=x " + program.string(), "--invocations"},
        {"run --dump=1000 " + program.string(), "--dump"},
        {"run --dump=1002:1 " + program.string(), "--dump"},
        {"run --flags=1000 " + program.string(), "--flags"},
        {"run --state=" + bad_state.string() + " " + program.string(), "line 1"},
        {"run --state=" + (folder_ / "missing.txt").string() + " " + program.string(), "cannot read"},
        {"run -o out " + program.string(), "standard output"},
        {"run", "FILE"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        const ToolRun run = RunTool(c.arguments, err);
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(ReadBytes(err).find(c.err_part), std::string::npos) << ReadBytes(err);
    }
}

}  // namespace

namespace {

TEST(XenosStateFile, EntriesSetWhatTheyName) {
    xenos_test::GuestState state;
    std::vector<std::string> system_set;
    // Loop 31 and fetch 191 are the last indices accepted, as the refused 32 and 192 below show.
    // Bool 37 is 32 + 5, so word 1, bit 5. A value with 0x in a float entry is taken as raw bits,
    // a plain one as a number: -1.5 becomes BFC00000.
    ASSERT_EQ(xenos_test::ParseStateFile("bool 37 1   # word 1, bit 5\n"
                                         "loop 31 0x10203\n"
                                         "float 255 -1.5 0x7FC00000 0 2\n"
                                         "fetch 191 7\n"
                                         "dword 0x2000001 0xCAFE\n"
                                         "\n"
                                         "system vertex_base_index -3\n"
                                         "system ndc_offset 0.5 0x3F800000 -2\n",
                                         state, &system_set),
              std::nullopt);
    EXPECT_EQ(state.bool_constants[1], 1u << 5);
    EXPECT_EQ(state.loop_constants[31], 0x10203u);
    EXPECT_EQ(state.float_constants[255], (xenos_test::Float4Bits{0xBFC00000, 0x7FC00000, 0, 0x40000000}));
    EXPECT_EQ(state.fetch_constants[191], 7u);
    EXPECT_EQ(state.Memory(0x2000001), 0xCAFEu);
    EXPECT_EQ(state.system.vertex_base_index, -3);
    EXPECT_EQ(state.system.ndc_offset[0], 0.5f);
    EXPECT_EQ(state.system.ndc_offset[1], 1.0f);
    EXPECT_EQ(state.system.ndc_offset[2], -2.0f);
    EXPECT_EQ(state.system.ndc_scale[0], 1.0f) << "the identity transform stays";
    EXPECT_EQ(state.system.vertex_index_max, 0xFFFFFFu);
    EXPECT_EQ(system_set, (std::vector<std::string>{"vertex_base_index", "ndc_offset"}));

    // Each entry breaks one rule: an index one past the end, a bool other than 0 or 1, too few or
    // non-numeric floats, a value over 32 bits, an unknown name or kind, one component too many, a
    // negative loop word.
    const char* const kBad[] = {"bool 256 1", "bool 1 2", "loop 32 0", "float 1 1 2 3", "float 1 a b c d",
                                "fetch 192 0", "dword 1 0x100000000", "system no_such_member 1",
                                "system ndc_scale 1 2 3 4", "vertex 0", "loop 1 -0x1"};
    for (const char* line : kBad) {
        xenos_test::GuestState ignored;
        const auto problem = xenos_test::ParseStateFile(std::string("# first\n") + line + "\n", ignored);
        ASSERT_TRUE(problem.has_value()) << line;
        EXPECT_EQ(problem->rfind("line 2:", 0), 0u) << *problem;
    }
}

}  // namespace
