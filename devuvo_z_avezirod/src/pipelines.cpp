/*
 * Creates the graphics pipelines draws use and keeps them under the raw bytes of their
 * descriptions. Initialize comes first, as it stores the device and shared buffers and may build
 * the resource signature that fitting pipelines share. Get then returns a cached pipeline or has
 * Create start one, which compiles in the background. Ready is polled until that ends, and on its
 * first success it binds the constant buffers and records where each texture and sampler goes.
 * Failures are remembered at both stages and not tried again.
 */
#include "pipelines.h"
#include "dynamic_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <string>

// Get hashes every draw's 96-byte description: the hash is compiled here, for that one length.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "rex/graphics/spirv_shader_translator.h"
#include "runtime/cvar_define.h"
#include "runtime/logging.h"
#include "spirv_motion.h"

REX_DEFINE_bool(devuvo_z_avezirod_binding_cache, true, "DevuvoZAvezirod",
                "Each set of textures and samplers a pipeline draws with keeps a shader resource binding of its own, "
                "written once, instead of a descriptor set written at every commit (read at startup, D111)");
REX_DEFINE_bool(devuvo_z_avezirod_resource_signature, true, "DevuvoZAvezirod",
                "The game pipelines share one resource signature, their textures and samplers named by their place "
                "(read at startup, D131): one pipeline layout for all of them. False: each pipeline's own layout "
                "from its shaders, as before");

namespace devuvo_z_avezirod {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kMaxTargets = 8;
// Both tables are indexed by stage, vertex first. They fix how many names BuildSignature declares,
// so the shaders must be given places within the same limits.
constexpr std::array<std::uint32_t, 2> kTexturePlaces = {8, 32};
constexpr std::array<std::uint32_t, 2> kSamplerPlaces = {8, 16};
constexpr std::array<const char*, 2> kPlacePrefixes = {"xe_vs_", "xe_ps_"};

// A lookup that finds no variable is passed over without a message, so a name that differs from
// the shader's leaves that buffer unbound.
constexpr char kSharedMemory[] = "XeSharedMemory";
constexpr char kSystemConstants[] = "XeSystemConstants";
constexpr char kFloatConstants[] = "XeFloatConstants";
constexpr char kBoolLoopConstants[] = "XeBoolLoopConstants";
constexpr char kFetchConstants[] = "XeFetchConstants";
constexpr char kMotionConstants[] = "XeMotionConstants";

// Place 3 of the pixel stage's textures becomes "xe_ps_t3". BuildSignature declares these names
// and Ready looks them up, so both must build them here.
std::string PlaceName(int stage, char kind, std::uint32_t place) {
    return std::string(kPlacePrefixes[stage]) + kind + std::to_string(place);
}

std::uint64_t ShaderHash(const rex::graphics::SpirvShader* shader) { return shader ? shader->hash() : 0; }

// With dynamic addressing any register may be read, so room is made for all 256.
std::uint32_t FloatConstantCount(const rex::graphics::SpirvShader* shader) {
    if (!shader) return 0;
    const rex::graphics::UcodeConstantUsage& constants = shader->analysis().constants;
    return constants.float_dynamic_addressing ? 256 : constants.float_count;
}

// Each constant is four floats, 16 bytes: 10 constants take 160 bytes and 256 take 4096. The
// minimum of 16 keeps the size above zero for a shader without float constants.
gfx::Ref<gfx::Buffer> MakeConstantBuffer(gfx::RenderDevice& device, const char* name, std::uint32_t float_constants) {
    return CreateDynamicBuffer(device, name, std::max<std::uint64_t>(std::uint64_t{16} * float_constants, 16));
}

// These prefixes are the ones TextureVariableName and SamplerVariableName produce. A resource that
// still carries such a name has no place in the signature, so its shader cannot use it.
bool HasUnplacedResources(const gfx::Shader* shader) {
    if (!shader) return false;
    for (std::uint32_t i = 0; i < shader->GetResourceCount(); ++i) {
        const std::string& name = shader->GetResourceDesc(i).Name;
        if (name.starts_with("xe_texture") || name.starts_with("xe_sampler")) return true;
    }
    return false;
}

// Sets the shared buffers into the variables `lookup(name)` finds of one stage; absent ones are skipped.
template <typename Lookup>
void SetSharedVariables(const PipelineCache::SharedBuffers& buffers, Lookup&& lookup) {
    if (!buffers.guest_memory.empty()) {
        // Guest memory may be split over several views, so it is set as an array starting at
        // element 0.
        if (gfx::ShaderResourceVariable* variable = lookup(kSharedMemory)) {
            variable->SetArray(buffers.guest_memory.data(), 0,
                               static_cast<std::uint32_t>(buffers.guest_memory.size()));
        }
    }
    const std::pair<const char*, gfx::Buffer*> singles[] = {{kSystemConstants, buffers.system_constants},
                                                            {kBoolLoopConstants, buffers.bool_loop_constants},
                                                            {kFetchConstants, buffers.fetch_constants}};
    for (const auto& [name, buffer] : singles) {
        if (!buffer) continue;
        if (gfx::ShaderResourceVariable* variable = lookup(name)) variable->Set(buffer);
    }
}

template <typename Lookup>
void SetVariable(Lookup&& lookup, const char* name, gfx::DeviceObject* object) {
    if (!object) return;
    if (gfx::ShaderResourceVariable* variable = lookup(name)) variable->Set(object);
}

// Returns a pointer into the literal, not a string of one letter, so a caller must take just the
// first character.
const char* FilterLetter(std::uint32_t filter) { return &"plbf"[filter & 3]; }

}  // namespace

