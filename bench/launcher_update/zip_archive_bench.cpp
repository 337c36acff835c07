// ReadEntry of a 64 MiB deflated entry against zlib's raw inflate of the same bytes into a kept buffer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_ratio.h"
#include "support/temp_folder.h"
#include "launcher/update/zip_archive.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;

// Times the reading of one zip entry against a direct inflate of equal content. Archive generates
// the data once, deflates it for Baseline and packs it into a zip for ReadEntry. The zip's path is
// removed right after Open, so later reads depend on what the opened archive holds and not on the
// path. Both benchmarks count the uncompressed bytes.
struct Fixture {
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> compressed;
    launcher::ZipArchive archive;
};

// Program-like data: runs, repeats and noise, so that the inflate does both literals and copies.
const Fixture& Archive() {
    static const Fixture fixture = [] {
        Fixture result;
        Fixture* f = &result;
        f->data.resize(64u << 20);
        std::uint32_t state = 1;
        for (std::size_t i = 0; i < f->data.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            // In each 1024 bytes the first half holds runs of eight equal values, so indexes 8 to
            // 15 all hold 1. The second half is noise from 0 to 63, the top six bits of state.
            f->data[i] = (i & 0x3FF) < 0x200 ? std::uint8_t(i >> 3) : std::uint8_t(state >> 26);
        }
        f->compressed = stagefire::test::RawDeflate(f->data);
        const fs::path path = stagefire::test::ProcessTempFolder() / "release.zip";
        const auto zip = stagefire::test::WriteZip({{.name = "StagefireRecomp", .data = f->data}});
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
        std::string error;
        f->archive.Open(path, error);
        fs::remove(path);
        return result;
    }();
    return fixture;
}

void Baseline(benchmark::State& state) {
    const Fixture& f = Archive();
    // Sized before the loop, so neither allocating nor zeroing it is timed.
    std::vector<std::uint8_t> out(f.data.size());
    for (auto _ : state) {
        z_stream stream{};
        // Negative window bits select raw deflate data without a zlib header, with a window of 32
        // KiB.
        inflateInit2(&stream, -15);
        stream.next_in = const_cast<Bytef*>(f.compressed.data());
        stream.avail_in = uInt(f.compressed.size());
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        // The output buffer has room for the whole result, so a single call with Z_FINISH can
        // complete the stream.
        inflate(&stream, Z_FINISH);
        inflateEnd(&stream);
        // The reader checks the CRC too; the baseline does the same work around the inflate.
        benchmark::DoNotOptimize(crc32_z(0, out.data(), out.size()));
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.data.size()));
}

void ReadEntry(benchmark::State& state) {
    stagefire::bench::SetGoal("zip_read/reader", 1.2);
    const Fixture& f = Archive();
    // Guards the at(0) below when the archive has no entries.
    if (f.archive.entries().empty()) return state.SkipWithError("the archive could not be written and read");
    // Kept across the rounds, so its storage can be reused.
    std::vector<std::uint8_t> out;
    std::string error;
    for (auto _ : state) {
        if (!f.archive.ReadEntry(f.archive.entries().at(0), out, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.data.size()));
}

BENCHMARK(Baseline)->Name("zip_read/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadEntry)->Name("zip_read/reader")->Unit(benchmark::kMillisecond);

}  // namespace
