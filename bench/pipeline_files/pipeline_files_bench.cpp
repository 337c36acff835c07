// The pipeline files' hot reads against the memory work they cannot avoid: opening a 50 MB storage
// (it runs on the render thread at the first draw) against reading the file and copying it once, and
// the container scan of a 64 MiB game file against one pass summing its words.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "devuvo_z_avezirod/src/game_shaders.h"
#include "devuvo_z_avezirod/src/storage.h"
#include "support/temp_folder.h"

namespace {

namespace dza = devuvo_z_avezirod;
namespace fs = std::filesystem;

// Appends the raw bytes of value in the host's byte order. Callers name T explicitly because it
// fixes the width of the field: shader & 1 is a 64-bit expression, and deducing T from it would
// write eight bytes instead of one.
template <typename T>
void Put(std::string& bytes, T value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Shaders of 300 words, each with one translation and one pipeline, up to 50 MB.
const fs::path& StorageFile() {
    // The lambda runs once, on the first call, so both storage benchmarks read the same file.
    static const fs::path path = [] {
        const fs::path file = stagefire::test::ProcessTempFolder() / "bench.pipelines";
        std::string bytes("XNPS");
        Put<std::uint32_t>(bytes, 2);
        Put<std::uint32_t>(bytes, 96);
        Put<std::uint32_t>(bytes, 0);
        std::uint32_t state = 1;
        // One round appends 1214 bytes for S, 18 for T and 129 for P, 1361 in all. The size is
        // tested before a round, so the last one runs past the limit: after the 16-byte header,
        // 36,738 rounds give 50,000,434 bytes.
        for (std::uint64_t shader = 1; bytes.size() < 50'000'000; ++shader) {
            Put<std::uint8_t>(bytes, 'S');
            Put<std::uint8_t>(bytes, shader & 1);
            Put<std::uint32_t>(bytes, 300);
            Put<std::uint64_t>(bytes, shader * 0x9E3779B97F4A7C15ull);
            for (int i = 0; i < 300; ++i) Put<std::uint32_t>(bytes, state = state * 1664525u + 1013904223u);
            Put<std::uint8_t>(bytes, 'T');
            Put<std::uint8_t>(bytes, shader & 1);
            // The flag and this 64-bit value repeat those of the S record written just before.
            Put<std::uint64_t>(bytes, shader * 0x9E3779B97F4A7C15ull);
            Put<std::uint64_t>(bytes, shader);
            Put<std::uint8_t>(bytes, 'P');
            // Bytes 32 to 47 are zero; the others keep the low eight bits of shader * i, so shader
            // 3 has 300 mod 256 = 44 at byte 100.
            for (int i = 0; i < 128; ++i) Put<std::uint8_t>(bytes, i < 32 || i >= 48 ? std::uint8_t(shader * i) : 0);
        }
        // The stream is a temporary: it is destroyed at the end of this statement, which flushes
        // and closes the file before its path is handed out.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }();
    return path;
}

void OpenBaseline(benchmark::State& state) {
    const fs::path& path = StorageFile();
    for (auto _ : state) {
        std::ifstream file(path, std::ios::binary);
        std::string bytes(fs::file_size(path), '\0');
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        std::string copy = bytes;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

void OpenStorage(benchmark::State& state) {
    const fs::path& path = StorageFile();
    for (auto _ : state) {
        // Declared inside the loop so that each iteration opens into empty vectors and a new
        // storage; growing and freeing them is part of the measured time.
        std::vector<dza::StoredShader> shaders;
        std::vector<dza::StoredTranslation> translations;
        std::vector<dza::PipelineKey> pipelines;
        dza::PipelineStorage storage;
        if (!storage.Open(path, shaders, translations, pipelines)) state.SkipWithError("Open failed");
        benchmark::DoNotOptimize(shaders.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(path)));
}

// 64 MiB of microcode-like words with a container every 64 KiB.
const std::vector<std::uint32_t>& Content() {
    static const std::vector<std::uint32_t> words = [] {
        std::vector<std::uint32_t> made(16u << 20);
        std::uint32_t state = 7;
        for (std::uint32_t& word : made) word = state = state * 1664525u + 1013904223u;
        // A step of 16384 words is 64 KiB, which puts 1024 headers in the buffer. They are written
        // after the fill, which would otherwise overwrite them, and byte-swapped so that they lie
        // in memory as big-endian words on a little-endian host.
        for (std::size_t at = 0; at + 3 < made.size(); at += 16384) {
            made[at] = __builtin_bswap32(0x102A0001u);
            made[at + 1] = __builtin_bswap32(12);
            made[at + 2] = __builtin_bswap32(4 * 1000);
        }
        return made;
    }();
    return words;
}

void ScanBaseline(benchmark::State& state) {
    const std::vector<std::uint32_t>& words = Content();
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::accumulate(words.begin(), words.end(), std::uint32_t{0}));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}

void ScanContainers(benchmark::State& state) {
    const std::vector<std::uint32_t>& words = Content();
    std::vector<dza::GameShaders::Container> containers;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later iterations can reuse the memory that the
        // first one had to allocate.
        containers.clear();
        dza::ScanShaderContainers(words.data(), words.size() * 4, containers);
        benchmark::DoNotOptimize(containers.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words.size() * 4));
}

BENCHMARK(OpenBaseline)->Name("storage_open/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(OpenStorage)->Name("storage_open/open")->Unit(benchmark::kMillisecond);
BENCHMARK(ScanBaseline)->Name("container_scan/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ScanContainers)->Name("container_scan/scan")->Unit(benchmark::kMillisecond);

const bool goals = [] {
    stagefire::bench::SetGoal("storage_open/open", 3.0);
    stagefire::bench::SetGoal("container_scan/scan", 2.0);
    return true;
}();

}  // namespace
