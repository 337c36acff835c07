// ExtractGameFiles on a 1 GiB image against a plain copy of the same byte ranges with the same
// buffer size and the same fsyncs: the bookkeeping, ordering and progress must not slow the copy.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_ratio.h"
#include "bench_rounds.h"
#include "support/temp_folder.h"
#include "launcher/setup/game_files_extraction.h"
#include "launcher/setup/xdvdfs.h"
#include "xdvdfs_image_builder.h"

namespace {

namespace fs = std::filesystem;

// Builds one disc image in the temporary folder and times two ways of copying its files out. Image
// writes the image and parses it back into a volume, whose file list drives both sides. PlainCopy
// moves the bytes by hand through one 8 MiB buffer of kBuffer bytes, while Extraction hands the
// same image and volume to ExtractGameFiles. The output folder is removed after each round with
// the clock paused, so neither side writes over the files of the round before.
constexpr std::size_t kBuffer = 8u << 20;

fs::path BenchFolder() { return stagefire::test::ProcessTempFolder() / "extraction"; }

// Built once per run: files of 1 to 300 MiB, 1 GiB together, every byte written (not sparse).
const launcher::XdvdfsVolume& Image() {
    // The image is built on the first call. Both benchmarks call Image before their loops, so the
    // build is not timed.
    static const launcher::XdvdfsVolume volume = [] {
        fs::remove_all(BenchFolder());
        fs::create_directories(BenchFolder());
        stagefire::test::XdvdfsImageBuilder builder;
        std::vector<stagefire::test::TreeNode> files;
        int seed = 0;
        for (const int mib : {300, 200, 150, 100, 80, 60, 40, 30, 20, 15, 10, 8, 5, 3, 2, 1}) {
            files.push_back({.name = "file" + std::to_string(seed) + ".bin", .size = std::uint64_t(mib) << 20,
                             .seed = std::uint8_t(seed)});
            ++seed;
        }
        // The sizes above add up to exactly 1024 MiB; this file adds 4096 bytes.
        files.push_back({.name = "default.xex", .size = 4096, .seed = 99});
        builder.SetRoot(builder.AddTree({{.name = "data", .folder = true, .children = files}}));
        builder.Write(BenchFolder() / "image.iso");
        launcher::XdvdfsVolume read;
        launcher::ReadXdvdfsVolume(BenchFolder() / "image.iso", read);
        return read;
    }();
    return volume;
}

// The names made by the renames belong to the folder, not to the files, so the folder itself is
// opened and flushed.
void SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(fd);
    ::close(fd);
}

void PlainCopy(const fs::path& image_path, const launcher::XdvdfsVolume& volume, const fs::path& target) {
    const int image = ::open(image_path.c_str(), O_RDONLY);
    std::vector<char> buffer(kBuffer);
    // Opening with O_CREAT makes a file but not its folder, so the folders must exist before the
    // loop.
    fs::create_directories(target / "data");
    for (const auto& file : volume.files) {
        const fs::path destination = target / file.path;
        // The bytes go to the ".part" name first, and the final name appears after the fsync and
        // close.
        const fs::path temporary = destination.string() + ".part";
        const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (std::uint64_t done = 0; done < file.size;) {
            // The last piece is the remainder: a 300 MiB file takes 37 pieces of 8 MiB and one of
            // 4 MiB.
            const std::size_t piece = std::size_t(std::min<std::uint64_t>(kBuffer, file.size - done));
            // pread takes an absolute position in the image, so no seek is needed between files.
            // Adding done, which grows by the bytes really read, lets a short read go on at the
            // right place.
            const ssize_t got = ::pread(image, buffer.data(), piece, off_t(file.offset + std::int64_t(done)));
            if (got <= 0 || ::write(out, buffer.data(), std::size_t(got)) != got) break;
            done += std::uint64_t(got);
        }
        ::fsync(out);
        ::close(out);
        ::rename(temporary.c_str(), destination.c_str());
    }
    // Both folders are flushed after the last rename: one holds the entry for "data", the other
    // the entries of the files in it.
    SyncFolder(target);
    SyncFolder(target / "data");
    ::close(image);
}

void Baseline(benchmark::State& state) {
    const auto& volume = Image();
    for (auto _ : state) {
        PlainCopy(BenchFolder() / "image.iso", volume, BenchFolder() / "plain");
        state.PauseTiming();
        fs::remove_all(BenchFolder() / "plain");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * volume.total));
}

void Extraction(benchmark::State& state) {
    stagefire::bench::SetGoal("extract/game_files", 1 / 0.85);
    const auto& volume = Image();
    for (auto _ : state) {
        // A new object for each round, so the state checked below comes from this round's
        // extraction.
        launcher::GameFilesExtraction extraction;
        launcher::ExtractGameFiles(extraction, BenchFolder() / "image.iso", volume, BenchFolder() / "assets");
        if (extraction.Progress().state != launcher::ExtractionState::Done) state.SkipWithError("extraction failed");
        state.PauseTiming();
        fs::remove_all(BenchFolder() / "assets");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * volume.total));
}

BENCHMARK(Baseline)->Name("extract/baseline")->Unit(benchmark::kMillisecond)->Iterations(stagefire::bench::RunCount(1));
BENCHMARK(Extraction)->Name("extract/game_files")->Unit(benchmark::kMillisecond)->Iterations(stagefire::bench::RunCount(1));

}  // namespace