// The low five bits give the number, bits 5 and 6 the dimension and bit 7 the suffix. 0x43 holds
// number 3 and dimension 2 with bit 7 clear, which makes "xe_texture3_3d_u". Dimensions 0 and 1
// share a name.
std::string TextureVariableName(std::uint32_t word) {
    static constexpr const char* kDimensions[] = {"2d", "2d", "3d", "cube"};
    return "xe_texture" + std::to_string(word & 0x1F) + "_" + kDimensions[word >> 5 & 3] + ((word >> 7 & 1) ? "_s" : "_u");
}

// The number is in the low five bits, followed by three two-bit filters and, from bit 11, three
// bits of anisotropy. 0x1AA1 holds number 1, filters 1, 1, 1 and anisotropy 3, which makes
// "xe_sampler1_lll_a4".
std::string SamplerVariableName(std::uint32_t word) {
    std::string name = "xe_sampler" + std::to_string(word & 0x1F) + "_";
    for (const int shift : {5, 7, 9}) name += *FilterLetter(word >> shift);
    const std::uint32_t anisotropy = word >> 11 & 7;
    // Values 1 to 6 are powers of two counted from 1, so 1 gives "_a1" and 5 gives "_a16". The
    // value 7 adds no suffix.
    if (anisotropy == 0) {
        name += "_a0";
    } else if (anisotropy != 7) {
        name += "_a" + std::to_string(1u << (anisotropy - 1));
    }
    return name;
}

// The raw bytes are hashed, any padding included, so every byte of a description must be set or
// two equal ones may not find each other.
std::size_t PipelineCache::DescriptionHash::operator()(const GamePipelineDescription& description) const {
    return static_cast<std::size_t>(XXH3_64bits(&description, sizeof(description)));
}

