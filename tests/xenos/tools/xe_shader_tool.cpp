// A command-line tool for tests and for reading shader dumps:
//   xe_shader_tool disasm [--type=vertex|pixel] [--hash=HEX] [--dump_shaders=DIR] FILE
//   xe_shader_tool translate [--type=vertex|pixel] --mod=HEX [--version=HEX] [--range=HEX] [--flags=HEX]
//                  [--scale-in-constants=0|1] [--edram-interlock=0|1] [--target-scale=X,Y]
//                  (-o OUT FILE | --depth-only=MODE -o OUT)
//   xe_shader_tool run [--invocations=N] [--flags=HEX] [--state=FILE] [--dump=HEX:COUNT] FILE
// FILE holds host-order microcode words (the form the microcode dump writes); options come in any
// order after the command. translate sets the translator up as the shader cache does (features all
// off, then version 0x10500, range 0x08000000, flags 0x001 = host_full_indices, scale in constants 1,
// host render targets rather than the EDRAM interlock, target scale 1,1, unless given; bit n of
// --flags is flag n). Exit 0 on success (a valid translation), 1 when the
// analysis fails or the translation is invalid (the message on standard error), 2 for a usage error
// or a file whose size is not a multiple of 4.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "runtime/cvar.h"
#include "tests/xenos/support/dumping_translator.h"

namespace {

using rex::graphics::ShaderType;
using rex::graphics::SpirvShaderTranslator;

// Returned once the input was accepted but the work itself failed: the analysis, the translation,
// writing OUT, creating the device or running the shader. Scripts can tell this apart from
// kExitUsage, which means the request has to be changed.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Returns the exit code after printing, so a caller can report and leave in one statement, as in
// "return Usage(...)". Input files that cannot be opened come through here too and therefore exit
// with 2, not 1.
int Usage(std::string_view problem) {
    std::cerr << "xe_shader_tool: " << problem << "\n"
              << "usage: xe_shader_tool disasm [--type=vertex|pixel] [--hash=HEX] [--dump_shaders=DIR] FILE\n"
              << "       xe_shader_tool translate [--type=vertex|pixel] --mod=HEX [--version=HEX] [--range=HEX]\n"
              << "              [--flags=HEX] [--scale-in-constants=0|1] [--edram-interlock=0|1]\n"
              << "              [--target-scale=X,Y] (-o OUT FILE | --depth-only=MODE -o OUT)\n"
              << "       xe_shader_tool run [--invocations=N] [--flags=HEX] [--state=FILE] [--dump=HEX:COUNT] FILE\n";
    return kExitUsage;
}

// The size test comes first because the subtraction is unsigned: a text shorter than the suffix
// would wrap to a huge offset and make substr throw.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Digits with or without the "0x" that users write in front of them.
std::optional<std::uint64_t> ParseHex(std::string_view text) {
    // std::from_chars with base 16 does not accept a "0x" prefix, so it is cut off here. A bare
    // "0x" leaves an empty text, which is refused below.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Parsing must consume the whole text. "12g" stops at the g and fails the end comparison,
    // while 17 significant digits overflow 64 bits and set the error. A sign is refused as well,
    // since from_chars takes none here for an unsigned value.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "--name=value" options, "-o" with its argument, and the one positional FILE.
struct Arguments {
    // Keyed by the name without its dashes, so "--mod=1F" is stored as "mod" with value "1F".
    // Values stay text; each command parses and range-checks its own. An empty file string means
    // that FILE was not given.
    std::map<std::string, std::string> options;
    std::optional<std::string> output;
    std::string file;
};

// Returns the problem as text for Usage, or nullopt when the whole command line was taken. Only
// the names in known are accepted, so each command refuses the options of the others. It checks
// form alone: whether FILE or -o is required or forbidden is left to the caller.
std::optional<std::string> Split(int argc, char** argv, const std::vector<std::string_view>& known,
                                 Arguments& arguments) {
    // argv[0] is the program and argv[1] the command that main has already matched.
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-o") {
            if (i + 1 >= argc) {
                return "-o needs a file";
            }
            // The increment consumes the file name so that the loop does not see it again as FILE.
            // The name is taken whatever it looks like, even with leading dashes. A repeated -o
            // replaces the earlier one.
            arguments.output = argv[++i];
        } else if (argument.starts_with("--")) {
            const std::size_t equals = argument.find('=');
            // The name lies between the two dashes and the first equals sign: in "--mod=1F" that
            // sign is at 5, giving 3 characters from position 2. Later equals signs belong to the
            // value. With no sign at all the rest of the argument becomes the name, and the test
            // below refuses it even when the name is known.
            const std::string name(argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2));
            bool is_known = false;
            for (std::string_view k : known) is_known |= k == name;
            if (!is_known || equals == std::string_view::npos) {
                return "unknown option " + std::string(argument);
            }
            // Assignment rather than insertion, so the last of several equal options wins.
            arguments.options[name] = std::string(argument.substr(equals + 1));
        } else if (arguments.file.empty()) {
            arguments.file = argument;
        } else {
            return "one FILE only";
        }
    }
    return std::nullopt;
}

