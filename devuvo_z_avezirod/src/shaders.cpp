/*
 * Turns guest shader microcode into host shaders without holding up the caller. Get analyses a
 * shader on the calling thread and keeps it by type and hash; the request methods create an entry,
 * queue it once and then answer from its state, so the caller asks again while it is pending.
 * Workers take requests in order, translate to SPIR-V, create the host shader and store the result
 * in the entry. The maps have no lock, so lookups and requests belong on one thread; the mutexes
 * cover only the queue and the statistics. Initialize must run before the first request.
 */
#include "shaders.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <xxhash.h>

#include "platform/thread_start.h"
#include "runtime/cvar_define.h"
#include "runtime/logging.h"
#include "shader_key.h"
#include "spirv_motion.h"
#include "spirv_passes.h"
#include "storage.h"

REX_DECLARE_bool(devuvo_z_avezirod_resource_signature);

namespace devuvo_z_avezirod {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
           1'000'000.0;
}

const char* TypeName(std::uint32_t type) { return type == 0 ? "vertex" : "pixel"; }

// Copies byte by byte, so the source needs no 4-byte alignment. Bytes left over after the last
// full word are dropped: 10 bytes give 2 words.
std::vector<std::uint32_t> WordsOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint32_t> words(bytes.size() / 4);
    std::copy_n(bytes.data(), words.size() * 4, reinterpret_cast<std::uint8_t*>(words.data()));
    return words;
}

// The vertex stage's places and the pixel stage's: the shared resource signature's shape.
constexpr std::uint32_t kVertexSet = 2, kPixelSet = 3;
constexpr std::uint32_t kVertexTextures = 8, kVertexSamplers = 8, kPixelTextures = 32, kPixelSamplers = 16;

// What a request for an existing entry answers: its host shader once compiled.
gfx::Shader* Answer(const HostShaderEntry& entry, bool& pending) {
    // The state is read once so that both answers agree: with two reads, a worker finishing in
    // between could yield a null shader that is also reported as not pending. The shader pointer
    // is touched only after kCompiled is seen, as FinishEntry sets it before storing that state. A
    // failed entry answers null with pending false.
    const HostShaderEntry::State state = entry.Load();
    pending = state == HostShaderEntry::kPending;
    return state == HostShaderEntry::kCompiled ? entry.shader.get() : nullptr;
}

}  // namespace

// Maps a packed Vulkan version to the SPIR-V version word the translator should write. The major
// number sits from bit 22 and the minor from bit 12, so 0x403000 is 1.3 and gives 0x10500, SPIR-V
// 1.5. Vulkan 1.1 gives 1.3, and 1.0 gives 1.0. Versions above 1.2 stay at 1.5, which they accept
// as well.
std::uint32_t SpirvVersionForApi(std::uint32_t api_version) {
    const std::uint32_t major = api_version >> 22 & 0x7F;
    const std::uint32_t minor = api_version >> 12 & 0x3FF;
    if (major > 1 || (major == 1 && minor >= 2)) return 0x10500;
    if (major == 1 && minor == 1) return 0x10300;
    return 0x10000;
}

// hardware_concurrency may return 0 when the count is unknown; that also gives one worker, so the
// result is never 0.
int AutomaticWorkerCount(unsigned hardware_threads) { return hardware_threads < 4 ? 1 : 2; }

// The hash is written in decimal, while the log lines print it in hexadecimal: a hash of 255 is
// "VS 255 mod 3" here and 00000000000000FF there.
std::string HostShaderName(const char* prefix, std::uint64_t hash, std::uint64_t modification) {
    return std::string(prefix) + std::to_string(hash) + " mod " + std::to_string(modification);
}

std::size_t ShaderCache::ShaderIdHash::operator()(const ShaderId& id) const {
    return static_cast<std::size_t>(ShaderHashKey(static_cast<std::uint8_t>(id.type), id.hash));
}

ShaderCache::ShaderCache() = default;

ShaderCache::~ShaderCache() {
    // The workers have to end first, since a running request holds raw pointers to a translation
    // and its entry. The entry maps then go before shaders_, because their keys are the addresses
    // of the shaders' translations.
    StopWorkers();
    // Requests still queued are dropped; their entries stay pending and go with the maps.
    queue_.clear();
    motion_entries_.clear();
    translation_entries_.clear();
    shaders_.clear();
    translator_.reset();
}