bool PipelineCache::DescriptionEqual::operator()(const GamePipelineDescription& a,
                                                 const GamePipelineDescription& b) const {
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

PipelineCache::PipelineCache() = default;

// The pipelines and their bindings are released before the signature they were made from.
PipelineCache::~PipelineCache() {
    pipelines_.clear();
    signature_.reset();
}

// The buffers and the binding cache setting must be stored before BuildSignature runs, because it
// reads both. With the signature turned off, signature_ stays null and every pipeline gets its own
// layout.
void PipelineCache::Initialize(gfx::RenderDevice& device, const SharedBuffers& buffers, bool link_from_parts) {
    device_ = &device;
    buffers_ = buffers;
    link_from_parts_ = link_from_parts;
    binding_cache_ = FLAGS_devuvo_z_avezirod_binding_cache;
    if (!FLAGS_devuvo_z_avezirod_resource_signature) return;
    BuildSignature();
}

void PipelineCache::BuildSignature() {
    // Mutable variables suit a binding that is written once for its set of textures; dynamic ones
    // can be set again between draws.
    const gfx::SHADER_RESOURCE_VARIABLE_TYPE bindable =
        binding_cache_ ? gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE : gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
    // Guest memory is bound as the translator declares it: as many range views as the device's limit needs.
    const std::uint64_t range = device_->GetAdapterInfo().MaxStorageBufferRange;
    // The range is clamped before it is narrowed: a limit of exactly 2^32 would otherwise become
    // 0.
    const std::uint32_t guest_memory_views =
        rex::graphics::SharedMemoryFormForRange(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(range, std::numeric_limits<std::uint32_t>::max())))
            .binding_count;

    gfx::PipelineResourceSignatureDesc desc;
    desc.Name = "DevuvoZAvezirod game pipelines";
    desc.BindingIndex = 0;
    desc.UseCombinedTextureSamplers = false;
    desc.SRBAllocationGranularity = 1;
    // Every place is declared for both stages whether or not a given shader uses it, which is what
    // lets one layout serve many pipelines.
    for (int stage = kVertexStage; stage <= kPixelStage; ++stage) {
        const gfx::SHADER_TYPE type = kStageTypes[stage];
        const auto add = [&](std::string name, gfx::SHADER_RESOURCE_TYPE resource, gfx::SHADER_RESOURCE_VARIABLE_TYPE var,
                             std::uint32_t array_size = 1) {
            desc.Resources.push_back({type, std::move(name), array_size, resource, var, gfx::PIPELINE_RESOURCE_FLAG_NONE});
        };
        add(kSharedMemory, gfx::SHADER_RESOURCE_TYPE_BUFFER_SRV, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC,
            guest_memory_views);
        add(kSystemConstants, gfx::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
        // Float constants are mutable, unlike their neighbours, because each pipeline has its own
        // buffer for them. A static variable belongs to the signature and would be the same for
        // all.
        add(kFloatConstants, gfx::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE);
        add(kBoolLoopConstants, gfx::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
        add(kFetchConstants, gfx::SHADER_RESOURCE_TYPE_CONSTANT_BUFFER, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC);
        for (std::uint32_t place = 0; place < kTexturePlaces[stage]; ++place) {
            add(PlaceName(stage, 't', place), gfx::SHADER_RESOURCE_TYPE_TEXTURE_SRV, bindable);
        }
        for (std::uint32_t place = 0; place < kSamplerPlaces[stage]; ++place) {
            add(PlaceName(stage, 's', place), gfx::SHADER_RESOURCE_TYPE_SAMPLER, bindable);
        }
    }
    signature_ = device_->CreatePipelineResourceSignature(desc);
    // Not fatal: Create sees the null signature and builds each layout from the shaders.
    if (!signature_) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create the game pipelines' resource signature (D131); each "
                      "pipeline gets its own layout");
        return;
    }
    // The shared buffers are set once, on the signature itself. This has to happen before Ready
    // creates bindings, which start out with the signature's static resources.
    for (const gfx::SHADER_TYPE type : kStageTypes) {
        SetSharedVariables(buffers_, [&](const char* name) { return signature_->GetStaticVariableByName(type, name); });
    }
    REX_LOG_INFO("[devuvo_z_avezirod] game pipelines: one resource signature, {} textures and {} samplers per pixel "
                 "shader, {} and {} per vertex shader (D131)",
                 kTexturePlaces[kPixelStage], kSamplerPlaces[kPixelStage], kTexturePlaces[kVertexStage],
                 kSamplerPlaces[kVertexStage]);
}

bool PipelineCache::Fits(const GamePipelineDescription& description) const {
    return !HasUnplacedResources(description.vertex_shader) && !HasUnplacedResources(description.pixel_shader);
}

