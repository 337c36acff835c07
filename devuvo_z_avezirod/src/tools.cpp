/*
 * Does the work of the two modes that run instead of the game: compiling the known pipelines ahead
 * of time and writing a pipeline list from stored pipelines. A preparation merges the list into
 * the pipeline storage, reads the merged records back, turns them into translation and pipeline
 * jobs and polls these until none is left. It then saves the driver's cache, after that the stamp,
 * and last the closing progress line; that order matters, because the stamp vouches for the cache.
 * Progress goes to a small file that is replaced whole at each step. The settings that tests may
 * override sit behind one mutex and are copied before the long work begins.
 */
#include "tools.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "device.h"
#include "draw.h"
#include "game_shaders.h"
#include "gfx/device_context.h"
#include "gfx/pipeline_state.h"
#include "gfx/thread_pool.h"
#include "pipeline_list.h"
#include "pipelines.h"
#include "platform/file_identity.h"
#include "platform/replace_file.h"
#include "profile.h"
#include "runtime/cvar_define.h"
#include "runtime/filesystem.h"
#include "runtime/logging.h"
#include "shaders.h"
#include "storage.h"
#include "stored_record_check.h"

// A non-empty value both turns the mode on and names the progress file. If the key for making a
// list is set as well, MakeList makes the list and prepares nothing, since it looks at that key
// first.
REX_DEFINE_string(devuvo_z_avezirod_prepare_pipelines, "", "DevuvoZAvezirod",
                  "Tool mode (D129): compile the pipeline list beside the executable and the stored pipelines for "
                  "this GPU and driver, write the progress to this file, and quit without starting the game (the "
                  "launcher's \"Compiling shaders\")")
    .lifecycle(rex::cvar::Lifecycle::kStartup);
REX_DEFINE_string(devuvo_z_avezirod_make_pipeline_list, "", "DevuvoZAvezirod",
                  "Tool mode (D129): write a pipeline list to this file from the stored pipelines named by "
                  "devuvo_z_avezirod_pipeline_list_inputs, and quit without starting the game")
    .lifecycle(rex::cvar::Lifecycle::kStartup);
// Empty pieces between bars are skipped, so a trailing bar does no harm, but a path that itself
// contains a bar cannot be given.
REX_DEFINE_string(devuvo_z_avezirod_pipeline_list_inputs, "", "DevuvoZAvezirod",
                  "The stored pipelines (<TITLEID>.pipelines files) a pipeline list is made from, separated by '|' "
                  "(D129)")
    .lifecycle(rex::cvar::Lifecycle::kStartup);

// The renderer's own keys, which decide whether there is anything to prepare.
REX_DECLARE_bool(devuvo_z_avezirod);
REX_DECLARE_bool(devuvo_z_avezirod_pipeline_storage);
REX_DECLARE_string(devuvo_z_avezirod_antialiasing);

namespace devuvo_z_avezirod {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_testing_mutex;  // guards the seams below
// Unset means the machine's own count is asked for. A set 0 counts as a value and is raised to 1
// by SplitThreads.
std::optional<unsigned> g_hardware_threads;
// Called with the mutex held, so a recorder must not call WriteProgress or the setters at the end
// of this file: std::mutex cannot be taken twice by one thread.
std::function<void(const std::string&)> g_progress_recorder;
// Left empty, the shader cache keeps the translators it makes for itself.
ShaderCache::TranslatorFactory g_translator_factory;

// Uses the steady clock, so a change of the system time during a long compile does not bend the
// result.
double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Key values are UTF-8, which paths on this platform take as they are.
std::filesystem::path PathOf(const std::string& text) { return std::filesystem::path(text); }

// Splits at each bar and drops empty pieces. For "a||b" the bars found are at 1 and 2: the first
// pass takes "a", the second finds nothing between 2 and 2, and the third runs to the end at 4 and
// takes "b". An empty text gives an empty vector, which MakeList reports as no inputs.
std::vector<std::filesystem::path> SplitInputs(const std::string& text) {
    std::vector<std::filesystem::path> paths;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further bar, find gives npos; the min turns that into the end of the text. The
        // next start is then one past the size, which ends the loop.
        const std::size_t bar = std::min(text.find('|', start), text.size());
        if (bar > start) paths.push_back(PathOf(text.substr(start, bar - start)));
        start = bar + 1;
    }
    return paths;
}