// Fills type whenever it returns nullopt, which is what lets callers dereference it without a
// further test. An explicit --type takes precedence over the file name, so a pixel shader stored
// as a .vert file can still be handled.
std::optional<std::string> TypeOf(const Arguments& arguments, std::optional<ShaderType>& type) {
    auto it = arguments.options.find("type");
    if (it != arguments.options.end()) {
        if (it->second == "vertex") {
            type = ShaderType::kVertex;
        } else if (it->second == "pixel") {
            type = ShaderType::kPixel;
        } else {
            return "--type is vertex or pixel";
        }
    } else if (EndsWith(arguments.file, ".vert")) {
        type = ShaderType::kVertex;
    } else if (EndsWith(arguments.file, ".frag")) {
        type = ShaderType::kPixel;
    } else {
        return "--type is needed when FILE ends in neither .vert nor .frag";
    }
    return std::nullopt;
}

// Reads FILE's words; the exit code when that fails.
std::optional<int> ReadWords(const std::string& path, std::vector<std::uint32_t>& words) {
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        return Usage("cannot read " + path);
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // An empty file passes this test and yields zero words; it is up to the analysis to judge it.
    if (bytes.size() % 4 != 0) {
        return Usage(path + " is not a whole number of 32-bit words");
    }
    words.resize(bytes.size() / 4);
    // The bytes are copied because a char buffer promises no alignment for 32-bit reads, and they
    // keep their order since the file is already host-order. An empty vector may have a null data
    // pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) {
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    return std::nullopt;
}

int Disassemble(int argc, char** argv) {
    Arguments arguments;
    if (auto problem = Split(argc, argv, {"type", "hash", "dump_shaders"}, arguments)) {
        return Usage(*problem);
    }
    // Split accepts -o for every command, so a command that prints its result has to refuse it
    // itself.
    if (arguments.file.empty() || arguments.output) {
        return Usage(arguments.file.empty() ? "FILE is missing" : "disasm writes to standard output");
    }
    std::optional<ShaderType> type;
    if (auto problem = TypeOf(arguments, type)) {
        return Usage(*problem);
    }
    std::uint64_t hash = 0;
    if (auto it = arguments.options.find("hash"); it != arguments.options.end()) {
        const auto parsed = ParseHex(it->second);
        if (!parsed) {
            return Usage("--hash is a hexadecimal number");
        }
        hash = *parsed;
    }
    std::vector<std::uint32_t> words;
    if (auto exit_code = ReadWords(arguments.file, words)) {
        return *exit_code;
    }
    // The flag is set, and the cached flag values are invalidated, before the shader is
    // constructed and analysed. Done later, the analysis could still go by the earlier value.
    if (auto it = arguments.options.find("dump_shaders"); it != arguments.options.end()) {
        rex::cvar::SetFlagByName("dump_shaders", it->second);
        rex::cvar::InvalidateCachedValues();
    }
    // The length is given in 32-bit words, not in bytes.
    rex::graphics::Shader shader(*type, hash, words.data(), words.size(), false);
    rex::string::StringBuffer scratch;
    // The outcome is not returned but kept in the shader, so is_ucode_analyzed has to be asked
    // before the disassembly is used.
    shader.AnalyzeUcode(scratch);
    if (!shader.is_ucode_analyzed()) {
        std::cerr << "xe_shader_tool: analysis failed: " << shader.analysis_error() << "\n";
        return kExitFailed;
    }
    std::cout << shader.ucode_disassembly();
    return 0;
}

// Declared ahead because Translate needs it for --target-scale and the definition comes after.
std::optional<std::uint32_t> ParseDecimal(std::string_view text);

