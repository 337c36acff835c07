#pragma once
// The host render targets of the guest's surfaces, the resolved textures that guest resolves fill, and
// the size in device memory that a texture takes, which the texture releases count by.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "gfx/ref.h"
#include "gfx/render_device.h"
#include "gfx/texture.h"
#include "render_command.h"

namespace devuvo_z_avezirod {

// The scale a host target is made at.
enum class TargetKind : std::uint8_t {
    kRender = 0,   // the render scale
    kReduced = 1,  // the upscaler's input scale
    kShadow = 2,   // the shadow scale
    kNative = 3,   // 1.0
};

// A guest surface's identity; compared field by field in this order.
struct SurfaceKey {
    std::uint8_t depth = 0;
    std::uint32_t edram_base = 0;
    std::uint32_t pitch = 0;
    std::uint32_t msaa = 0;
    std::uint8_t format = 0;  // colour formats 10 and 12 folded to 2 and 3
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    auto operator<=>(const SurfaceKey&) const = default;
};

struct TargetKey {
    SurfaceKey surface;
    TargetKind kind = TargetKind::kRender;

    auto operator<=>(const TargetKey&) const = default;
};

struct HostTarget {
    gfx::Ref<gfx::Texture> texture;
    gfx::TextureView* target_view = nullptr;  // render-target or depth-stencil view
    gfx::TextureView* shader_view = nullptr;
    gfx::Ref<gfx::TextureView> stencil_view;  // depth targets only
    std::uint32_t host_width = 0;
    std::uint32_t host_height = 0;
    std::uint32_t sample_count = 1;
    std::uint32_t guest_width = 0;
    std::uint32_t guest_height = 0;
    std::uint16_t host_format = 0;
    bool depth = false;
    bool float_depth = false;
    bool reduced = false;
    bool shadow = false;
    bool native = false;
    float scale[2] = {1.0f, 1.0f};
    std::uint64_t last_use = 0;
    // Written by the frame executor.
    std::uint64_t write_stamp = 0;
    std::uint32_t last_offscreen_frame = 0;
    std::uint32_t frames_in_a_row = 0;
    std::uint32_t source_resolve_address = 0;
    std::uint64_t source_resolve_generation = 0;
};

// What a release freed.
struct Released {
    std::uint32_t count = 0;
    std::uint64_t bytes = 0;
};

class RenderTargets {
public:
    RenderTargets();
    ~RenderTargets();

    // Keeps the device, sets the three scales to the render scale and checks D24S8 depth.
    void Initialize(gfx::RenderDevice* device, const float render_scale[2]);
    static SurfaceKey KeyFor(const GuestSurface& surface);
    // Made on first use at the kind's scale; none without a surface, for an unsupported format or when
    // the texture cannot be made (reported once per key). Valid until a release frees it.
    HostTarget* Get(const GuestSurface& surface, TargetKind kind);
    // The single-sampled target a multisampled surface is resolved from, with the pitch factors of its
    // samples; the factors are written only for a bound multisampled surface.
    HostTarget* FindSingleSampleTwin(const GuestSurface& surface, std::uint32_t& x_factor, std::uint32_t& y_factor);
    // The k_8_8_8_8 colour target at a single-sampled depth surface's base written after `stamp`.
    HostTarget* FindNewerAtBase(const GuestSurface& surface, TargetKind kind, std::uint64_t stamp);
    std::uint64_t MemoryBytes() const;
    // Called once per presented frame; every 600th call frees targets unused for `frames` calls.
    Released ReleaseUnused(std::uint64_t frames);

    std::size_t target_count() const { return targets_.size(); }
    bool d24s8_supported() const { return d24s8_supported_; }
    std::uint64_t frame_counter() const { return frame_counter_; }

    // Written by the renderer after Initialize.
    float render_scale[2] = {1.0f, 1.0f};
    float reduced_scale[2] = {1.0f, 1.0f};
    float shadow_scale[2] = {1.0f, 1.0f};
    // The depth surfaces drawn as shadow maps, each reported once; the frame executor's.
    std::set<SurfaceKey> shadow_maps;

private:
    // A surface's fields as Get was given them, with what it returned. Equal fields make an equal key,
    // so a draw's surfaces are found without walking the map; a freed target empties them all.
    struct RecentLookup {
        std::uint32_t surface_info = 0;
        std::uint32_t color_depth_info = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::uint8_t is_depth = 0;
        TargetKind kind = TargetKind::kRender;
        HostTarget* target = nullptr;  // none: the slot is empty
    };
    // A draw's five surfaces and a few more.
    static constexpr std::size_t kRecentLookups = 8;

