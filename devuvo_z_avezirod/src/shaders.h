#pragma once
// The shader cache: guest shaders analysed once on the caller's thread, their translations turned into
// host shaders by worker threads, so that a draw never waits for translation or driver compilation.
// One caller thread at a time; the workers touch only the requests handed to them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gfx/ref.h"
#include "gfx/render_device.h"
#include "gfx/shader.h"
#include "rex/graphics/shader_translator.h"
#include "rex/graphics/spirv_shader.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "runtime/string_buffer.h"

namespace devuvo_z_avezirod {

class PipelineStorage;

// The host shader of one translation (or of its motion variant). Pending ends in compiled or failed,
// both for good. The worker stores the shader, then the state with release ordering; the caller thread
// reads the state with acquire ordering before it looks at the shader.
struct HostShaderEntry {
    enum State : std::uint8_t { kPending = 0, kCompiled = 1, kFailed = 2 };
    gfx::Ref<gfx::Shader> shader;
    std::atomic<std::uint8_t> state{kPending};

    State Load() const { return static_cast<State>(state.load(std::memory_order_acquire)); }
    void Store(State value) { state.store(value, std::memory_order_release); }
};

struct TranslationRequest {
    rex::graphics::Shader::Translation* translation = nullptr;
    HostShaderEntry* entry = nullptr;
    std::uint32_t kind = 0;  // 0 the translation, 1 its motion variant
};

// The SPIR-V version word a device of this Vulkan version (VK_MAKE_API_VERSION form) accepts.
std::uint32_t SpirvVersionForApi(std::uint32_t api_version);
// The automatic worker count for `hardware_threads` (0 when the platform cannot tell).
int AutomaticWorkerCount(unsigned hardware_threads);
// "<prefix><hash in decimal> mod <modification in decimal>".
std::string HostShaderName(const char* prefix, std::uint64_t hash, std::uint64_t modification);

class ShaderCache {
public:
    struct Stats {
        std::uint32_t analyses = 0;
        double analysis_total_ms = 0;
        double analysis_longest_ms = 0;
        std::uint32_t steps = 0;
        double step_total_ms = 0;
        double step_longest_ms = 0;
    };
    using HostFeatures = rex::graphics::SpirvShaderTranslator::HostFeatures;
    using Parameters = rex::graphics::SpirvShaderTranslator::Parameters;
    // Builds the owned translator and each worker's; by default a SpirvShaderTranslator.
    using TranslatorFactory =
        std::function<std::unique_ptr<rex::graphics::ShaderTranslator>(const HostFeatures&, const Parameters&)>;

    ShaderCache();
    ~ShaderCache();
    ShaderCache(const ShaderCache&) = delete;
    ShaderCache& operator=(const ShaderCache&) = delete;

    // Goes on with the workers that the system lets start; with none, each request is translated at
    // once on the caller's thread. Always true: a refused worker never leaves the game without shaders.
    bool Initialize(gfx::RenderDevice& device, std::pair<float, float> render_scale, bool scale_in_constants,
                    int worker_count);
    // Ends and joins the translation workers; what is still queued stays pending.
    void StopWorkers();

    // `microcode` is in guest (big-endian) order. None for a shader whose analysis failed; `failed` is
    // true only for the call that analysed it.
    rex::graphics::SpirvShader* Get(std::uint32_t type, const std::uint32_t* microcode, std::uint32_t dword_count,
                                    std::uint64_t hash, bool* failed = nullptr);
    rex::graphics::SpirvShader* GetStored(std::uint32_t type, const std::uint32_t* microcode, std::uint32_t dword_count,
                                          bool* failed = nullptr);
    rex::graphics::SpirvShader* Find(std::uint32_t type, std::uint64_t hash) const;

    gfx::Shader* RequestTranslation(rex::graphics::SpirvShader& shader, std::uint64_t modification, bool& pending);
    gfx::Shader* RequestMotionShader(rex::graphics::SpirvShader& vertex_shader, std::uint64_t modification,
                                     bool& pending);

    Stats TakeStats();

    // Set by the owner once the stored records are replayed; null detaches it.
    void set_storage(PipelineStorage* storage) { storage_ = storage; }
    PipelineStorage* storage() const { return storage_; }
    rex::graphics::ShaderTranslator* translator() const { return translator_.get(); }
    std::size_t shader_count() const { return shaders_.size(); }
    const HostFeatures& host_features() const { return features_; }

    // Test seams, before Initialize.
    void set_translator_factory(TranslatorFactory factory) { factory_ = std::move(factory); }
    void override_api_version(std::uint32_t api_version) { api_version_override_ = api_version; }

private:
    struct ShaderId {
        std::uint64_t hash;
        std::uint32_t type;
        bool operator==(const ShaderId&) const = default;
    };
    struct ShaderIdHash {
        std::size_t operator()(const ShaderId& id) const;
    };
    using EntryMap = std::unordered_map<const rex::graphics::Shader::Translation*, std::unique_ptr<HostShaderEntry>>;

    std::unique_ptr<rex::graphics::ShaderTranslator> MakeTranslator() const;
    void Enqueue(TranslationRequest request);
    void Worker();
    // One request carried out with `translator`, counted in the steps.
    void Carry(rex::graphics::ShaderTranslator& translator, const TranslationRequest& request);
    void Translate(rex::graphics::ShaderTranslator& translator, const TranslationRequest& request);
    void MakeMotionShader(const TranslationRequest& request);
    // Creates the host shader from `words` into the entry: compiled, or failed with the refusal logged.
    void FinishEntry(HostShaderEntry& entry, const std::vector<std::uint32_t>& words, gfx::SHADER_TYPE type,
                     const std::string& name);

    gfx::RenderDevice* device_ = nullptr;
    std::pair<float, float> render_scale_{1.0f, 1.0f};
    bool scale_in_constants_ = true;
    HostFeatures features_{false};
    PipelineStorage* storage_ = nullptr;
    TranslatorFactory factory_;
    std::optional<std::uint32_t> api_version_override_;
    std::unique_ptr<rex::graphics::ShaderTranslator> translator_;
    rex::string::StringBuffer analysis_text_;

    // The caller thread's maps; no lock.
    std::unordered_map<ShaderId, std::unique_ptr<rex::graphics::SpirvShader>, ShaderIdHash> shaders_;
    EntryMap translation_entries_;
    EntryMap motion_entries_;

    std::mutex queue_mutex_;  // guards queue_
    std::condition_variable queue_signal_;
    std::deque<TranslationRequest> queue_;
    std::atomic<bool> stop_{false};  // set by the destructor without the queue lock
    std::vector<std::thread> workers_;
    bool translate_at_once_ = false;  // Initialize found no worker able to start

    std::mutex stats_mutex_;  // guards stats_: the caller thread adds analyses, the workers steps
    Stats stats_;
};

}  // namespace devuvo_z_avezirod