int Translate(int argc, char** argv) {
    Arguments arguments;
    if (auto problem = Split(argc, argv,
                             {"type", "mod", "version", "range", "flags", "scale-in-constants", "depth-only",
                              "edram-interlock", "target-scale"},
                             arguments)) {
        return Usage(*problem);
    }
    if (!arguments.output) {
        return Usage("-o OUT is missing");
    }
    const bool depth_only = arguments.options.count("depth-only") != 0;
    // The two sides are equal when both FILE and --depth-only are present or when both are absent,
    // and both of these are errors. Exactly one of them passes.
    if (depth_only == !arguments.file.empty()) {
        return Usage("give either FILE or --depth-only=MODE");
    }
    // Holds the defaults, which parsed options then overwrite. "mod" and "depth-only" are left out
    // on purpose: they have no default, and the absence of "mod" is what the test for a missing
    // --mod looks for.
    std::map<std::string, std::uint64_t> numbers = {{"version", 0x10500}, {"range", 0x08000000}, {"flags", 0x001},
                                                    {"scale-in-constants", 1}};
    for (const char* name : {"mod", "version", "range", "flags", "depth-only"}) {
        if (auto it = arguments.options.find(name); it != arguments.options.end()) {
            const auto parsed = ParseHex(it->second);
            if (!parsed) {
                return Usage(std::string("--") + name + " is a hexadecimal number");
            }
            numbers[name] = *parsed;
        }
    }
    if (auto it = arguments.options.find("scale-in-constants"); it != arguments.options.end()) {
        if (it->second != "0" && it->second != "1") {
            return Usage("--scale-in-constants is 0 or 1");
        }
        numbers["scale-in-constants"] = it->second == "1";
    }
    // Fields that no option names keep the defaults of Parameters itself.
    SpirvShaderTranslator::Parameters parameters;
    if (auto it = arguments.options.find("edram-interlock"); it != arguments.options.end()) {
        if (it->second != "0" && it->second != "1") {
            return Usage("--edram-interlock is 0 or 1");
        }
        parameters.edram_interlock_path = it->second == "1" ? 1 : 0;
    }
    if (auto it = arguments.options.find("target-scale"); it != arguments.options.end()) {
        const std::string_view text = it->second;
        const std::size_t comma = text.find(',');
        // The missing comma has to be caught before the split. npos + 1 wraps to 0, so without the
        // guard "2" would be read as both halves and pass as 2,2.
        const auto x = comma == std::string_view::npos ? std::nullopt : ParseDecimal(text.substr(0, comma));
        const auto y = comma == std::string_view::npos ? std::nullopt : ParseDecimal(text.substr(comma + 1));
        if (!x || !y || *x == 0 || *y == 0) {
            return Usage("--target-scale is X,Y, two decimal numbers of at least 1");
        }
        parameters.target_scale_x = *x;
        parameters.target_scale_y = *y;
    }
    // count is used because operator[] would insert a zero for a missing name and hide the
    // omission. A depth-only shader does not use the modification, so it may be left out there.
    if (!depth_only && numbers.count("mod") == 0) {
        return Usage("--mod=HEX is missing");
    }
    // Values are parsed as 64 bits and narrowed below, where a cast would silently drop the high
    // bits: 0x100010500 would turn into 0x10500. The flag limit of 0xFFF matches the twelve
    // entries of the table that follows.
    if (numbers["version"] > 0xFFFFFFFF || numbers["range"] > 0xFFFFFFFF || numbers["flags"] > 0xFFF) {
        return Usage("--version and --range take 32 bits, --flags 12");
    }

    SpirvShaderTranslator::HostFeatures features(false);
    features.version_word = static_cast<std::uint32_t>(numbers["version"]);
    features.storage_buffer_range_limit = static_cast<std::uint32_t>(numbers["range"]);
    // Pointers to members, where the position in the table is the bit number in --flags. With
    // 0x041, bits 0 and 6 are set, which turns on host_full_indices and fp32_preserve_special.
    // Reordering or inserting entries changes the meaning of existing command lines; adding one at
    // the end also requires a wider limit in the range test above.
    std::uint8_t SpirvShaderTranslator::HostFeatures::* const flags[] = {
        &SpirvShaderTranslator::HostFeatures::host_full_indices,
        &SpirvShaderTranslator::HostFeatures::vs_memory_export,
        &SpirvShaderTranslator::HostFeatures::ps_memory_export,
        &SpirvShaderTranslator::HostFeatures::flag_3,
        &SpirvShaderTranslator::HostFeatures::flag_4,
        &SpirvShaderTranslator::HostFeatures::host_texture_swizzle,
        &SpirvShaderTranslator::HostFeatures::fp32_preserve_special,
        &SpirvShaderTranslator::HostFeatures::fp32_flush_denormals,
        &SpirvShaderTranslator::HostFeatures::fp32_round_even,
        &SpirvShaderTranslator::HostFeatures::interlock_per_sample,
        &SpirvShaderTranslator::HostFeatures::kill_by_demote,
        &SpirvShaderTranslator::HostFeatures::coverage_output};
    for (std::size_t n = 0; n < std::size(flags); ++n) {
        features.*flags[n] = (numbers["flags"] >> n) & 1;
    }
    parameters.scale_in_constants = numbers["scale-in-constants"] ? 1 : 0;
    SpirvShaderTranslator translator(features, parameters);

    std::vector<std::uint8_t> bytes;
    // This form is generated from the mode alone, so no type is determined, no file is read and no
    // analysis runs.
    if (depth_only) {
        bytes = translator.TranslateDepthOnlyPixelShader(static_cast<std::uint32_t>(numbers["depth-only"]));
    } else {
        std::optional<ShaderType> type;
        if (auto problem = TypeOf(arguments, type)) {
            return Usage(*problem);
        }
        std::vector<std::uint32_t> words;
        if (auto exit_code = ReadWords(arguments.file, words)) {
            return *exit_code;
        }
        rex::graphics::SpirvShader shader(*type, 0, words.data(), words.size(), false);
        rex::string::StringBuffer scratch;
        // The translation below works on an analysed shader, so the analysis has to run, and be
        // checked, first.
        shader.AnalyzeUcode(scratch);
        if (!shader.is_ucode_analyzed()) {
            std::cerr << "xe_shader_tool: analysis failed: " << shader.analysis_error() << "\n";
            return kExitFailed;
        }
        // The translation belongs to the shader and is identified by the modification; the
        // reference is used only while the shader is in scope, and the binary is copied out before
        // that ends.
        rex::graphics::Shader::Translation& translation = shader.FindOrAddTranslation(numbers["mod"]);
        if (!translator.TranslateAnalyzedShader(translation)) {
            for (const auto& error : translation.errors()) {
                std::cerr << "xe_shader_tool: translation " << (error.is_fatal ? "fatal " : "") << "error: "
                          << error.message << "\n";
            }
            return kExitFailed;
        }
        bytes = translation.translated_binary();
    }
    // OUT is opened only after the bytes exist. Opening truncates, so this order keeps an earlier
    // output intact when the translation fails.
    std::ofstream output(*arguments.output, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!output) {
        std::cerr << "xe_shader_tool: cannot write " << *arguments.output << "\n";
        return kExitFailed;
    }
    return 0;
}