// A worker may check its condition just before the flag is set and miss the notification; its wait
// ends after 50 ms anyway and it sees the flag then. The join also waits for a translation in
// progress. A second call finds no workers and does nothing harmful.
void ShaderCache::StopWorkers() {
    stop_.store(true, std::memory_order_release);
    queue_signal_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

// Called once for the renderer's translator and once on each worker, so no translator is shared
// between threads. It reads members that must be set before the workers start, and a factory must
// allow calls from several threads at once. Fixed scales below 1 are raised to 1.
std::unique_ptr<rex::graphics::ShaderTranslator> ShaderCache::MakeTranslator() const {
    Parameters parameters;
    if (scale_in_constants_) {
        parameters.scale_in_constants = 1;
    } else {
        parameters.fixed_scale_x = std::max(render_scale_.first, 1.0f);
        parameters.fixed_scale_y = std::max(render_scale_.second, 1.0f);
    }
    if (factory_) return factory_(features_, parameters);
    return std::make_unique<rex::graphics::SpirvShaderTranslator>(features_, parameters);
}

bool ShaderCache::Initialize(gfx::RenderDevice& device, std::pair<float, float> render_scale, bool scale_in_constants,
                             int worker_count) {
    device_ = &device;
    render_scale_ = render_scale;
    scale_in_constants_ = scale_in_constants;

    features_ = HostFeatures(false);
    features_.version_word = SpirvVersionForApi(api_version_override_.value_or(device.GetDeviceInfo().APIVersion));
    // The device's own limit: the translator splits guest memory into as many bindings as it needs.
    const std::uint64_t range = device.GetAdapterInfo().MaxStorageBufferRange;
    // The device reports a 64-bit range but the field has 32 bits: 4 GiB would wrap to 0 in a
    // plain cast, so it is capped at 0xFFFFFFFF first.
    features_.storage_buffer_range_limit =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(range, std::numeric_limits<std::uint32_t>::max()));
    features_.host_full_indices = 1;
    features_.host_texture_swizzle = 0;

    translator_ = MakeTranslator();

    const int count = worker_count > 0 ? worker_count : AutomaticWorkerCount(std::thread::hardware_concurrency());
    // Cleared before the threads start, as a worker that finds the flag set leaves its loop at
    // once.
    stop_.store(false, std::memory_order_release);
    std::string why;
    for (int i = 0; i < count; ++i) {
        std::optional<std::thread> worker = platform::StartThread(why, [this] { Worker(); });
        // After the first failure no further starts are tried; the workers already running carry
        // the queue, and with none the requests run on the caller's thread.
        if (!worker) break;
        workers_.push_back(std::move(*worker));
    }
    translate_at_once_ = workers_.empty();
    if (translate_at_once_) {
        REX_LOG_WARN("[devuvo_z_avezirod] the shader translation workers cannot start ({}): shaders are translated on "
                     "the renderer's thread, each draw waiting for its own",
                     why);
    } else if (static_cast<int>(workers_.size()) < count) {
        REX_LOG_WARN("[devuvo_z_avezirod] {} of {} shader translation workers started; the others cannot start ({})",
                     workers_.size(), count, why);
    }
    return true;
}

rex::graphics::SpirvShader* ShaderCache::Get(std::uint32_t type, const std::uint32_t* microcode,
                                             std::uint32_t dword_count, std::uint64_t hash, bool* failed) {
    if (failed) *failed = false;
    const ShaderId id{hash, type};
    // A shader whose analysis failed is kept as null, so it is found here on later calls and
    // returns null with *failed false. The failure is thus reported and logged once, and the
    // analysis is not repeated.
    if (auto found = shaders_.find(id); found != shaders_.end()) return found->second.get();

    const Clock::time_point start = Clock::now();
    auto shader = std::make_unique<rex::graphics::SpirvShader>(static_cast<rex::graphics::ShaderType>(type), hash,
                                                               microcode, dword_count, true);
    std::string error;
    try {
        shader->AnalyzeUcode(analysis_text_);
        if (!shader->is_ucode_analyzed()) error = shader->analysis_error();
    } catch (const std::exception& exception) {
        error = exception.what();
    }
    if (!shader->is_ucode_analyzed() && error.empty()) error = "not analysed";
    if (!error.empty()) {
        REX_LOG_ERROR("[devuvo_z_avezirod] {} shader {:016X} ({} dwords): analysis failed: {}", TypeName(type), hash,
                      dword_count, error);
        // The text buffer is shared by all analyses, so what a failed one left in it is thrown
        // away.
        analysis_text_.Reset();
        shader.reset();
        if (failed) *failed = true;
    }
    const double elapsed = MillisecondsSince(start);
    {
        std::lock_guard lock(stats_mutex_);
        ++stats_.analyses;
        stats_.analysis_total_ms += elapsed;
        stats_.analysis_longest_ms = std::max(stats_.analysis_longest_ms, elapsed);
    }
    if (shader && storage_) storage_->AddShader(static_cast<std::uint8_t>(type), hash, microcode, dword_count);
    // Taken before the move empties the pointer. It stays valid when the map grows, because the
    // map owns the shader through a unique_ptr.
    rex::graphics::SpirvShader* result = shader.get();
    shaders_.emplace(id, std::move(shader));
    return result;
}

