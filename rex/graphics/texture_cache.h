#pragma once
// The abstract guest texture cache. Before each draw it turns the guest's 32 texture fetch constants into
// bindings, finds or creates one cached texture per distinct guest texture, watches each texture's guest
// pages so that a guest write marks it outdated, makes the ranges of outdated textures current in the
// device mirror and has them reloaded, and destroys the least recently used textures above the memory
// limits. Everything that touches the host graphics API is left to the derived class.
// All of it runs on the renderer thread, except the page-watch and write-listener callbacks, which run
// under the global critical region on whichever thread changed guest memory.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rex/graphics/gpu_register_file.h"
#include "rex/graphics/shared_memory.h"
#include "rex/graphics/texture_fetch.h"
#include "rex/graphics/texture_layout.h"

namespace rex::graphics {

class TextureCache {
public:
    static constexpr std::uint32_t kUnboundSwizzle = 0x924;  // every component a constant (selector 4)

    // 16 bytes, compared and hashed whole; an all-zero key is the unbound key.
    struct TextureKey {
        std::uint32_t words[4] = {};

        std::uint32_t base_page() const { return words[0] & 0x1FFFF; }
        TextureDimension dimension() const { return static_cast<TextureDimension>((words[0] >> 17) & 3); }
        std::uint32_t width_minus_1() const { return words[0] >> 19; }
        std::uint32_t height_minus_1() const { return words[1] & 0x1FFF; }
        bool tiled() const { return (words[1] >> 13) & 1; }
        bool packed_mips() const { return (words[1] >> 14) & 1; }
        std::uint32_t mip_page() const { return words[1] >> 15; }
        std::uint32_t depth_or_array_size_minus_1() const { return words[2] & 0x3FF; }
        std::uint32_t pitch() const { return (words[2] >> 10) & 0x1FF; }  // units of 32 texels
        std::uint32_t max_mip_level() const { return (words[2] >> 19) & 0xF; }
        std::uint32_t format() const { return (words[2] >> 23) & 0x3F; }
        std::uint32_t endianness() const { return (words[2] >> 29) & 3; }
        bool signed_copy() const { return words[2] >> 31; }
        bool scaled() const { return words[3] & 1; }
        bool valid() const { return (words[3] >> 1) & 1; }

        void set_base_page(std::uint32_t v) { Put(0, 0, 17, v); }
        void set_dimension(TextureDimension v) { Put(0, 17, 2, static_cast<std::uint32_t>(v)); }
        void set_width_minus_1(std::uint32_t v) { Put(0, 19, 13, v); }
        void set_height_minus_1(std::uint32_t v) { Put(1, 0, 13, v); }
        void set_tiled(bool v) { Put(1, 13, 1, v); }
        void set_packed_mips(bool v) { Put(1, 14, 1, v); }
        void set_mip_page(std::uint32_t v) { Put(1, 15, 17, v); }
        void set_depth_or_array_size_minus_1(std::uint32_t v) { Put(2, 0, 10, v); }
        void set_pitch(std::uint32_t v) { Put(2, 10, 9, v); }
        void set_max_mip_level(std::uint32_t v) { Put(2, 19, 4, v); }
        void set_format(std::uint32_t v) { Put(2, 23, 6, v); }
        void set_endianness(std::uint32_t v) { Put(2, 29, 2, v); }
        void set_signed_copy(bool v) { Put(2, 31, 1, v); }
        void set_scaled(bool v) { Put(3, 0, 1, v); }
        void set_valid(bool v) { Put(3, 1, 1, v); }

        std::uint32_t width() const { return width_minus_1() + 1; }
        std::uint32_t height() const { return height_minus_1() + 1; }
        std::uint32_t depth_or_array_size() const { return depth_or_array_size_minus_1() + 1; }

        // A trace line of the key: action, tiling, size, dimension, format, levels, addresses.
        void LogAction(std::string_view action) const;

        friend bool operator==(const TextureKey& a, const TextureKey& b) {
            return std::memcmp(a.words, b.words, sizeof(a.words)) == 0;
        }