// The shaders and motion matter only when the pipeline is created; the lookup goes by the
// description alone, so an entry keeps the form it was first made in. Null means creation failed,
// now or on an earlier call.
GamePipeline* PipelineCache::Get(const GamePipelineDescription& description, rex::graphics::SpirvShader* vertex_shader,
                                 rex::graphics::SpirvShader* pixel_shader, bool* created, bool motion) {
    // Cleared first, so it stays false both for a cached pipeline and for a failed creation.
    if (created) *created = false;
    const std::uint64_t hash = XXH3_64bits(&description, sizeof(description));
    // The bytes are compared in full, since different descriptions can share a hash.
    const auto same = [&](const Pipelines::value_type& entry) {
        return std::memcmp(&entry.first, &description, sizeof(description)) == 0;
    };
    if (const Pipelines::value_type* found = pipeline_index_.Find(hash, same)) return found->second.get();
    return Create(description, hash, vertex_shader, pixel_shader, created, motion);
}

GamePipeline* PipelineCache::Create(const GamePipelineDescription& description, std::uint64_t hash,
                                    rex::graphics::SpirvShader* vertex_shader, rex::graphics::SpirvShader* pixel_shader,
                                    bool* created, bool motion) {
    // The entry goes into the map and the index while still null. If creation fails it stays so,
    // and later calls return null without trying again. The index keeps a pointer to the entry, so
    // the map must not move its elements as it grows.
    const auto entry = pipelines_.try_emplace(description).first;
    pipeline_index_.Insert(hash, &*entry);

    const Clock::time_point start = Clock::now();
    // Called on both ways out, so failures count too. It measures the time spent in this call, not
    // the compilation that goes on afterwards; 2,500,000 ns are added as 2.5 ms.
    const auto account = [&] {
        const double elapsed =
            static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count()) /
            1'000'000.0;
        ++creations;
        creation_total_ms += elapsed;
        creation_longest_ms = std::max(creation_longest_ms, elapsed);
    };
    // The entry is already in the map, so numbering starts at 1, and failed pipelines use up
    // numbers as well.
    const std::string name = (motion ? "DevuvoZAvezirod motion pipeline " : "DevuvoZAvezirod draw pipeline ") +
                             std::to_string(pipelines_.size());
    // Motion pipelines keep a layout of their own, because the signature declares neither last
    // frame's float constants nor the motion constants.
    const bool uses_binding_sets = !motion && binding_cache_;
    const bool uses_signature = !motion && signature_ && Fits(description);

    gfx::GraphicsPipelineStateCreateInfo info;
    info.PSODesc.Name = name;
    info.PSODesc.SRBAllocationGranularity = 1;
    info.PSODesc.ImmediateContextMask = 1;
    // Variables may be named that a shader does not have, so missing ones must be ignored. The
    // asynchronous flag lets creation return before compilation ends, which is why Ready has to be
    // asked before drawing.
    info.Flags = gfx::PSO_CREATE_FLAG_IGNORE_MISSING_VARIABLES | gfx::PSO_CREATE_FLAG_ASYNCHRONOUS;
    info.pPSOCache = state_cache;
    const PipelineShaders shaders = TranslateDescription(description, info.GraphicsPipeline);
    info.pVS = gfx::Ref<gfx::Shader>(shaders.vertex);
    info.pPS = gfx::Ref<gfx::Shader>(shaders.pixel);
    if (uses_signature) {
        info.ResourceSignatures.push_back(signature_);
        if (link_from_parts_) info.Flags = info.Flags | gfx::PSO_CREATE_FLAG_LINK_FROM_PARTS;
    } else {
        gfx::PipelineResourceLayoutDesc& layout = info.PSODesc.ResourceLayout;
        // The default type covers the textures and samplers, which are not named one by one here.
        layout.DefaultVariableType =
            uses_binding_sets ? gfx::SHADER_RESOURCE_VARIABLE_TYPE_MUTABLE : gfx::SHADER_RESOURCE_VARIABLE_TYPE_DYNAMIC;
        for (int stage = kVertexStage; stage <= kPixelStage; ++stage) {
            if (stage == kPixelStage && !shaders.pixel) break;
            // Float constants can be static here, as this layout serves a single pipeline and its
            // buffers never have to be swapped for another's.
            for (const char* variable :
                 {kSharedMemory, kSystemConstants, kFloatConstants, kBoolLoopConstants, kFetchConstants}) {
                layout.Variables.push_back({kStageTypes[stage], variable, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC});
            }
        }
        if (motion) {
            layout.Variables.push_back(
                {gfx::SHADER_TYPE_VERTEX, kSpirvPreviousFloatConstantsBlock, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC});
            layout.Variables.push_back(
                {gfx::SHADER_TYPE_PIXEL, kMotionConstants, gfx::SHADER_RESOURCE_VARIABLE_TYPE_STATIC});
        }
    }

    auto pipeline = std::make_unique<GamePipeline>();
    // A stored key may name more targets than a pipeline has; no vertex shader, nothing to draw with.
    if (description.target_count <= kMaxTargets && info.pVS) {
        pipeline->state = device_->CreateGraphicsPipelineState(info);
    }
    // Reached as well when the guard above skipped creation, since the state is then still null.
    if (!pipeline->state) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create {} (VS {:016X}, PS {:016X})", name,
                      ShaderHash(vertex_shader), ShaderHash(pixel_shader));
        account();
        return nullptr;
    }
    pipeline->vertex_shader = vertex_shader;
    pipeline->pixel_shader = pixel_shader;
    // A failed buffer creation is reported by the layer, and a draw reading the unset variable is skipped.
    pipeline->vertex_float_constants =
        MakeConstantBuffer(*device_, "DevuvoZAvezirod VS float constants", FloatConstantCount(vertex_shader));
    if (motion) {
        // Same size as the current frame's buffer, because the same shader's constants are kept in
        // both.
        pipeline->previous_vertex_float_constants = MakeConstantBuffer(
            *device_, "DevuvoZAvezirod VS float constants, last frame", FloatConstantCount(vertex_shader));
    }
    pipeline->pixel_float_constants =
        MakeConstantBuffer(*device_, "DevuvoZAvezirod PS float constants", FloatConstantCount(pixel_shader));
    pipeline->motion = motion;
    pipeline->uses_signature = uses_signature;
    pipeline->uses_binding_sets = uses_binding_sets;

    if (!motion) {
        // Own layouts are counted and warned about only while a signature exists; without one they
        // are the expected case. The warning is given once, the count goes on.
        if (uses_signature) {
            ++pipelines_with_signature;
        } else if (signature_) {
            ++pipelines_with_own_layout;
            if (!own_layout_warned_) {
                own_layout_warned_ = true;
                REX_LOG_WARN("[devuvo_z_avezirod] {} has a layout of its own: VS {:016X} or PS {:016X} has more "
                             "textures or samplers than the game pipelines' resource signature (D131)",
                             name, ShaderHash(vertex_shader), ShaderHash(pixel_shader));
            }
        }
    }
    // The plain pointer is taken before ownership moves into the map; the cache keeps the pipeline
    // and callers only borrow it.
    GamePipeline* result = pipeline.get();
    entry->second = std::move(pipeline);
    if (created) *created = true;
    account();
    return result;
}