rex::graphics::SpirvShader* ShaderCache::GetStored(std::uint32_t type, const std::uint32_t* microcode,
                                                   std::uint32_t dword_count, bool* failed) {
    // The hash is computed anew from the words, 4 bytes each, so 3 dwords hash 12 bytes. It must
    // equal the hash passed to Get for the same microcode, or the shader is held twice.
    const std::uint64_t hash = XXH3_64bits(microcode, std::size_t{dword_count} * 4);
    return Get(type, microcode, dword_count, hash, failed);
}

// Null means either that the shader was not seen yet or that its analysis failed.
rex::graphics::SpirvShader* ShaderCache::Find(std::uint32_t type, std::uint64_t hash) const {
    const auto found = shaders_.find(ShaderId{hash, type});
    return found == shaders_.end() ? nullptr : found->second.get();
}

void ShaderCache::Enqueue(TranslationRequest request) {
    // No worker could start: the request is carried out at once, so that the draw still has its shader.
    if (translate_at_once_) {
        Carry(*translator_, request);
        return;
    }
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(request);
    }
    queue_signal_.notify_one();
}

gfx::Shader* ShaderCache::RequestTranslation(rex::graphics::SpirvShader& shader, std::uint64_t modification,
                                             bool& pending) {
    rex::graphics::Shader::Translation& translation = shader.FindOrAddTranslation(modification);
    // The address of the translation is the key, so a shader and modification pair is queued, and
    // recorded in the storage, only on its first request. The entry lives on the heap, which keeps
    // the worker's raw pointer valid while the map grows.
    const auto [found, added] = translation_entries_.try_emplace(&translation);
    if (!added) return Answer(*found->second, pending);
    found->second = std::make_unique<HostShaderEntry>();
    HostShaderEntry* entry = found->second.get();
    if (storage_) {
        storage_->AddTranslation(static_cast<std::uint8_t>(shader.type()), shader.hash(), modification);
    }
    Enqueue({&translation, entry, 0});
    // Without workers the request was carried out at once; else it waits for one.
    if (translate_at_once_) return Answer(*entry, pending);
    pending = true;
    return nullptr;
}

gfx::Shader* ShaderCache::RequestMotionShader(rex::graphics::SpirvShader& vertex_shader, std::uint64_t modification,
                                              bool& pending) {
    pending = false;
    rex::graphics::Shader::Translation& translation = vertex_shader.FindOrAddTranslation(modification);
    // Looked up without adding, so a motion request does not start the plain translation. Null
    // with pending false here means "not yet", and no entry is made, so a later call can still
    // succeed. Waiting for kCompiled also ensures that the worker has finished writing the binary
    // the variant is made from.
    const auto plain = translation_entries_.find(&translation);
    // No motion variant before the plain translation it is made from has compiled.
    if (plain == translation_entries_.end() || plain->second->Load() != HostShaderEntry::kCompiled) return nullptr;
    const auto [found, added] = motion_entries_.try_emplace(&translation);
    if (!added) return Answer(*found->second, pending);
    found->second = std::make_unique<HostShaderEntry>();
    HostShaderEntry* entry = found->second.get();
    Enqueue({&translation, entry, 1});
    // Without workers the request was carried out at once; else it waits for one.
    if (translate_at_once_) return Answer(*entry, pending);
    pending = true;
    return nullptr;
}

ShaderCache::Stats ShaderCache::TakeStats() {
    std::lock_guard lock(stats_mutex_);
    return std::exchange(stats_, Stats{});
}

void ShaderCache::Worker() {
    const std::unique_ptr<rex::graphics::ShaderTranslator> translator = MakeTranslator();
    while (!stop_.load(std::memory_order_acquire)) {
        std::unique_lock lock(queue_mutex_);
        const Clock::time_point now = Clock::now();
        const Clock::duration wait = std::chrono::milliseconds(50);
        const Clock::time_point deadline = now > Clock::time_point::max() - wait ? Clock::time_point::max() : now + wait;
        queue_signal_.wait_until(lock, deadline,
                                 [this] { return !queue_.empty() || stop_.load(std::memory_order_acquire); });
        // Reached after a timeout or a stop with nothing queued; the loop condition then decides
        // whether to go on.
        if (queue_.empty()) continue;
        const TranslationRequest request = queue_.front();
        queue_.pop_front();
        // Released before the long work, so that other workers can take requests and Enqueue does
        // not block for a whole translation.
        lock.unlock();
        Carry(*translator, request);
    }
}