    // Among the entries with a texture that `match` accepts, the latest written; the first in key order
    // on equal stamps.
    template <typename Match>
    HostTarget* LatestWritten(Match match);
    bool MakeTexture(const TargetKey& key, HostTarget& target);
    void Remember(const GuestSurface& surface, TargetKind kind, HostTarget* target);

    gfx::RenderDevice* device_ = nullptr;  // not owned
    bool d24s8_supported_ = true;
    std::map<TargetKey, HostTarget> targets_;
    std::uint64_t frame_counter_ = 0;
    RecentLookup recent_[kRecentLookups];
    std::size_t recent_next_ = 0;
};

// The identity of a resolve destination; compared field by field in this order, so every texture at
// one address is a neighbour of the others.
struct ResolvedKey {
    std::uint32_t guest_address = 0;
    std::uint32_t guest_format = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t array_size = 1;  // 6 for a cube
    std::uint8_t cube = 0;
    std::uint8_t shadow = 0;
    std::uint8_t native = 0;

    auto operator<=>(const ResolvedKey&) const = default;
};

// A guest resolve's destination on the host.
struct ResolvedTexture {
    // A render-target view of one array slice, made on first use; none past the array size.
    gfx::TextureView* SliceView(std::uint32_t slice);
    // The same of the RGBA8 companion that holds a depth resolve's words as k_8_8_8_8 texels, made on
    // first use; none for a cube or when it cannot be made.
    gfx::TextureView* PackedSliceView(gfx::RenderDevice* device, std::uint32_t slice);
    std::uint64_t Bytes() const;

    gfx::Ref<gfx::Texture> texture;
    gfx::TextureView* sample_view = nullptr;  // slice 0 as a plain 2D texture; none for a cube
    std::uint32_t host_width = 0;
    std::uint32_t host_height = 0;
    std::uint32_t array_size = 1;
    std::uint32_t guest_width = 0;
    std::uint32_t guest_height = 0;
    std::uint32_t guest_format = 0;
    float scale[2] = {1.0f, 1.0f};
    bool shadow = false;
    bool native = false;
    std::uint16_t host_format = 0;
    bool cube = false;
    std::uint32_t guest_address = 0;
    std::uint32_t guest_length = 0;  // what the last resolve covered; 0 before the first
    bool overwritten = false;        // guest memory changed since the last resolve
    bool watched = false;            // its range is marked GPU-written in the guest memory
    std::uint64_t write_stamp = 0;
    std::uint64_t last_use = 0;
    std::uint64_t last_write = 0;
    std::uint64_t content_hash = 0;  // of the guest bytes when the watch was set up
    bool wanted_packed = false;      // a draw sampled this depth resolve as k_8_8_8_8 words
    bool packed_written = false;     // the packed companion holds the current words
    gfx::TextureView* shader_view = nullptr;
    gfx::Ref<gfx::TextureView> slice0_view;
    std::vector<gfx::Ref<gfx::TextureView>> slice_views;
    gfx::Ref<gfx::Texture> packed_texture;
    gfx::TextureView* packed_shader_view = nullptr;
    std::vector<gfx::Ref<gfx::TextureView>> packed_slice_views;
};

// A range of guest memory the runtime reported changed, waiting for the render thread.
struct PendingInvalidation {
    std::uint32_t first = 0;
    std::uint32_t last = 0;  // inclusive
    bool cpu_write = false;  // a guest store on a watched page, not an exact range

    friend bool operator==(const PendingInvalidation&, const PendingInvalidation&) = default;
};

// What is remembered of a resolve destination whose texture was invalidated or freed.
struct StaleResolve {
    enum Reason : std::uint8_t { kInvalidated = 0, kFreedUnused = 1 };
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t guest_format = 0;
    std::uint64_t last_write = 0;
    std::uint64_t event_frame = 0;
    std::uint8_t reason = kInvalidated;
    bool logged = false;
};

class GuestMemory;

// The host textures guest resolves fill, valid while nothing else writes their guest memory. The
// invalidation callback runs on any thread; everything else on the render thread.
class ResolvedTextures {
public:
    static constexpr std::uint32_t kMessageCap = 32;
    // Ranges queued between two draws before the last one is widened instead: the callback runs in a
    // fault handler and must not allocate.
    static constexpr std::size_t kPendingCapacity = 1024;