// Takes a copy because it lowers the case in place. The length test comes first so that the start
// and the ending cannot overlap or reach before the string: "rex.so" with 6 characters is the
// shortest match. A name such as "rex.so.1" does not match, since the ending must be last.
bool IsRuntimeLibrary(std::string name) {
    // The parameter is unsigned char because tolower is undefined for negative values, which plain
    // char can give for bytes of UTF-8 names.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name.size() >= 6 && name.compare(0, 3, "rex") == 0 && name.compare(name.size() - 3, 3, ".so") == 0;
}

// One distinct pair of shader and modification. The shader belongs to the ShaderCache in Run, so
// the pointer must not be used after Run ends.
struct TranslationJob {
    rex::graphics::SpirvShader* shader = nullptr;
    std::uint64_t modification = 0;
    bool done = false;
};

// Moves through three states: waiting for its translations while pipeline is null, compiling once
// it is set, and finished when done is true. A job can also go straight from the first to the last
// if a shader or the pipeline cannot be made. A null pixel_shader is valid and means the pipeline
// has none.
struct PipelineJob {
    rex::graphics::SpirvShader* vertex_shader = nullptr;
    std::uint64_t vertex_modification = 0;
    rex::graphics::SpirvShader* pixel_shader = nullptr;
    std::uint64_t pixel_modification = 0;
    GamePipelineDescription description{};
    GamePipeline* pipeline = nullptr;
    bool done = false;
};

// The prepare mode's run, from the checks to the last log line.
class Preparation {
public:
    // The profile is held by reference and must outlive the object; Prepare ensures this by
    // running it within one expression. The progress path is read from its key once, here.
    Preparation(const Profile& profile, std::filesystem::path game_data_root, std::filesystem::path cache_root)
        : profile_(profile),
          game_data_root_(std::move(game_data_root)),
          cache_root_(std::move(cache_root)),
          progress_(PathOf(FLAGS_devuvo_z_avezirod_prepare_pipelines_storage_().get())) {}

    // Returns true on failure and false on success, which lets the helpers below report a problem
    // and end the run in one return statement.
    bool Run();

private:
    // The reason comes last on the progress line because it contains spaces, after the word and
    // the two numbers. Whether this line could be written is not checked, as the run is ending
    // anyway.
    bool Fail(const char* reason) {
        REX_LOG_ERROR("[devuvo_z_avezirod] prepare_pipelines: {}", reason);
        WriteProgress(progress_, "failed", 0, 0, reason);
        return true;
    }
    // A file the preparation must leave behind could not be written: the log names it and says why.
    bool FailToWrite(const char* reason, const std::filesystem::path& file, const std::string& why) {
        REX_LOG_ERROR("[devuvo_z_avezirod] prepare_pipelines: {} {}: {}", reason, file.string(), why);
        WriteProgress(progress_, "failed", 0, 0, reason);
        return true;
    }
    // Only logs: the file that would carry the message is the one that cannot be written.
    bool CannotWriteTheProgressFile(const std::string& why) {
        REX_LOG_ERROR("[devuvo_z_avezirod] prepare_pipelines: cannot write the progress file {}: {}", progress_.string(),
                      why);
        return true;
    }
    void ReadList(std::vector<StoredShader>& shaders, std::vector<StoredTranslation>& translations,
                  std::vector<PipelineKey>& pipelines);
    void AddTranslation(rex::graphics::SpirvShader* shader, std::uint64_t modification);
    void Replay(ShaderCache& shaders, const std::vector<StoredShader>& stored_shaders,
                const std::vector<StoredTranslation>& stored_translations, const std::vector<PipelineKey>& stored_pipelines,
                bool d24s8);
    // One pass over the unfinished work, asking without waiting.
    void Poll(ShaderCache& shaders, PipelineCache& pipelines);
    // Must run once per pipeline job, because each call moves finished_ towards the total that
    // ends the loop in Run. Setting done is what keeps Poll from coming back to the job.
    void Finish(PipelineJob& job, bool failed) {
        job.done = true;
        ++finished_;
        failed_ += failed;
    }
    void CheckPipeline(PipelineJob& job);

