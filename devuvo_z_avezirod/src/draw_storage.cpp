// What the draw path keeps between runs: the pipeline storage, replayed at the start, drained a few
// pipelines per frame and written at every frame end and at the run's end, and the driver's pipeline
// cache, read at the start, saved on a thread of its own once the game stops making pipelines and saved
// again at the run's end when it changed.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "device.h"
#include "draw.h"
#include "pipelines.h"
#include "shaders.h"
#include "storage.h"
#include "stored_record_check.h"
#include "platform/replace_file.h"
#include "platform/thread_start.h"
#include "runtime/logging.h"

namespace devuvo_z_avezirod {
namespace {

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double MillisecondsSince(std::int64_t start) { return static_cast<double>(SteadyNanoseconds() - start) / 1e6; }

std::uint64_t BytesHash(const std::vector<std::uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

std::string_view AsText(const std::vector<std::uint8_t>& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::filesystem::path WithSuffix(const std::filesystem::path& base, std::string_view suffix) {
    std::filesystem::path path = base;
    path += suffix;
    return path;
}

}  // namespace

void DrawPath::OpenStorage(const std::filesystem::path& storage_base) {
    pipeline_cache_path_ = WithSuffix(storage_base, ".vkcache");
    // A cache that cannot be read (missing, not a file, too large) starts empty.
    const std::string cache_bytes =
        ReadRecordFile(pipeline_cache_path_, kPipelineCacheFileLimit).value_or(std::string());
    gfx::PipelineStateCacheCreateInfo cache_info;
    cache_info.Name = "DevuvoZAvezirod pipeline cache";
    cache_info.Load = true;
    cache_info.Store = true;
    cache_info.pCacheData = cache_bytes.empty() ? nullptr : cache_bytes.data();
    cache_info.CacheDataSize = cache_bytes.size();
    pipeline_state_cache_ = device_->render_device->CreatePipelineStateCache(cache_info);
    if (pipeline_state_cache_) {
        pipeline_cache_->state_cache = pipeline_state_cache_.get();
        if (pipeline_state_cache_->took_initial_data()) {
            // What the driver gives back for what it took: the run's end saves only when that changed.
            kept_cache_hash_ = BytesHash(pipeline_state_cache_->GetData());
        } else if (!cache_bytes.empty()) {
            // Bytes the driver refused would be refused at every start: the run's first save replaces
            // them, even when every pipeline of the run comes from the storage.
            new_pipelines_ = 1;
        }
    } else {
        pipeline_cache_path_.clear();  // no cache: nothing to save this run
    }

    const std::filesystem::path storage_path = WithSuffix(storage_base, ".pipelines");
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> keys;
    storage_ = std::make_unique<PipelineStorage>();
    // Damaged records are dropped from the file too, so the next run reads it clean.
    const std::optional<CheckedOpen> checked = OpenCheckedStorage(*storage_, storage_path, shaders, translations, keys);
    if (!checked) {
        storage_.reset();
        return;
    }
    const std::uint32_t dropped = checked->dropped;
    const std::uint64_t read_shaders = checked->read.shaders, read_translations = checked->read.translations,
                        read_keys = checked->read.pipelines;

    for (const StoredShader& shader : shaders) {
        shader_cache_->GetStored(shader.type, shader.microcode.data(), static_cast<std::uint32_t>(shader.microcode.size()));
    }
    bool pending = false;
    for (const StoredTranslation& translation : translations) {
        if (rex::graphics::SpirvShader* shader = shader_cache_->Find(translation.type, translation.shader_hash)) {
            shader_cache_->RequestTranslation(*shader, translation.modification, pending);
        }
    }
    const bool d24s8 = SupportsD24S8(*device_->render_device);
    for (const PipelineKey& key : keys) {
        rex::graphics::SpirvShader* vertex = shader_cache_->Find(0, key.vertex_shader_hash);
        rex::graphics::SpirvShader* pixel =
            key.pixel_shader_hash != 0 ? shader_cache_->Find(1, key.pixel_shader_hash) : nullptr;
        if (!vertex || (key.pixel_shader_hash != 0 && !pixel)) continue;
        StoredPipeline stored{vertex, key.vertex_shader_modification, pixel, key.pixel_shader_modification,
                              key.description};
        // Without D24S8 the render targets hold depth and stencil as D32S8.
        if (!d24s8 && stored.description.depth_format == gfx::TEX_FORMAT_D24_UNORM_S8_UINT) {
            stored.description.depth_format = gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
        }
        shader_cache_->RequestTranslation(*vertex, stored.vertex_modification, pending);
        if (pixel) shader_cache_->RequestTranslation(*pixel, stored.pixel_modification, pending);
        pending_stored_.push_back(stored);
    }

    shader_cache_->set_storage(storage_.get());
    stored_pipeline_count_ = static_cast<std::uint32_t>(pending_stored_.size());
    storage_opened_at_ = SteadyNanoseconds();
    REX_LOG_INFO(
        "[devuvo_z_avezirod] pipeline storage {}: {} shaders, {} translations and {} pipelines from earlier runs; "
        "pipeline cache {} KB{}",
        storage_path.string(), read_shaders, read_translations, read_keys, cache_bytes.size() / 1024,
        dropped == 0 ? std::string() : fmt::format("; {} damaged records dropped", dropped));
}

void DrawPath::PrepareStored() {
    if (pending_stored_.empty()) return;
    std::size_t index = 0;
    std::uint32_t created = 0;
    while (index < pending_stored_.size() && created < kStoredPerFrame) {
        StoredPipeline& stored = pending_stored_[index];
        bool vertex_pending = false;
        bool pixel_pending = false;
        gfx::Shader* vertex = shader_cache_->RequestTranslation(*stored.vertex_shader, stored.vertex_modification,
                                                                vertex_pending);
        gfx::Shader* pixel = stored.pixel_shader ? shader_cache_->RequestTranslation(
                                                       *stored.pixel_shader, stored.pixel_modification, pixel_pending)
                                                 : nullptr;
        if (vertex_pending || pixel_pending) {
            ++index;
            continue;
        }
        // A failed translation drops the entry without a pipeline.
        if (vertex && (pixel || !stored.pixel_shader)) {
            stored.description.vertex_shader = vertex;
            stored.description.pixel_shader = pixel;
            pipeline_cache_->Get(stored.description, stored.vertex_shader, stored.pixel_shader, nullptr, false);
            ++created;
        }
        // The last entry moves in and is examined next.
        stored = std::move(pending_stored_.back());
        pending_stored_.pop_back();
    }
    if (pending_stored_.empty()) {
        REX_LOG_INFO(
            "[devuvo_z_avezirod] pipeline storage: the {} stored pipelines created in {:.0f} ms after the first draw "
            "(their compilation continues on the graphics layer's threads); {} pipelines with the resource "
            "signature, {} with their own layout (D131)",
            stored_pipeline_count_, MillisecondsSince(storage_opened_at_), pipeline_cache_->pipelines_with_signature,
            pipeline_cache_->pipelines_with_own_layout);
    }
}

void DrawPath::EndFrameStorage() {
    PrepareStored();
    if (storage_) storage_->Flush();
    ApplySavingPolicy();
}

void DrawPath::KeepForTheNextRun() {
    if (storage_) {
        storage_->Flush();
        const StorageRecordCounts& added = storage_->appended();
        REX_LOG_INFO("[devuvo_z_avezirod] pipeline storage {}: {} shaders, {} translations and {} pipelines added in "
                     "this run",
                     storage_->path().string(), added.shaders, added.translations, added.pipelines);
    }
    JoinSaver();
    if (!pipeline_state_cache_ || pipeline_cache_path_.empty()) return;
    const std::int64_t start = SteadyNanoseconds();
    const std::vector<std::uint8_t> blob = pipeline_state_cache_->GetData();
    if (blob.empty()) return;  // the driver keeps nothing: an earlier file stays as it is
    const std::uint64_t hash = BytesHash(blob);
    if (kept_cache_hash_ == hash) {
        REX_LOG_INFO("[devuvo_z_avezirod] pipeline cache {}: unchanged in this run, not saved again",
                     pipeline_cache_path_.string());
        return;
    }
    std::string why;
    if (!platform::ReplaceFile(pipeline_cache_path_, AsText(blob), &why)) {
        // Only a file there is read by the next run; a folder or a FIFO in its place gives it none.
        std::error_code error;
        const bool kept = std::filesystem::is_regular_file(pipeline_cache_path_, error);
        REX_LOG_WARN("[devuvo_z_avezirod] pipeline cache: cannot write {} ({}); the next run starts {}",
                     pipeline_cache_path_.string(), why, kept ? "with the one before" : "without one");
        return;
    }
    kept_cache_hash_ = hash;
    REX_LOG_INFO("[devuvo_z_avezirod] pipeline cache saved at the run's end: {} KB in {:.0f} ms",
                 blob.size() / 1024, MillisecondsSince(start));
}

void DrawPath::ApplySavingPolicy() {
    if (save_failed_.exchange(false)) {
        new_pipelines_ = std::max<std::uint32_t>(new_pipelines_, 1);
        quiet_frames_ = 0;
        frames_since_save_ = 0x80000000u;  // a retry is not held back by the last attempt
    } else {
        ++frames_since_save_;
    }
    if (new_pipelines_ == 0) return;
    ++quiet_frames_;
    if (quiet_frames_ >= kQuietFramesBeforeSave && frames_since_save_ >= kFramesBetweenSaves &&
        pending_stored_.empty()) {
        SavePipelineCache();
        frames_since_save_ = 0;
    }
}

void DrawPath::SavePipelineCache() {
    if (!pipeline_state_cache_ || pipeline_cache_path_.empty() || saving_.load()) return;
    if (saver_.joinable()) saver_.join();
    saving_.store(true);
    std::string why;
    std::optional<std::thread> saver =
        platform::StartThread(why, &DrawPath::SaveOnThread, this, pipeline_state_cache_, pipeline_cache_path_, new_pipelines_);
    if (!saver) {
        // Tried again later, as after a save that failed; the run's end saves on its own thread anyway.
        REX_LOG_WARN("[devuvo_z_avezirod] pipeline cache: the thread that saves it cannot start ({})", why);
        saving_.store(false);
        save_failed_.store(true);
        return;
    }
    saver_ = std::move(*saver);
    new_pipelines_ = 0;
}

void DrawPath::SaveOnThread(gfx::Ref<gfx::PipelineStateCache> cache, std::filesystem::path path,
                            std::uint32_t new_pipelines) {
    const std::int64_t start = SteadyNanoseconds();
    {
        const std::vector<std::uint8_t> blob = cache->GetData();
        if (save_hook_) save_hook_();
        // Through "<name>.tmp", flushed before the rename: a crash never leaves a cut cache behind.
        if (blob.empty() || !platform::ReplaceFile(path, AsText(blob))) {
            save_failed_.store(true);
        } else {
            kept_cache_hash_ = BytesHash(blob);
            REX_LOG_INFO("[devuvo_z_avezirod] pipeline cache saved: {} KB, {} new pipelines, in {:.0f} ms on its own "
                         "thread",
                         blob.size() / 1024, new_pipelines, MillisecondsSince(start));
        }
    }
    cache = nullptr;
    saving_.store(false);
}

}  // namespace devuvo_z_avezirod