    ResolvedTextures();
    ~ResolvedTextures();
    ResolvedTextures(const ResolvedTextures&) = delete;
    ResolvedTextures& operator=(const ResolvedTextures&) = delete;

    // Listens to the invalidations of `memory`'s runtime memory (none stops listening).
    void AttachGuestMemory(GuestMemory* memory);
    static std::pair<std::uint32_t, std::uint32_t> OnPhysicalMemoryInvalidated(void* context, std::uint32_t first,
                                                                                std::uint32_t length, bool exact);
    // Cheap when nothing is queued: every draw's lookups start with it.
    void ApplyInvalidations() {
        if (pending_.load(std::memory_order_acquire)) ApplyPending();
    }
    // None for a format a resolve cannot produce or a texture that could not be made (not retried).
    ResolvedTexture* GetOrCreate(std::uint32_t guest_address, std::uint32_t guest_format, std::uint32_t width,
                                 std::uint32_t height, std::uint32_t array_size, bool cube, bool shadow, bool native);
    // A resolve wrote `guest_length` bytes at the texture's address.
    void NoteWritten(ResolvedTexture& texture, std::uint32_t guest_length);
    // The most recently written texture at `guest_address` that the CPU has not overwritten; none.
    ResolvedTexture* FindCurrent(std::uint32_t guest_address);
    ResolvedTexture* FindCurrentOfKind(std::uint32_t guest_address, bool cube);
    // A draw samples guest memory at an address without a current resolved texture.
    void NoteGuestRead(std::uint32_t guest_address);
    std::uint64_t MemoryBytes() const;
    // Called once per presented frame; every 600th call frees the overwritten textures unused for
    // `frames` calls and, while all of them together exceed the budget, the least recently used others.
    Released ReleaseUnused(std::uint64_t frames, std::uint64_t budget_bytes);

    std::size_t texture_count() const { return textures_.size(); }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t frame_counter() const { return frame_counter_; }
    const std::map<std::uint32_t, StaleResolve>& stale_resolves() const { return stale_resolves_; }
    // The queued ranges, for inspection (render thread).
    std::vector<PendingInvalidation> PendingRanges() const;

    // Set by the renderer's initialisation.
    gfx::RenderDevice* device = nullptr;
    float render_scale[2] = {1.0f, 1.0f};
    float shadow_scale[2] = {1.0f, 1.0f};
    // Read and set to 0 by the renderer's periodic statistics.
    std::uint32_t invalidated_count = 0;
    std::uint32_t kept_count = 0;
    std::uint32_t stale_reads = 0;

private:
    void Queue(std::uint32_t first, std::uint32_t length, bool cpu_write);
    void ApplyPending();
    void ApplyTo(ResolvedTexture& texture);
    template <typename Match>
    ResolvedTexture* Latest(std::uint32_t guest_address, Match match);
    std::uint64_t GuestHash(std::uint32_t address, std::uint32_t length) const;
    void Forget(ResolvedTexture& texture, std::uint8_t reason);

    std::map<ResolvedKey, ResolvedTexture> textures_;
    std::uint64_t write_stamp_counter_ = 0;
    std::uint64_t generation_ = 1;
    std::uint64_t frame_counter_ = 0;
    GuestMemory* guest_memory_ = nullptr;  // not owned
    void* callback_handle_ = nullptr;
    mutable std::mutex mutex_;  // guards pending_ranges_ and the setting of pending_
    std::vector<PendingInvalidation> pending_ranges_;
    std::vector<PendingInvalidation> work_ranges_;
    std::atomic<bool> pending_{false};
    std::uint32_t invalidated_messages_ = 0;
    std::uint32_t kept_messages_ = 0;
    std::map<std::uint32_t, StaleResolve> stale_resolves_;
    std::uint32_t stale_read_messages_ = 0;
};

// The host format a resolve to this guest texture format is kept in; TEX_FORMAT_UNKNOWN when none.
gfx::TEXTURE_FORMAT ResolveHostFormat(std::uint32_t guest_format);

// Whether a resolve can produce a texture of this guest format: every format but the ones of 4x4 blocks.
bool CanHoldResolve(std::uint32_t guest_format);

// A guest size at a scale on the host: rounded to the nearest texel, never 0.
std::uint32_t ScaledSize(float scale, std::uint32_t guest);

// Bytes of every mip level of every array slice and sample of a texture of this description.
std::uint64_t TextureBytes(const gfx::TextureDesc& desc);

}  // namespace devuvo_z_avezirod