    const Profile& profile_;
    std::filesystem::path game_data_root_;
    std::filesystem::path cache_root_;
    std::filesystem::path progress_;
    // Set by ReadList even when there is no list to read, and used again for the stamp.
    std::filesystem::path list_path_;
    std::vector<TranslationJob> translations_;
    // The pairs already in translations_, kept so that shaders shared by many pipelines are queued
    // once.
    std::set<std::pair<rex::graphics::SpirvShader*, std::uint64_t>> requested_;
    std::vector<PipelineJob> jobs_;
    // Translations and pipelines together, to be compared with the sum of both job lists.
    std::uint64_t finished_ = 0;
    // Pipelines only. A failed translation is not counted by itself but shows in the pipelines
    // that need it.
    std::uint32_t failed_ = 0;
    std::uint32_t dropped_ = 0;  // records that failed their check, from the list and the storage
};

// Leaves the three outputs untouched on each early return, so that Run goes on with the stored
// pipelines alone; a missing or foreign list is never a reason to fail.
void Preparation::ReadList(std::vector<StoredShader>& shaders, std::vector<StoredTranslation>& translations,
                           std::vector<PipelineKey>& pipelines) {
    // The title id is padded to eight hex digits: 0x123 gives 00000123.pipelines.list.
    list_path_ = rex::filesystem::GetExecutableFolder() / fmt::format("{:08X}.pipelines.list", profile_.title_id);
    const std::string list_name = list_path_.string();
    PipelineList list;
    std::string error;
    RecordDamage damage;
    if (!ReadPipelineList(list, list_path_, error, &damage)) {
        // Damage is the one error that does not end the function, because the records before the
        // damaged place have been read and are still of use.
        if (error != "damaged") {
            REX_LOG_INFO("[devuvo_z_avezirod] prepare_pipelines: no pipeline list ({}: {}); the stored pipelines only",
                         list_name, error);
            return;
        }
    }
    if (damage.dropped_bytes != 0) {
        // Without record lengths nothing after the damage can be found again; what came before is whole.
        REX_LOG_WARN("[devuvo_z_avezirod] prepare_pipelines: list {} is damaged after {} bytes; the {} bytes after "
                     "that are not used, the records before them are",
                     list_name, damage.kept_bytes, damage.dropped_bytes);
    }
    // The shaders are rebuilt from the files of the game being prepared, so a list made for
    // another title has nothing to offer here.
    if (list.title_id != profile_.title_id) {
        REX_LOG_WARN("[devuvo_z_avezirod] prepare_pipelines: {} is another title's ({:08X}); not used", list_name,
                     list.title_id);
        return;
    }
    GameShaders game_shaders;
    if (!game_shaders.Load(game_data_root_, profile_.shader_files, profile_.shader_file_count)) {
        REX_LOG_WARN("[devuvo_z_avezirod] prepare_pipelines: none of the game's shader files could be read");
        return;
    }
    RebuildStats stats;
    RebuildListShaders(list, game_shaders, shaders, translations, pipelines, stats);
    // Checked before they are merged into the storage, where a damaged record would stay.
    dropped_ += DropDamagedRecords(shaders, translations, pipelines);
    REX_LOG_INFO("[devuvo_z_avezirod] prepare_pipelines: list {}: {} of {} shaders rebuilt from the game's files ({} not "
                 "found, {} with another hash), {} translations, {} pipelines",
                 list_name, stats.rebuilt, list.shaders.size(), stats.not_found, stats.another_hash,
                 stats.translations, stats.pipelines);
}

// The second member of what emplace returns is true only for a new pair. Without this test a
// vertex shader used by ten pipelines would be counted ten times in the total.
void Preparation::AddTranslation(rex::graphics::SpirvShader* shader, std::uint64_t modification) {
    if (requested_.emplace(shader, modification).second) translations_.push_back({shader, modification, false});
}