    private:
        void Put(int word, int shift, int width, std::uint32_t value) {
            const std::uint32_t mask = (width == 32 ? 0xFFFFFFFFu : ((1u << width) - 1)) << shift;
            words[word] = (words[word] & ~mask) | ((value << shift) & mask);
        }
    };
    static_assert(sizeof(TextureKey) == 16);

    struct TextureKeyHash {
        std::size_t operator()(const TextureKey& key) const;
    };

    class Texture;

    struct TextureBinding {
        TextureKey key;
        std::uint32_t host_swizzle = kUnboundSwizzle;
        std::uint8_t swizzled_signs = 0;
        Texture* texture = nullptr;
        Texture* signed_texture = nullptr;

        void Unbind() { *this = TextureBinding{}; }
    };

    class Texture {
    public:
        Texture(TextureCache& owner, const TextureKey& key, bool tracked = true);
        virtual ~Texture();
        Texture(const Texture&) = delete;
        Texture& operator=(const Texture&) = delete;

        TextureCache& owner() const { return owner_; }
        const TextureKey& key() const { return key_; }
        const GuestTextureLayout& guest_layout() const { return guest_layout_; }
        std::uint64_t host_memory_usage() const { return host_memory_usage_; }
        std::uint64_t last_used_submission() const { return last_used_submission_; }
        std::uint64_t last_used_time() const { return last_used_time_; }
        // Bit 0 base outdated, bit 1 mips outdated: a hint readable without the lock.
        std::uint32_t outdated_bits() const { return outdated_bits_.load(std::memory_order_acquire); }

        // Marks the texture used by the current submission.
        void Touch();
        void SetHostMemoryUsage(std::uint64_t bytes);
        void LogAction(std::string_view action) const;

    private:
        friend class TextureCache;

        TextureCache& owner_;
        TextureKey key_;
        GuestTextureLayout guest_layout_;
        std::uint64_t host_memory_usage_ = 0;
        std::uint64_t last_used_submission_ = 0;
        std::uint64_t last_used_time_ = 0;
        Texture* used_previous_ = nullptr;
        Texture* used_next_ = nullptr;
        bool tracked_;
        // Under the global critical region.
        std::uint8_t base_outdated_ = 0;
        std::uint8_t mips_outdated_ = 0;
        SharedMemory::WatchHandle base_watch_ = nullptr;
        SharedMemory::WatchHandle mips_watch_ = nullptr;
        std::atomic<std::uint32_t> outdated_bits_{0};
    };

    TextureCache(const GpuRegisterFile& register_file, SharedMemory& shared_memory, std::uint32_t draw_resolution_scale_x,
                 std::uint32_t draw_resolution_scale_y);
    virtual ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    virtual void Clear();
    virtual void OnSubmissionCompleted(std::uint64_t completed_submission);
    virtual void OnSubmissionStarted(std::uint64_t submission);
    virtual void OnFrameStarted();
    virtual bool PrepareScaledRange(std::uint32_t address, std::uint32_t length, std::uint32_t granularity_log2);
    virtual void UpdateTextures(std::uint32_t used_fetch_constant_mask);

    // Decodes one fetch constant; an invalid key (and signs 0) when it names no usable texture.
    static void BindingInfoFromFetchConstant(const TextureFetchConstant& fetch, TextureKey& key_out,
                                             std::uint8_t* swizzled_signs_out);
    // The guest swizzle applied over the host format's own swizzle; constant selectors stay constants.
    static std::uint32_t ComposeSwizzle(std::uint32_t guest_swizzle, std::uint32_t host_format_swizzle);
    // Formats that share data and host handling with another format are keyed as that format.
    static std::uint32_t NormalizedFormat(std::uint32_t format);

    Texture* TextureForKey(TextureKey key);

    // Resolution-scaled resolve pages (only with a scale above 1).
    void MarkPagesScaled(std::uint32_t address, std::uint32_t length);
    bool AnyPageScaled(std::uint32_t address, std::uint32_t length);

