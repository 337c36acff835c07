// A command-line tool for tests and for reading shader dumps:
//   xe_shader_tool disasm [--type=vertex|pixel] [--hash=HEX] [--dump_shaders=DIR] FILE
// FILE holds host-order microcode words (the form the microcode dump writes). Exit 0 on success, 1
// when the analysis fails (its message on standard error), 2 for a usage error or a file whose size
// is not a multiple of 4.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/shader.h"
#include "runtime/cvar.h"

namespace {

using rex::graphics::ShaderType;

constexpr int kExitAnalysisFailed = 1;
constexpr int kExitUsage = 2;

int Usage(std::string_view problem) {
    std::cerr << "xe_shader_tool: " << problem << "\n"
              << "usage: xe_shader_tool disasm [--type=vertex|pixel] [--hash=HEX] [--dump_shaders=DIR] FILE\n";
    return kExitUsage;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct Options {
    std::optional<ShaderType> type;
    std::uint64_t hash = 0;
    std::optional<std::string> dump_shaders;
    std::string file;
};

// Parses the options after the command; the problem text when they are not usable.
std::optional<std::string> ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("--type=")) {
            const std::string_view value = argument.substr(7);
            if (value == "vertex") {
                options.type = ShaderType::kVertex;
            } else if (value == "pixel") {
                options.type = ShaderType::kPixel;
            } else {
                return "--type is vertex or pixel";
            }
        } else if (argument.starts_with("--hash=")) {
            const std::string_view value = argument.substr(7);
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.hash, 16);
            if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
                return "--hash is a hexadecimal number";
            }
        } else if (argument.starts_with("--dump_shaders=")) {
            options.dump_shaders = std::string(argument.substr(15));
        } else if (argument.starts_with("--")) {
            return "unknown option " + std::string(argument);
        } else if (options.file.empty()) {
            options.file = argument;
        } else {
            return "one FILE only";
        }
    }
    if (options.file.empty()) {
        return "FILE is missing";
    }
    if (!options.type) {
        if (EndsWith(options.file, ".vert")) {
            options.type = ShaderType::kVertex;
        } else if (EndsWith(options.file, ".frag")) {
            options.type = ShaderType::kPixel;
        } else {
            return "--type is needed when FILE ends in neither .vert nor .frag";
        }
    }
    return std::nullopt;
}

int Disassemble(const Options& options) {
    std::ifstream input(options.file, std::ios::binary);
    if (!input) {
        return Usage("cannot read " + options.file);
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (bytes.size() % 4 != 0) {
        return Usage(options.file + " is not a whole number of 32-bit words");
    }
    std::vector<std::uint32_t> words(bytes.size() / 4);
    if (!bytes.empty()) {
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    if (options.dump_shaders) {
        rex::cvar::SetFlagByName("dump_shaders", *options.dump_shaders);
        rex::cvar::InvalidateCachedValues();
    }
    rex::graphics::Shader shader(*options.type, options.hash, words.data(), words.size(), false);
    rex::string::StringBuffer scratch;
    shader.AnalyzeUcode(scratch);
    if (!shader.is_ucode_analyzed()) {
        std::cerr << "xe_shader_tool: analysis failed: " << shader.analysis_error() << "\n";
        return kExitAnalysisFailed;
    }
    std::cout << shader.ucode_disassembly();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage("a command is missing");
    }
    const std::string_view command = argv[1];
    Options options;
    if (command != "disasm") {
        return Usage("unknown command " + std::string(command));
    }
    if (const std::optional<std::string> problem = ParseOptions(argc, argv, options)) {
        return Usage(*problem);
    }
    return Disassemble(options);
}