// Works in a fixed order: the shaders go into the cache first, because translations and pipelines
// name them by hash and are looked up there. Records whose shader is not found are passed over
// without a job, so they count neither in the total nor as failures.
void Preparation::Replay(ShaderCache& shaders, const std::vector<StoredShader>& stored_shaders,
                         const std::vector<StoredTranslation>& stored_translations,
                         const std::vector<PipelineKey>& stored_pipelines, bool d24s8) {
    for (const StoredShader& shader : stored_shaders) {
        shaders.GetStored(shader.type, shader.microcode.data(), static_cast<std::uint32_t>(shader.microcode.size()));
    }
    for (const StoredTranslation& translation : stored_translations) {
        // A translation can outlive its shader's record, for example when that was dropped as
        // damaged; there is then nothing to translate.
        if (rex::graphics::SpirvShader* shader = shaders.Find(translation.type, translation.shader_hash)) {
            AddTranslation(shader, translation.modification);
        }
    }
    for (const PipelineKey& key : stored_pipelines) {
        rex::graphics::SpirvShader* vertex = shaders.Find(0, key.vertex_shader_hash);
        // Hash 0 stands for a pipeline without a pixel shader. The next line tells that case from
        // a hash that is set but not found, which rules the pipeline out, since compiling it
        // without its pixel shader would make a different pipeline.
        rex::graphics::SpirvShader* pixel = key.pixel_shader_hash ? shaders.Find(1, key.pixel_shader_hash) : nullptr;
        if (!vertex || (key.pixel_shader_hash && !pixel)) continue;
        // The translations a pipeline needs are queued even if no translation record names them.
        AddTranslation(vertex, key.vertex_shader_modification);
        if (pixel) AddTranslation(pixel, key.pixel_shader_modification);
        PipelineJob job;
        job.vertex_shader = vertex;
        job.vertex_modification = key.vertex_shader_modification;
        job.pixel_shader = pixel;
        job.pixel_modification = key.pixel_shader_modification;
        // The stored description may come from a device with other depth formats, so it is adapted
        // before it is used.
        job.description = ReplayedDescription(key.description, d24s8);
        jobs_.push_back(job);
    }
}

// Needs a job whose pipeline is set. A pipeline without a state object counts as failed, a
// compiling one is left for a later pass, and any status other than ready ends the job as a
// failure.
void Preparation::CheckPipeline(PipelineJob& job) {
    const gfx::PIPELINE_STATE_STATUS status =
        job.pipeline->state ? job.pipeline->state->GetStatus() : gfx::PIPELINE_STATE_STATUS_FAILED;
    if (status == gfx::PIPELINE_STATE_STATUS_COMPILING) return;
    Finish(job, status != gfx::PIPELINE_STATE_STATUS_READY);
}

// Translations come first, so a pipeline whose last shader has just finished can be started in the
// same pass. Each job ends exactly once, either here or in CheckPipeline, and finished jobs are
// skipped at little cost.
void Preparation::Poll(ShaderCache& shaders, PipelineCache& pipelines) {
    for (TranslationJob& request : translations_) {
        if (request.done) continue;
        bool pending = false;
        // The returned shader is ignored on purpose: this job is over once the request is no
        // longer pending, whether it succeeded or not.
        shaders.RequestTranslation(*request.shader, request.modification, pending);
        if (!pending) {
            request.done = true;
            ++finished_;
        }
    }
    for (PipelineJob& job : jobs_) {
        if (job.done) continue;
        // Already asked for in an earlier pass; only its status is of interest now.
        if (job.pipeline) {
            CheckPipeline(job);
            continue;
        }
        bool vertex_pending = false, pixel_pending = false;
        gfx::Shader* vertex = shaders.RequestTranslation(*job.vertex_shader, job.vertex_modification, vertex_pending);
        gfx::Shader* pixel = nullptr;
        // Asked for before the vertex result is looked at, so that both can be translated at the
        // same time.
        if (job.pixel_shader) pixel = shaders.RequestTranslation(*job.pixel_shader, job.pixel_modification, pixel_pending);
        if (vertex_pending || pixel_pending) continue;
        // Nothing is pending any more, so a null shader here means its translation failed and the
        // pipeline can never be made.
        if (!vertex || (job.pixel_shader && !pixel)) {
            Finish(job, true);
            continue;
        }
        // Filled in only now because these pointers exist only once this run has translated the
        // shaders.
        job.description.vertex_shader = vertex;
        job.description.pixel_shader = pixel;
        job.pipeline = pipelines.Get(job.description, job.vertex_shader, job.pixel_shader, nullptr, false);
        if (!job.pipeline) {
            Finish(job, true);
            continue;
        }
        // Checked in the same pass, as the pipeline may be ready or have failed at once.
        CheckPipeline(job);
    }
}