void ShaderCache::Carry(rex::graphics::ShaderTranslator& translator, const TranslationRequest& request) {
    const Clock::time_point start = Clock::now();
    if (request.kind == 1) {
        MakeMotionShader(request);
    } else {
        Translate(translator, request);
    }
    const double elapsed = MillisecondsSince(start);
    std::lock_guard stats_lock(stats_mutex_);
    ++stats_.steps;
    stats_.step_total_ms += elapsed;
    stats_.step_longest_ms = std::max(stats_.step_longest_ms, elapsed);
}

void ShaderCache::FinishEntry(HostShaderEntry& entry, const std::vector<std::uint32_t>& words, gfx::SHADER_TYPE type,
                              const std::string& name) {
    gfx::ShaderCreateInfo info;
    info.Desc.Name = name;
    info.Desc.ShaderType = type;
    info.Desc.UseCombinedTextureSamplers = false;
    info.Desc.CombinedSamplerSuffix = "_sampler";
    info.EntryPoint = "main";
    info.ByteCode = words.data();
    info.ByteCodeSize = words.size() * 4;
    // The create info points into the word vector, which the caller keeps alive through this call.
    // With workers running, it is made from their threads, possibly several at once.
    entry.shader = device_->CreateShader(info);
    if (entry.shader) {
        // Stored after the shader pointer is set, because the requesting thread reads the pointer
        // as soon as it sees this state.
        entry.Store(HostShaderEntry::kCompiled);
        return;
    }
    REX_LOG_ERROR("[devuvo_z_avezirod] {}: the graphics layer did not accept the SPIR-V ({} bytes)", name,
                  info.ByteCodeSize);
    entry.Store(HostShaderEntry::kFailed);
}

void ShaderCache::Translate(rex::graphics::ShaderTranslator& translator, const TranslationRequest& request) {
    rex::graphics::Shader::Translation& translation = *request.translation;
    const rex::graphics::Shader& shader = translation.shader();
    const std::uint32_t type = static_cast<std::uint32_t>(shader.type());
    bool translated = false;
    // Each way out of this method must store a final state, or the entry would stay pending and
    // its draws would wait for good. An exception is logged and then takes the same path as a
    // reported failure.
    try {
        translated = translator.TranslateAnalyzedShader(translation);
    } catch (const std::exception& exception) {
        REX_LOG_ERROR("[devuvo_z_avezirod] translation threw: {}", exception.what());
    }
    if (!translated) {
        REX_LOG_ERROR("[devuvo_z_avezirod] {} shader {:016X} (modification {:016X}): translation failed",
                      TypeName(type), shader.hash(), translation.modification());
        request.entry->Store(HostShaderEntry::kFailed);
        return;
    }
    if (!translation.is_valid()) {
        request.entry->Store(HostShaderEntry::kFailed);
        return;
    }
    const std::vector<std::uint32_t> translated_words = WordsOf(translation.translated_binary());
    std::vector<std::uint32_t> words = SpirvNameResources(translated_words.data(), translated_words.size(), {});
    if (FLAGS_devuvo_z_avezirod_resource_signature) {
        // A shader that does not fit keeps its own names and gets a layout of its own.
        if (type == 0) {
            SpirvNameBindingsByPlace(words, kVertexSet, "xe_vs_", kVertexTextures, kVertexSamplers);
        } else {
            SpirvNameBindingsByPlace(words, kPixelSet, "xe_ps_", kPixelTextures, kPixelSamplers);
        }
    }
    const std::string name = HostShaderName(type == 0 ? "VS " : "PS ", shader.hash(), translation.modification());
    FinishEntry(*request.entry, words, type == 0 ? gfx::SHADER_TYPE_VERTEX : gfx::SHADER_TYPE_PIXEL, name);
}

void ShaderCache::MakeMotionShader(const TranslationRequest& request) {
    const rex::graphics::Shader::Translation& translation = *request.translation;
    const std::vector<std::uint32_t> translated_words = WordsOf(translation.translated_binary());
    const std::vector<std::uint32_t> variant = SpirvMakeMotionVariant(
        translated_words.data(), translated_words.size(), kMotionPreviousLocation, kMotionCurrentLocation);
    // An empty result means the shader has no motion variant. Storing kFailed makes later requests
    // answer null at once, without trying again.
    if (variant.empty()) {
        REX_LOG_DEBUG("[devuvo_z_avezirod] VS {:016X} (modification {:016X}): no motion vertex shader",
                      translation.shader().hash(), translation.modification());
        request.entry->Store(HostShaderEntry::kFailed);
        return;
    }
    // No renaming by place: motion pipelines have layouts of their own.
    const std::vector<std::uint32_t> words = SpirvNameResources(variant.data(), variant.size(), {});
    const std::string name = HostShaderName("Motion VS ", translation.shader().hash(), translation.modification());
    FinishEntry(*request.entry, words, gfx::SHADER_TYPE_VERTEX, name);
}

}  // namespace devuvo_z_avezirod
