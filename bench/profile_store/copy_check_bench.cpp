// The migration's copy and check of one save folder against a plain read/write copy with a memcmp check
// in 64 KiB blocks: the check must read in blocks with its buffers allocated once per file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "bench_ratio.h"
#include "profile_store/migration.h"

namespace {

namespace fs = std::filesystem;

// Times two ways of bringing the same generated files into a missing profile folder. Tree() builds
// the source on first use, and both benchmarks call it before their timed loop, so building is not
// measured. Each iteration first removes the profile folder with the timer paused, so neither side
// meets files left by the one before. The plain side copies the whole list, then compares it in a
// second pass; the other makes one call to launcher::CopyIntoProfile and looks at its return value
// and file count.
constexpr int kFiles = 1000;
constexpr std::size_t kTotalBytes = 64u << 20;
// A file holds 67,108 bytes (67,108,864 / 1,000, rounded down), so the plain copy reads 65,536
// bytes, then 1,572, then 0 at the end.
constexpr std::size_t kBlock = 65536;

// 1,000 files of 64 MiB in all, over ten folders, made once for the whole run and removed at exit.
class SaveTree {
public:
    SaveTree() {
        folder_ = fs::temp_directory_path() / ("stagefire_copy_check_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        std::string bytes(kTotalBytes / kFiles, '\0');
        for (int i = 0; i < kFiles; ++i) {
            // Both factors are odd, so neighbouring files and neighbouring bytes differ: file 2
            // starts with 262 & 0xFF = 6, file 3 with 393 & 0xFF = 137.
            for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
            const fs::path relative = fs::path("slot" + std::to_string(i % 10)) / ("file" + std::to_string(i) + ".bin");
            fs::create_directories((source() / relative).parent_path());
            std::ofstream(source() / relative, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            files_.push_back(relative);
        }
    }
    ~SaveTree() {
        std::error_code ignored;
        // The error_code overload reports file system errors without throwing; an exception
        // leaving a destructor would end the process.
        fs::remove_all(folder_, ignored);
    }
    fs::path source() const { return folder_ / "installation"; }
    fs::path profile() const { return folder_ / "profile"; }
    const std::vector<fs::path>& files() const { return files_; }

private:
    fs::path folder_;
    std::vector<fs::path> files_;
};

SaveTree& Tree() {
    static SaveTree tree;
    return tree;
}

bool CopyPlain(const fs::path& from, const fs::path& to, std::vector<char>& block) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    for (ssize_t got; ok && (got = ::read(in, block.data(), block.size())) > 0;) {
        // A write shorter than the read counts as a failure; the rest is not retried.
        ok = ::write(out, block.data(), static_cast<std::size_t>(got)) == got;
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    return ok;
}

bool SamePlain(const fs::path& a, const fs::path& b, std::vector<char>& first, std::vector<char>& second) {
    const int x = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int y = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    bool same = x >= 0 && y >= 0;
    while (same) {
        const ssize_t got_x = ::read(x, first.data(), first.size());
        const ssize_t got_y = ::read(y, second.data(), second.size());
        // The tests run left to right: a negative count must be ruled out before the cast, which
        // would turn -1 into a huge length. At the end of both files the counts are 0 and
        // comparing no bytes yields equal; files of different length fail on the counts.
        same = got_x == got_y && got_x >= 0 && std::memcmp(first.data(), second.data(), static_cast<std::size_t>(got_x)) == 0;
        if (got_x <= 0) break;
    }
    if (x >= 0) ::close(x);
    if (y >= 0) ::close(y);
    return same;
}

void RemoveProfile(benchmark::State& state) {
    state.PauseTiming();
    fs::remove_all(Tree().profile());
    state.ResumeTiming();
}

void BM_CopyCheckBaseline(benchmark::State& state) {
    const SaveTree& tree = Tree();
    std::vector<char> block(kBlock), other(kBlock);
    for (auto _ : state) {
        RemoveProfile(state);
        const fs::path destination = tree.profile() / "B13EBABEBABEBABE" / "51A70C3E";
        bool ok = true;
        for (const fs::path& file : tree.files()) {
            fs::create_directories((destination / file).parent_path());
            // After a first failure, ok short-circuits the remaining copies and the whole
            // comparison pass.
            ok = ok && CopyPlain(tree.source() / file, destination / file, block);
        }
        for (const fs::path& file : tree.files()) ok = ok && SamePlain(tree.source() / file, destination / file, block, other);
        if (!ok) state.SkipWithError("plain copy failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotalBytes));
}

void BM_CopyIntoProfile(benchmark::State& state) {
    const SaveTree& tree = Tree();
    launcher::Profile profile;
    profile.id = "0123456789ABCDEF";
    profile.folder = tree.profile();
    for (auto _ : state) {
        RemoveProfile(state);
        // Made anew in each iteration, so the count is compared with this pass's 1,000 files
        // alone.
        launcher::MigrationResult result;
        const bool ok = launcher::CopyIntoProfile(profile, launcher::KeepSaves::Installation, tree.profile() / "backup",
                                                  result, tree.source(), fs::path("B13EBABEBABEBABE") / "51A70C3E");
        if (!ok || result.files != kFiles) state.SkipWithError(result.error.c_str());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotalBytes));
}

const bool kGoal = [] {
    stagefire::bench::SetGoal("copy_check/copy_into_profile", 1.3);
    return true;
}();

// Wall time is measured, since CPU time would leave out the time spent blocked on the file system.
BENCHMARK(BM_CopyCheckBaseline)->Name("copy_check/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyIntoProfile)->Name("copy_check/copy_into_profile")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