bool Preparation::Run() {
    // The launcher follows this file: a preparation it could never see finish must not run at all.
    std::string why;
    if (!WriteProgress(progress_, "starting", 0, 0, {}, &why)) return CannotWriteTheProgressFile(why);
    // The checks from here down to the stamp's removal change nothing but the progress file, so a
    // run refused by one of them leaves an earlier stamp and cache in place.
    if (profile_.title_id == 0) return Fail("the profile names no title");
    if (!FLAGS_devuvo_z_avezirod_storage_().get()) return Fail("DevuvoZAvezirod is off: the Xenos path draws");
    if (cache_root_.empty() || !FLAGS_devuvo_z_avezirod_pipeline_storage_storage_().get()) {
        return Fail("no pipeline storage");
    }
    if (!FLAGS_devuvo_z_avezirod_scale_in_constants_storage_().get()) {
        return Fail("devuvo_z_avezirod_scale_in_constants is off");
    }
    // The stamp, the storage and the driver's cache share this base and differ in the suffix, for
    // example 00000123.prepared beside 00000123.pipelines.
    const std::filesystem::path base = cache_root_ / "devuvo_z_avezirod" / fmt::format("{:08X}", profile_.title_id);
    const auto with = [&base](const char* suffix) { return std::filesystem::path(base.string() + suffix); };
    // The launcher reads only the stamp: an earlier run's must not outlive this one should it fail, or
    // the launcher would never prepare again. It is written anew once the driver's cache is on disk.
    const std::filesystem::path stamp_path = with(".prepared");
    // The three accepted errors all mean that no stamp file is there: no such name, a parent that
    // is not a directory, or a directory of that name. With any other error an old stamp may still
    // stand, so the run stops before it changes more.
    if (::unlink(stamp_path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR && errno != EISDIR) {
        return FailToWrite("cannot remove the preparation stamp", stamp_path, std::strerror(errno));
    }
    // The times logged at the end count from here, so they include reading the list and creating
    // the device.
    const Clock::time_point start = Clock::now();
    std::vector<StoredShader> list_shaders;
    std::vector<StoredTranslation> list_translations;
    std::vector<PipelineKey> list_pipelines;
    ReadList(list_shaders, list_translations, list_pipelines);

    const std::filesystem::path storage_path = with(".pipelines");
    std::error_code made;
    std::filesystem::create_directories(base.parent_path(), made);  // a failure shows when the storage opens
    {
        // Open creates, checks or repairs the file; what it reads is read again below, merged.
        std::vector<StoredShader> scratch_shaders;
        std::vector<StoredTranslation> scratch_translations;
        std::vector<PipelineKey> scratch_pipelines;
        PipelineStorage storage;
        const std::optional<CheckedOpen> checked =
            OpenCheckedStorage(storage, storage_path, scratch_shaders, scratch_translations, scratch_pipelines);
        if (!checked) {
            // A storage that exists but cannot be read is left as it is.
            return Fail(storage.read_failed() ? "cannot read the pipeline storage" : "cannot write the pipeline storage");
        }
        // Adds to what ReadList has counted; the check of the merged records adds a third share.
        dropped_ += checked->dropped;
        for (const StoredShader& s : list_shaders) {
            storage.AddShader(s.type, s.hash, s.microcode.data(), static_cast<std::uint32_t>(s.microcode.size()));
        }
        for (const StoredTranslation& t : list_translations) storage.AddTranslation(t.type, t.shader_hash, t.modification);
        for (const PipelineKey& key : list_pipelines) storage.AddPipeline(key);
        // The records must be in the file before it is read again below. The scope then ends the
        // storage object, so that reading does not compete with an open writer.
        storage.Flush();
    }
    // Read from the file and not taken from the scratch vectors, because those were filled before
    // the list's records were added.
    std::vector<StoredShader> stored_shaders;
    std::vector<StoredTranslation> stored_translations;
    std::vector<PipelineKey> stored_pipelines;
    if (!ReadPipelineStorage(storage_path, stored_shaders, stored_translations, stored_pipelines)) {
        return Fail("cannot read the pipeline storage");
    }
    // Nothing damaged reaches the compile pool.
    dropped_ += DropDamagedRecords(stored_shaders, stored_translations, stored_pipelines);

    unsigned hardware_threads;
    ShaderCache::TranslatorFactory translators;
    {
        // Copies the overrides and lets go of the lock before the work starts. WriteProgress takes
        // the same mutex, so holding it through the run would block at the next progress line.
        std::lock_guard lock(g_testing_mutex);
        hardware_threads = g_hardware_threads.value_or(std::thread::hardware_concurrency());
        translators = g_translator_factory;
    }
    const ToolThreads threads = SplitThreads(hardware_threads);
    // Declared before the caches that are initialised with its render device, so that it is
    // destroyed after them.
    Device device;
    // A search allowed to match only at position 0 is a prefix test: any value that begins with
    // "fsr" counts.
    const bool fsr = FLAGS_devuvo_z_avezirod_antialiasing_storage_().get().rfind("fsr", 0) == 0;
    if (!device.Create(nullptr, fsr, threads.pool)) return Fail("no Vulkan device");
    ShaderCache shaders;
    if (translators) shaders.set_translator_factory(std::move(translators));
    if (!shaders.Initialize(*device.render_device, {1.0f, 1.0f}, true, static_cast<int>(threads.workers))) {
        return Fail("no shader translator");
    }
    PipelineCache pipelines;
    pipelines.Initialize(*device.render_device, PipelineCache::SharedBuffers{}, device.pipeline_libraries);
    const std::filesystem::path cache_path = with(".vkcache");
    std::error_code error;
    // Only the size is read, for the log. If there is no file, the error code is set and the line
    // is left out.
    const std::uintmax_t old_size = std::filesystem::file_size(cache_path, error);
    if (!error) {
        REX_LOG_INFO("[devuvo_z_avezirod] prepare_pipelines: the pipeline cache of {} KB made again", old_size / 1024);
    }
    // Made again from nothing: the old file's content is never loaded.
    const gfx::Ref<gfx::PipelineStateCache> state_cache =
        device.render_device->CreatePipelineStateCache({"DevuvoZAvezirod pipeline cache", true, true, nullptr, 0});
    // Has to be set before Poll asks for the first pipeline, because the cache saved at the end is
    // meant to hold what is compiled from there on.
    pipelines.state_cache = state_cache.get();

    Replay(shaders, stored_shaders, stored_translations, stored_pipelines, SupportsD24S8(*device.render_device));
    // Fixed once Replay has queued everything; Poll adds no jobs. With 3 translations and 2
    // pipelines it is 5. With nothing queued it is 0, the loop is skipped and the run goes on to
    // save the cache.
    const std::uint64_t total = translations_.size() + jobs_.size();
    // The results of the progress lines between the first and the last are not checked: one lost
    // step does no harm, while the launcher depends on the start and the end.
    WriteProgress(progress_, "compiling", 0, total);
    Clock::time_point last_line = Clock::now();
    while (finished_ < total) {
        Poll(shaders, pipelines);
        // Limits the writing to about ten times a second, since each line replaces the whole file.
        if (Clock::now() - last_line > std::chrono::milliseconds(100)) {
            WriteProgress(progress_, "compiling", finished_, total);
            last_line = Clock::now();
        }
        // Gives the processor to the compile threads between passes, and skips the pause once the
        // last job is done.
        if (finished_ < total) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double compiled_ms = MillisecondsSince(start);
    // Finished jobs do not mean an idle pool: with linked parts, whole pipelines can still be
    // compiling after their linked forms are ready. They have to end before the cache data is
    // taken below.
    if (gfx::ThreadPool* pool = device.render_device->GetShaderCompilationThreadPool()) pool->WaitForAllTasks();
    const double whole_ms = MillisecondsSince(start);
    const PipelineLibraryCounters library = device.PipelineLibraryCounts();
    device.context->Flush();
    device.context->WaitForIdle();

    WriteProgress(progress_, "saving", finished_, total);
    // What was compiled here is only kept in the cache: a preparation that cannot store it prepared
    // nothing for the game. The stamp of an earlier run was removed before the compile, and this run's
    // is written only after the cache.
    const std::vector<std::uint8_t> data = state_cache ? state_cache->GetData() : std::vector<std::uint8_t>();
    // A view of the bytes without a copy. Its length is given explicitly because cache data may
    // contain zero bytes; data must stay alive and unchanged while it is in use.
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
    // Also catches a state cache that could not be created, which gives an empty vector above.
    if (data.empty()) return FailToWrite("cannot write the pipeline cache", cache_path, "the driver gave no bytes");
    if (!platform::ReplaceFile(cache_path, bytes, &why)) {
        return FailToWrite("cannot write the pipeline cache", cache_path, why);
    }
    const std::uint64_t saved_kb = data.size() / 1024;
    const std::filesystem::path executable =
        rex::filesystem::GetExecutableFolder() / rex::filesystem::GetExecutablePath().filename();
    if (!platform::ReplaceFile(stamp_path, PreparationStamp(executable, list_path_, device.GpuIdentity()), &why)) {
        // Without it the launcher cannot tell that this preparation is current.
        return FailToWrite("cannot write the preparation stamp", stamp_path, why);
    }
    // The launcher would never see the preparation finish.
    if (!WriteProgress(progress_, "done", finished_, total, {}, &why)) return CannotWriteTheProgressFile(why);
    // Reached even if some pipelines failed: their number is logged, but the preparation still
    // counts as done.
    REX_LOG_INFO("[devuvo_z_avezirod] prepare_pipelines: {} translations and {} pipelines made in {:.0f} ms ({} failed) "
                 "with {} threads; pipeline cache {} KB; {} pipelines with the resource signature, {} with their own "
                 "layout (D131){}",
                 translations_.size(), jobs_.size(), compiled_ms, failed_, threads.total, saved_kb,
                 pipelines.pipelines_with_signature, pipelines.pipelines_with_own_layout,
                 dropped_ == 0 ? std::string() : fmt::format("; {} damaged records dropped", dropped_));
    if (device.pipeline_libraries) {
        REX_LOG_INFO("[devuvo_z_avezirod] prepare_pipelines: linked from parts (D132): {} parts made, {} reused, {} "
                     "pipelines linked, {} made whole for want of parts; every whole pipeline compiled after {:.0f} ms",
                     library.parts_made, library.parts_reused, library.linked, library.made_whole, whole_ms);
    }
    // The jobs hold pointers obtained from the caches local to this function. Clearing them here
    // means the members keep none of these after the caches are gone.
    jobs_.clear();
    translations_.clear();
    return false;
}

}  // namespace

// Goes one way only: a device without D24S8 gets the 32-bit float depth format with stencil
// instead, while a stored D32 format stays as it is even where D24S8 is supported.
GamePipelineDescription ReplayedDescription(GamePipelineDescription description, bool d24s8) {
    if (!d24s8 && description.depth_format == gfx::TEX_FORMAT_D24_UNORM_S8_UINT) {
        description.depth_format = gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
    }
    return description;
}

bool ToolRequested() {
    return !FLAGS_devuvo_z_avezirod_prepare_pipelines_storage_().empty() ||
           !FLAGS_devuvo_z_avezirod_make_pipeline_list_storage_().empty();
}

// Shares the threads between the compile pool and the shader translators. 8 hardware threads give
// 2 workers and a pool of 6, 24 give 4 and 20, and 32 give 4 and 28. Workers stay between 2 and 4
// and the pool never falls below 2.
ToolThreads SplitThreads(unsigned hardware_threads) {
    // The standard library may report 0 when it cannot tell the count.
    const std::uint32_t h = std::max(hardware_threads, 1u);
    ToolThreads threads;
    // Below five hardware threads the total is still 4, which leaves two threads for each side.
    threads.total = h >= 5 ? h : 4;
    // From 12 to 29 a sixth is taken, rounded down: 12 gives 2, 18 gives 3 and 29 gives 4. From 30
    // on the number is held at 4.
    threads.workers = h < 12 ? 2 : h < 30 ? threads.total / 6 : 4;
    threads.pool = threads.total - threads.workers;
    return threads;
}

// Writes one line of a word, two counts and an optional text, such as "compiling 12 40". An empty
// path means nobody follows the progress: it counts as success, and the recorder is not called
// either.
bool WriteProgress(const std::filesystem::path& path, std::string_view word, std::uint64_t done, std::uint64_t total,
                   std::string_view text, std::string* reason) {
    if (path.empty()) return true;
    std::string line = fmt::format("{} {} {}", word, done, total);
    if (!text.empty()) line += fmt::format(" {}", text);
    line += '\n';
    {
        std::lock_guard lock(g_testing_mutex);
        // Comes before the file is written, so a test sees the line even if the write fails.
        if (g_progress_recorder) g_progress_recorder(line);
    }
    return platform::ReplaceFile(path, line, reason);
}

// Size and write time stand in for the content, which is never read: 2048 bytes written at 77 give
// "2048 77". An empty string means the file could not be identified.
std::string FileStamp(const std::filesystem::path& path) {
    const std::optional<platform::SizeAndWriteTime> identity = platform::FileIdentity(path);
    return identity ? fmt::format("{} {}", identity->size, identity->write_time) : std::string();
}

// Lists what the compiled cache depends on: the executable, the runtime libraries beside it, the
// pipeline list and the driver. A file that cannot be identified gets no line, so a list that
// appears or disappears changes the stamp just as an altered one does.
std::string PreparationStamp(const std::filesystem::path& executable, const std::filesystem::path& list,
                             const std::string& gpu_identity) {
    std::string stamp = "devuvo_z_avezirod prepared 1\n";
    const auto add = [&stamp](const std::filesystem::path& path) {
        const std::string size_and_time = FileStamp(path);
        if (!size_and_time.empty()) stamp += fmt::format("file {} {}\n", size_and_time, path.filename().string());
    };
    add(executable);
    std::error_code error;
    // With the error code passed in, a folder that cannot be opened gives an empty range instead
    // of an exception; the stamp then lacks the library lines.
    for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path(), error)) {
        if (IsRuntimeLibrary(entry.path().filename().string())) add(entry.path());
    }
    add(list);
    stamp += fmt::format("driver {}\n", gpu_identity);
    return stamp;
}