// Up to nine decimal digits.
std::optional<std::uint32_t> ParseDecimal(std::string_view text) {
    // Nine digits reach at most 999999999, which fits 32 bits, so stoul cannot overflow and the
    // narrowing loses nothing. Checking each character also rules out the blanks and signs that
    // stoul would accept.
    const bool digits = !text.empty() && text.size() <= 9 &&
                        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? std::optional<std::uint32_t>(std::stoul(std::string(text))) : std::nullopt;
}

// Runs a vertex shader's compute form on lavapipe under the validation layer and prints the
// registers each invocation ends with, then the guest memory asked for.
int Run(int argc, char** argv) {
    Arguments arguments;
    if (auto problem = Split(argc, argv, {"invocations", "flags", "state", "dump"}, arguments)) {
        return Usage(*problem);
    }
    if (arguments.file.empty() || arguments.output) {
        return Usage(arguments.file.empty() ? "FILE is missing" : "run writes to standard output");
    }
    std::uint32_t invocations = 1;
    if (auto it = arguments.options.find("invocations"); it != arguments.options.end()) {
        const auto parsed = ParseDecimal(it->second);
        if (!parsed || *parsed == 0) {
            return Usage("--invocations is a decimal number of at least 1");
        }
        invocations = *parsed;
    }
    xenos_test::ComputeOptions options;
    if (auto it = arguments.options.find("flags"); it != arguments.options.end()) {
        const auto parsed = ParseHex(it->second);
        if (!parsed || *parsed > 0xFFF) {
            return Usage("--flags is a hexadecimal number of 12 bits");
        }
        options.feature_flags = static_cast<std::uint32_t>(*parsed);
    }
    std::optional<std::pair<std::uint32_t, std::uint32_t>> dump;
    if (auto it = arguments.options.find("dump"); it != arguments.options.end()) {
        const std::size_t colon = it->second.find(':');
        // As with --target-scale, the missing separator is caught first, since colon + 1 would
        // wrap to 0 and let the whole text pass as the count.
        const auto address = colon == std::string::npos ? std::nullopt : ParseHex(it->second.substr(0, colon));
        const auto count = colon == std::string::npos ? std::nullopt : ParseDecimal(it->second.substr(colon + 1));
        // The two low bits must be clear because memory is printed in whole dwords: 0x1004 is
        // accepted, 0x1006 is not. A count of 0 is allowed and prints nothing.
        if (!address || !count || *address > 0xFFFFFFFF || (*address & 3) != 0) {
            return Usage("--dump is HEX:COUNT, a dword-aligned byte address and a decimal count");
        }
        dump = {static_cast<std::uint32_t>(*address), *count};
    }
    xenos_test::GuestState state;
    if (auto it = arguments.options.find("state"); it != arguments.options.end()) {
        std::ifstream input(it->second);
        if (!input) {
            return Usage("cannot read " + it->second);
        }
        const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        std::vector<std::string> system_set;
        if (auto problem = xenos_test::ParseStateFile(text, state, &system_set)) {
            return Usage(it->second + ", " + *problem);
        }
        // One mention of this constant in the state file clears the option, and the &= keeps later
        // names from setting it again. The value from the file then stands instead of one derived
        // from the number of invocations.
        for (const std::string& name : system_set) {
            options.vertex_count_from_invocations &= name != "compute_memexport_vertex_count";
        }
    }
    // The options, the state and the shader are all read before a device is created, so a mistake
    // in them is reported even on a machine without a usable driver.
    std::vector<std::uint32_t> words;
    if (auto exit_code = ReadWords(arguments.file, words)) {
        return *exit_code;
    }

    // lavapipe, as the gpu tests use it, unless the caller names a driver.
    if (std::getenv("VK_DRIVER_FILES") == nullptr) {
        setenv("VK_DRIVER_FILES", STAGEFIRE_LAVAPIPE_ICD, 1);
    }
    std::string error;
    const auto device = xenos_test::XenosVulkanDevice::Create(error);
    if (!device) {
        std::cerr << "xe_shader_tool: no device: " << error << "\n";
        return kExitFailed;
    }
    const xenos_test::ShaderRun run = xenos_test::RunOnGpu(*device, words, state, invocations, options);
    if (!run.ok) {
        std::cerr << "xe_shader_tool: " << run.error << "\n";
        return kExitFailed;
    }
    for (std::uint32_t i = 0; i < invocations; ++i) {
        for (std::uint32_t r = 0; r < run.register_count; ++r) {
            // The registers of all invocations lie in one array, one invocation after another.
            // With 64 registers each, r3 of invocation 2 is at 2 * 64 + 3 = 131. The cast to
            // size_t makes the multiplication use that type rather than 32 bits.
            const auto& value = run.registers[std::size_t{i} * run.register_count + r];
            std::printf("v%u r%u %08X %08X %08X %08X\n", i, r, value[0], value[1], value[2], value[3]);
        }
    }
    if (dump) {
        for (std::uint32_t k = 0; k < dump->second; ++k) {
            const std::uint32_t address = dump->first + 4 * k;
            // Memory takes a dword index, hence the shift, and the mask keeps 27 bits of it, which
            // is 29 bits of byte address. 0xA0001000 therefore reads index 0x400, the same dword
            // as 0x00001000, while the line printed shows the address as it was asked for.
            std::printf("m %08X %08X\n", address, run.gpu.Memory((address >> 2) & 0x07FFFFFF));
        }
    }
    return 0;
}

}  // namespace

// Only the command is examined here; the handlers get the unchanged argc and argv and skip the
// first two entries themselves.
int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage("a command is missing");
    }
    const std::string_view command = argv[1];
    if (command == "disasm") {
        return Disassemble(argc, argv);
    }
    if (command == "translate") {
        return Translate(argc, argv);
    }
    if (command == "run") {
        return Run(argc, argv);
    }
    return Usage("unknown command " + std::string(command));
}