// False means either still compiling or failed for good; the failed flag tells them apart. The
// pipeline must not be null, which Get can return. The setup below runs once, after which the
// first test answers at once.
bool PipelineCache::Ready(GamePipeline* pipeline) {
    if (pipeline->ready) return true;
    if (pipeline->failed) return false;
    const gfx::PIPELINE_STATE_STATUS status = pipeline->state->GetStatus();
    if (status == gfx::PIPELINE_STATE_STATUS_COMPILING) return false;
    const std::string& name = pipeline->state->GetName();
    const std::uint64_t vs_hash = ShaderHash(pipeline->vertex_shader);
    const std::uint64_t ps_hash = ShaderHash(pipeline->pixel_shader);
    if (status != gfx::PIPELINE_STATE_STATUS_READY) {
        pipeline->failed = true;
        REX_LOG_ERROR("[devuvo_z_avezirod] {} failed to compile (VS {:016X}, PS {:016X})", name, vs_hash, ps_hash);
        return false;
    }
    const bool has_pixel = pipeline->pixel_shader != nullptr;
    gfx::PipelineState& state = *pipeline->state;
    // Static variables are set before the binding is created below, so that it starts out with
    // them. Pipelines with the signature skip this, their shared buffers having been set in
    // BuildSignature.
    if (!pipeline->uses_signature) {
        for (int stage = kVertexStage; stage <= kPixelStage; ++stage) {
            if (stage == kPixelStage && !has_pixel) break;
            const auto lookup = [&](const char* variable) {
                return state.GetStaticVariableByName(kStageTypes[stage], variable);
            };
            SetSharedVariables(buffers_, lookup);
            SetVariable(lookup, kFloatConstants,
                        (stage == kVertexStage ? pipeline->vertex_float_constants : pipeline->pixel_float_constants)
                            .get());
        }
    }
    // These two blocks exist only in motion pipelines, which always have a layout of their own.
    if (pipeline->motion) {
        SetVariable([&](const char* v) { return state.GetStaticVariableByName(gfx::SHADER_TYPE_VERTEX, v); },
                    kSpirvPreviousFloatConstantsBlock, pipeline->previous_vertex_float_constants.get());
        SetVariable([&](const char* v) { return state.GetStaticVariableByName(gfx::SHADER_TYPE_PIXEL, v); },
                    kMotionConstants, buffers_.motion_constants);
    }
    // The binding must come from whichever object defines the layout; true asks for the static
    // resources to be set in it from the start.
    pipeline->binding = pipeline->uses_signature ? signature_->CreateShaderResourceBinding(true)
                                                 : state.CreateShaderResourceBinding(true);
    if (!pipeline->binding) {
        pipeline->failed = true;
        REX_LOG_ERROR("[devuvo_z_avezirod] {}: no shader resource binding", name);
        return false;
    }
    gfx::ShaderResourceBinding& binding = *pipeline->binding;
    // In the signature float constants are mutable, so they are set on this pipeline's binding,
    // and only once it exists.
    if (pipeline->uses_signature) {
        SetVariable([&](const char* v) { return binding.GetVariableByName(gfx::SHADER_TYPE_VERTEX, v); },
                    kFloatConstants, pipeline->vertex_float_constants.get());
        if (has_pixel) {
            SetVariable([&](const char* v) { return binding.GetVariableByName(gfx::SHADER_TYPE_PIXEL, v); },
                        kFloatConstants, pipeline->pixel_float_constants.get());
        }
    }
    for (int stage = kVertexStage; stage <= kPixelStage; ++stage) {
        const rex::graphics::SpirvShader* shader = stage == kVertexStage ? pipeline->vertex_shader : pipeline->pixel_shader;
        if (!shader) continue;
        // Fills three parallel tables indexed by place. A binding the shader lists but whose
        // variable is not found keeps its slot, with a null variable and index -1, so that the
        // later places do not shift.
        const auto fill = [&](const std::vector<std::uint32_t>& words, char kind, auto&& name_of,
                              std::vector<gfx::ShaderResourceVariable*>& variables, std::vector<std::int32_t>& indices,
                              std::vector<gfx::DeviceObject*>& bound) {
            variables.clear();
            indices.clear();
            for (std::uint32_t place = 0; place < words.size(); ++place) {
                // With the signature, position alone makes the name; otherwise the binding word
                // does. The same pixel texture at place 2 is "xe_ps_t2" in one case and something
                // like "xe_texture3_3d_u" in the other.
                const std::string variable_name =
                    pipeline->uses_signature ? PlaceName(stage, kind, place) : name_of(words[place]);
                gfx::ShaderResourceVariable* variable = binding.GetVariableByName(kStageTypes[stage], variable_name);
                variables.push_back(variable);
                indices.push_back(variable ? static_cast<std::int32_t>(variable->GetIndex()) : -1);
            }
            // Null in every slot records that nothing has been bound yet.
            bound.assign(variables.size(), nullptr);
        };
        fill(shader->texture_bindings_for_host(), 't', TextureVariableName, pipeline->texture_variables[stage],
             pipeline->texture_variable_indices[stage], pipeline->bound_textures[stage]);
        fill(shader->sampler_bindings_for_host(), 's', SamplerVariableName, pipeline->sampler_variables[stage],
             pipeline->sampler_variable_indices[stage], pipeline->bound_samplers[stage]);
    }
    // Set last, so a pipeline counts as ready only with its binding and tables complete.
    pipeline->ready = true;
    return true;
}

}  // namespace devuvo_z_avezirod