bool Prepare(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root) {
    return Preparation(profile, game_data_root, cache_root).Run();
}

// Returns a process exit code, 0 for success. This is the entry for both modes: without an output
// path it prepares, and turns that function's true for failure into 1.
int MakeList(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root) {
    const std::string output = FLAGS_devuvo_z_avezirod_make_pipeline_list_storage_().get();
    if (output.empty()) return Prepare(profile, game_data_root, cache_root) ? 1 : 0;
    const std::vector<std::filesystem::path> inputs =
        SplitInputs(FLAGS_devuvo_z_avezirod_pipeline_list_inputs_storage_().get());
    // Checked before the game's files are loaded. Without a title id or shader files in the
    // profile, the list could be neither named for a title nor matched to the game's shaders.
    if (inputs.empty() || profile.title_id == 0 || profile.shader_file_count == 0) {
        REX_LOG_ERROR("[devuvo_z_avezirod] make_pipeline_list: no inputs, or the profile names no title or shader files");
        return 1;
    }
    GameShaders game_shaders;
    if (!game_shaders.Load(game_data_root, profile.shader_files, profile.shader_file_count)) {
        REX_LOG_ERROR("[devuvo_z_avezirod] make_pipeline_list: none of the game's shader files could be read");
        return 1;
    }
    PipelineList list;
    PipelineListStats stats;
    if (!MakePipelineList(game_shaders, profile.title_id, inputs, list, stats)) return 1;
    std::string why;
    if (!WritePipelineList(list, PathOf(output), &why)) {
        REX_LOG_ERROR("[devuvo_z_avezirod] make_pipeline_list: cannot write {}: {}", output, why);
        return 1;
    }
    REX_LOG_INFO("[devuvo_z_avezirod] make_pipeline_list: {} from {} storages: {} of {} shaders ({} pixel, {} vertex; {} "
                 "not in the game's files, {} of them vertex shaders patched beyond their vertex layout), {} "
                 "translations and {} pipelines ({} and {} left out with their shaders)",
                 output, stats.storages_read, list.shaders.size(), stats.shaders, stats.pixel_shaders_found,
                 stats.vertex_shaders_found, stats.shaders_left_out, stats.patched_beyond_layout, stats.translations,
                 stats.pipelines, stats.translations_left_out, stats.pipelines_left_out);
    return 0;
}

namespace tools_testing {

// Takes effect at the next preparation, because Run reads the value once; nullopt brings back the
// machine's own count.
void SetHardwareThreads(std::optional<unsigned> threads) {
    std::lock_guard lock(g_testing_mutex);
    g_hardware_threads = threads;
}

void SetProgressRecorder(std::function<void(const std::string& line)> recorder) {
    std::lock_guard lock(g_testing_mutex);
    g_progress_recorder = std::move(recorder);
}

// Run copies the factory instead of moving it out, so one call serves each later preparation until
// another factory, or an empty one, is set.
void SetTranslatorFactory(ShaderCache::TranslatorFactory factory) {
    std::lock_guard lock(g_testing_mutex);
    g_translator_factory = std::move(factory);
}

}  // namespace tools_testing
}  // namespace devuvo_z_avezirod
