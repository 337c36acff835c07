#pragma once
// The pipeline tool modes: runs of the program that work on pipelines instead of starting the game.
// Make list builds a pipeline list from stored pipelines; prepare compiles the list beside the
// executable and the stored pipelines for this GPU and driver, reporting through a progress file and
// leaving a stamp of what it prepared for. Both run on the calling thread and return when done.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pipeline_key.h"
#include "shaders.h"

namespace devuvo_z_avezirod {

struct Profile;

// True when `devuvo_z_avezirod_prepare_pipelines` or `devuvo_z_avezirod_make_pipeline_list` names a
// file: the game's files are then not checked and a tool mode runs in place of the game.
bool ToolRequested();

// Writes the list `devuvo_z_avezirod_make_pipeline_list` names, or, when it names none, prepares.
// 0 when the mode succeeded, 1 when it failed.
int MakeList(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root);

// The prepare mode; true when it failed (the progress file then ends with a "failed" line).
bool Prepare(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root);

// Replaces the progress file with the one line "<word> <done> <total>[ <text>]\n". Nothing when
// `path` is empty. False when the file could not be replaced, with `reason` (when given) saying why; a
// later line may still mend it.
bool WriteProgress(const std::filesystem::path& path, std::string_view word, std::uint64_t done, std::uint64_t total,
                   std::string_view text = {}, std::string* reason = nullptr);

// "<size> <write time>" of a stamped file, or empty when either cannot be read.
std::string FileStamp(const std::filesystem::path& path);

// The preparation stamp: the executable, the runtime libraries in its folder ("rex*.so" in any case),
// the pipeline list (each with a line only when it can be read), then the driver line.
std::string PreparationStamp(const std::filesystem::path& executable, const std::filesystem::path& list,
                             const std::string& gpu_identity);

// How the prepare mode splits the machine's `hardware_threads` (0 counts as 1): `total` threads,
// `workers` of them translating, the rest the device's compilation pool.
struct ToolThreads {
    std::uint32_t total = 0;
    std::uint32_t workers = 0;
    std::uint32_t pool = 0;
};
ToolThreads SplitThreads(unsigned hardware_threads);

// A stored description as a device compiles it: one without D24S8 (`d24s8` false) draws into D32S8.
GamePipelineDescription ReplayedDescription(GamePipelineDescription description, bool d24s8);

namespace tools_testing {
// The hardware thread count the prepare mode uses in place of the system's; none for the system's.
void SetHardwareThreads(std::optional<unsigned> threads);
// Sees every progress line written, in order; empty to stop.
void SetProgressRecorder(std::function<void(const std::string& line)> recorder);
// The translators of the prepare mode's shader cache; empty for the landed one.
void SetTranslatorFactory(ShaderCache::TranslatorFactory factory);
}  // namespace tools_testing

}  // namespace devuvo_z_avezirod