    const TextureBinding& binding(std::uint32_t index) const { return bindings_[index]; }
    std::uint32_t bindings_in_sync() const { return bindings_in_sync_; }
    std::size_t texture_count() const { return textures_.size(); }
    std::uint64_t total_host_memory() const { return total_host_memory_; }
    std::uint32_t draw_resolution_scale_x() const { return scale_x_; }
    std::uint32_t draw_resolution_scale_y() const { return scale_y_; }
    bool IsScaled() const { return scale_x_ > 1 || scale_y_ > 1; }

protected:
    virtual bool NeedsSignedTexture(const TextureKey& key);
    virtual bool SupportsScaledKey(const TextureKey& key);
    virtual std::uint32_t HostSwizzle(const TextureKey& key) = 0;
    virtual std::uint32_t MaxWidthHeight(TextureDimension dimension) = 0;
    virtual std::uint32_t MaxDepthOrSlices(TextureDimension dimension) = 0;
    virtual std::unique_ptr<Texture> CreateTexture(const TextureKey& key) = 0;
    virtual bool FindResolvedCopy(Texture& texture, bool base_outdated, bool mips_outdated);
    virtual bool LoadTextureData(Texture& texture, bool load_base, bool load_mips) = 0;
    virtual void OnBindingsChanged(std::uint32_t mask);

    // Destroys every texture; from the destructor the unbinding is not reported.
    void DropAllTextures(bool from_destructor);
    // Marks bindings out of sync (the derived class noticed a changed fetch constant).
    void MarkBindingsOutOfSync(std::uint32_t mask) { bindings_in_sync_ &= ~mask; }

    const GpuRegisterFile& register_file() const { return register_file_; }
    SharedMemory& shared_memory() const { return shared_memory_; }
    std::uint64_t current_submission() const { return current_submission_; }

private:
    struct QueuedLoad {
        Texture* texture;
        bool base_outdated;
        bool mips_outdated;
    };
    struct OutdatedRanges {
        bool base = false;
        bool mips = false;
        SharedMemory::Range ranges[2] = {};
        std::uint32_t count = 0;
    };

    static void OnPagesChanged(const SharedMemory::GlobalLock& lock, void* context, void* data,
                               std::uint64_t argument, bool by_gpu);
    static void ClearScaledPages(const SharedMemory::GlobalLock& lock, void* context, std::uint32_t first_byte,
                                 std::uint32_t last_byte, bool by_gpu);

    void UnbindAll(bool report);
    OutdatedRanges CollectOutdatedRanges(Texture& texture) const;
    // Watches the parts again and clears their outdated flags, under the global critical region.
    void RewatchParts(Texture& texture, bool base, bool mips);
    bool TakeResolvedCopy(Texture& texture, const OutdatedRanges& outdated);
    void QueueLoad(Texture* texture, std::vector<QueuedLoad>& loads, std::vector<SharedMemory::Range>& ranges);
    bool LoadOutdated(Texture* texture, bool base_outdated, bool mips_outdated);
    bool LoadAlone(Texture* texture);
    void DestroyTexture(const TextureKey& key);
    // (first page, page count) of a byte range clamped to the mirror; count 0 for an empty range.
    static std::pair<std::uint32_t, std::uint32_t> ClampedPages(std::uint32_t address, std::uint32_t length);

    const GpuRegisterFile& register_file_;
    SharedMemory& shared_memory_;
    const std::uint32_t scale_x_;
    const std::uint32_t scale_y_;
    std::vector<std::uint32_t> scaled_pages_;  // under the global critical region
    std::vector<std::uint64_t> scaled_blocks_;
    void* write_listener_ = nullptr;
    std::uint64_t current_submission_ = 0;
    std::uint64_t current_submission_time_ = 0;
    std::unordered_map<TextureKey, std::unique_ptr<Texture>, TextureKeyHash> textures_;
    std::uint64_t total_host_memory_ = 0;
    Texture* oldest_used_ = nullptr;
    Texture* newest_used_ = nullptr;
    std::atomic<std::uint8_t> rebind_request_{0};
    TextureBinding bindings_[TextureFetchConstant::kCount];
    std::uint32_t bindings_in_sync_ = 0;
    // Reused by every UpdateTextures.
    std::vector<QueuedLoad> queued_loads_;
    std::vector<SharedMemory::Range> queued_ranges_;
};

}  // namespace rex::graphics
