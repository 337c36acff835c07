/*
 * Maps guest texture fetch constants to host textures and keeps those in step with guest memory.
 * UpdateTextures decodes changed constants into keys, finds or creates a texture per key, and
 * loads outdated parts in one batch. A loaded part is covered by a one-shot page watch; when it
 * fires, the part is flagged and a rebind requested, which the next UpdateTextures serves by
 * dropping the bindings so that textures are looked up and queued again. Outdated flags, watches
 * and the bitmap of resolution-scaled pages are guarded by the global lock. Eviction walks a list
 * ordered by last use.
 */
#include "rex/graphics/texture_cache.h"

#include <xxhash.h>

#include <algorithm>
#include <bit>

#include "rex/graphics/cvar_cache.h"
#include "rex/graphics/gpu_log.h"
#include "rex/graphics/texture_formats.h"
#include "runtime/global_critical_region.h"
#include "runtime/guest_clock.h"

namespace rex::graphics {
namespace {

constexpr std::uint32_t kPageShift = 12;
constexpr std::uint32_t kPageCount = SharedMemory::kBufferSize >> kPageShift;
// Two levels track scaled pages: one bit per page in 32-bit words, and above them one bit per word
// in 64-bit blocks, so that a clear block bit lets 32 pages be skipped at once.
constexpr std::uint32_t kScaledWordCount = kPageCount / 32;
constexpr std::uint32_t kScaledBlockCount = kScaledWordCount / 64;
constexpr std::uint32_t kMaxPitchTexels = 16383;

SharedMemory::GlobalLock LockGlobal() {
    return SharedMemory::GlobalLock(rex::thread::global_critical_region::mutex());
}

// Uses division instead of a mask, so the alignment may be any nonzero number, such as a block
// width that is not a power of two.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// A byte range of the mirror whose end is computed in 64 bits and clamped to the mirror.
SharedMemory::Range ClampedRange(std::uint32_t address, std::uint64_t length) {
    // The sum may pass 32 bits, hence the wide arithmetic. A range that runs 0x1000 bytes over the
    // end of the mirror is shortened by that much, and one that starts at or beyond the end gets
    // length 0.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{address} + length, SharedMemory::kBufferSize);
    return {address, static_cast<std::uint32_t>(end > address ? end - address : 0)};
}

GuestTextureLayout LayoutOf(const TextureCache::TextureKey& key) {
    return ComputeGuestTextureLayout(key.dimension(), key.pitch(), key.width(), key.height(), key.depth_or_array_size(),
                                     key.tiled(), key.format(), key.packed_mips(), key.base_page() != 0,
                                     key.max_mip_level());
}

void LogKeyAction(const TextureCache::TextureKey& key, std::string_view action, const GuestTextureLayout* layout) {
    const std::uint32_t levels = key.max_mip_level() + 1;
    const std::string_view tiling = key.tiled() ? "tiled" : "linear";
    const std::string_view scaled = key.scaled() ? "scaled " : "";
    const std::string_view dimension = TextureDimensionName(key.dimension());
    const std::string_view format = GuestFormatInfo::Get(key.format()).name;
    const std::string_view packed = key.packed_mips() ? "" : "un";
    const std::string_view plural = levels > 1 ? "s" : "";
    if (layout != nullptr) {
        GpuLogTrace("{} {} {}{}x{}x{} {} {} texture with {} {}packed mip level{}, base at 0x{:08X} (pitch {}, size "
                    "0x{:08X}), mips at 0x{:08X} (size 0x{:08X})",
                    action, tiling, scaled, key.width(), key.height(), key.depth_or_array_size(), dimension, format,
                    levels, packed, plural, key.base_page() << kPageShift, key.pitch() * 32,
                    layout->base.array_data_extent_bytes, key.mip_page() << kPageShift,
                    layout->mips_total_extent_bytes);
    } else {
        GpuLogTrace("{} {} {}{}x{}x{} {} {} texture with {} {}packed mip level{}, base at 0x{:08X} (pitch {}), mips "
                    "at 0x{:08X}",
                    action, tiling, scaled, key.width(), key.height(), key.depth_or_array_size(), dimension, format,
                    levels, packed, plural, key.base_page() << kPageShift, key.pitch() * 32,
                    key.mip_page() << kPageShift);
    }
}

}  // namespace

std::size_t TextureCache::TextureKeyHash::operator()(const TextureKey& key) const {
    // Hashes the raw words of the key, so two keys that are meant to be equal must not differ in
    // any bit, unused ones included.
    return static_cast<std::size_t>(XXH3_64bits(key.words, sizeof(key.words)));
}

// A key alone has no computed layout, so this form of the message leaves out the sizes; it also
// serves when creation failed and no texture exists.
void TextureCache::TextureKey::LogAction(std::string_view action) const { LogKeyAction(*this, action, nullptr); }

// Texture

TextureCache::Texture::Texture(TextureCache& owner, const TextureKey& key, bool tracked)
    : owner_(owner),
      key_(key),
      guest_layout_(LayoutOf(key)),
      last_used_submission_(owner.current_submission_),
      last_used_time_(owner.current_submission_time_),
      tracked_(tracked) {
    // Tracked textures join the usage list at its newest end, which keeps the list sorted by last
    // use. Untracked ones stay out of it, and eviction, which walks this list, does not reach
    // them.
    if (tracked_) {
        used_previous_ = owner_.newest_used_;
        (owner_.newest_used_ ? owner_.newest_used_->used_next_ : owner_.oldest_used_) = this;
        owner_.newest_used_ = this;
    }
    // A new texture counts as outdated wherever it has data. A part with no bytes starts up to
    // date, so it is neither loaded nor watched.
    base_outdated_ = guest_layout_.base.array_data_extent_bytes != 0;
    mips_outdated_ = guest_layout_.mips_total_extent_bytes != 0;
    // Bit 0 mirrors the base flag and bit 1 the mips flag. The atomic copy allows a quick check
    // without the global lock; the flags themselves are read and changed under it after
    // construction.
    outdated_bits_.store(base_outdated_ | (mips_outdated_ << 1), std::memory_order_release);
}

TextureCache::Texture::~Texture() {
    {
        // A watch that already fired is back in the shared memory's free list: only live handles go.
        const SharedMemory::GlobalLock lock = LockGlobal();
        // The watch callback also runs under this lock, so it cannot fire into the texture while
        // the handles are being removed.
        owner_.shared_memory_.RemovePageWatch(mips_watch_);
        owner_.shared_memory_.RemovePageWatch(base_watch_);
        mips_watch_ = nullptr;
        base_watch_ = nullptr;
    }
    if (tracked_) {
        (used_previous_ ? used_previous_->used_next_ : owner_.oldest_used_) = used_next_;
        (used_next_ ? used_next_->used_previous_ : owner_.newest_used_) = used_previous_;
    }
    owner_.total_host_memory_ -= host_memory_usage_;
}

void TextureCache::Texture::Touch() {
    // One move per submission is enough, since textures used in the same submission need no order
    // among themselves.
    if (!tracked_ || last_used_submission_ >= owner_.current_submission_) return;
    last_used_submission_ = owner_.current_submission_;
    last_used_time_ = owner_.current_submission_time_;
    if (owner_.newest_used_ == this) return;
    (used_previous_ ? used_previous_->used_next_ : owner_.oldest_used_) = used_next_;
    // used_next_ cannot be null here, because the newest texture returned just above.
    used_next_->used_previous_ = used_previous_;
    used_previous_ = owner_.newest_used_;
    used_next_ = nullptr;
    owner_.newest_used_->used_next_ = this;
    owner_.newest_used_ = this;
}

void TextureCache::Texture::SetHostMemoryUsage(std::uint64_t bytes) {
    // The old figure is taken out before the new one goes in, so calling this again corrects the
    // total instead of adding to it. The destructor subtracts whatever was set last.
    owner_.total_host_memory_ = owner_.total_host_memory_ - host_memory_usage_ + bytes;
    host_memory_usage_ = bytes;
}

void TextureCache::Texture::LogAction(std::string_view action) const { LogKeyAction(key_, action, &guest_layout_); }

// Cache

TextureCache::TextureCache(const GpuRegisterFile& register_file, SharedMemory& shared_memory,
                           std::uint32_t draw_resolution_scale_x, std::uint32_t draw_resolution_scale_y)
    : register_file_(register_file),
      shared_memory_(shared_memory),
      scale_x_(draw_resolution_scale_x),
      scale_y_(draw_resolution_scale_y) {
    // The bitmaps exist only when a resolution scale is in use, which is why their users check
    // IsScaled() first. They are sized before the listener is registered, because ClearScaledPages
    // indexes them.
    if (IsScaled()) {
        scaled_pages_.assign(kScaledWordCount, 0);
        scaled_blocks_.assign(kScaledBlockCount, 0);
        write_listener_ = shared_memory_.AddWriteListener(ClearScaledPages, this);
    }
}

TextureCache::~TextureCache() {
    // Textures are destroyed here while the usage list and memory total they update are still
    // alive. Nothing is reported, since a derived class's part is already gone by this point.
    DropAllTextures(true);
    if (write_listener_ != nullptr) shared_memory_.RemoveWriteListener(write_listener_);
}

void TextureCache::Clear() { DropAllTextures(false); }

void TextureCache::OnSubmissionStarted(std::uint64_t submission) {
    current_submission_ = submission;
    current_submission_time_ = rex::chrono::Clock::QueryHostUptimeMillis();
}

void TextureCache::OnFrameStarted() { UnbindAll(true); }

// Defaults for a backend without extras: keys are not switched to scaled, signed and unsigned
// components share one texture, and data is loaded from shared memory instead of a resolve copy.
bool TextureCache::PrepareScaledRange(std::uint32_t, std::uint32_t, std::uint32_t) { return false; }
bool TextureCache::NeedsSignedTexture(const TextureKey&) { return false; }
bool TextureCache::SupportsScaledKey(const TextureKey&) { return false; }
bool TextureCache::FindResolvedCopy(Texture&, bool, bool) { return false; }
void TextureCache::OnBindingsChanged(std::uint32_t) {}

// Clearing a binding resets its key and its in-sync bit together. The next UpdateTextures then
// decodes the fetch constant again and sees a changed key, which is what makes it look up the
// texture and queue its load.
void TextureCache::UnbindAll(bool report) {
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < TextureFetchConstant::kCount; ++i) {
        if (!bindings_[i].key.valid()) continue;
        bindings_[i].Unbind();
        mask |= 1u << i;
    }
    bindings_in_sync_ &= ~mask;
    if (report && mask != 0) OnBindingsChanged(mask);
}

void TextureCache::DropAllTextures(bool from_destructor) {
    UnbindAll(!from_destructor);
    textures_.clear();
}

// Folding formats before the key is built lets fetch constants that differ only in this respect
// share one texture: formats 18 and 51 both give 18.
std::uint32_t TextureCache::NormalizedFormat(std::uint32_t format) {
    switch (format) {
        case 27: return 30;  // k_16_EXPAND → k_16_FLOAT
        case 28: return 31;  // k_16_16_EXPAND → k_16_16_FLOAT
        case 29: return 32;  // k_16_16_16_16_EXPAND → k_16_16_16_16_FLOAT
        case 50: return 6;   // k_8_8_8_8_AS_16_16_16_16 → k_8_8_8_8
        case 51: return 18;  // k_DXT1_AS_16_16_16_16 → k_DXT1
        case 52: return 19;  // k_DXT2_3_AS_16_16_16_16 → k_DXT2_3
        case 53: return 20;  // k_DXT4_5_AS_16_16_16_16 → k_DXT4_5
        case 54: return 7;   // k_2_10_10_10_AS_16_16_16_16 → k_2_10_10_10
        case 55: return 16;  // k_10_11_11_AS_16_16_16_16 → k_10_11_11
        case 56: return 17;  // k_11_11_10_AS_16_16_16_16 → k_11_11_10
        case 62: return 6;   // k_8_8_8_8_GAMMA_EDRAM → k_8_8_8_8
        default: return format;
    }
}

void TextureCache::BindingInfoFromFetchConstant(const TextureFetchConstant& fetch, TextureKey& key_out,
                                                std::uint8_t* swizzled_signs_out) {
    namespace field = texture_fetch_field;
    // The outputs are reset first, so each early return below leaves an invalid key, which the
    // caller treats as no texture.
    key_out = TextureKey{};
    if (swizzled_signs_out != nullptr) *swizzled_signs_out = 0;
    const auto& w = fetch.words;
    switch (fetch.Get(field::kType)) {
        case 2:
            break;
        case 0:
            if (CvarAllowInvalidFetchConstants()) break;
            GpuLogWarning("Texture fetch constant ({:08X} {:08X} {:08X} {:08X} {:08X} {:08X}) has \"invalid\" type! "
                          "This is incorrect behavior, but you can try bypassing this by launching Kestrel with "
                          "--gpu_allow_invalid_fetch_constants=true.",
                          w[0], w[1], w[2], w[3], w[4], w[5]);
            return;
        default:
            GpuLogWarning("Texture fetch constant ({:08X} {:08X} {:08X} {:08X} {:08X} {:08X}) is completely invalid!",
                          w[0], w[1], w[2], w[3], w[4], w[5]);
            return;
    }
    std::uint32_t width_minus_1 = 0, height_minus_1 = 0, depth_minus_1 = 0;
    std::uint32_t base_page = 0, mip_page = 0, max_level = 0;
    DecodeTextureFetchExtent(fetch, &width_minus_1, &height_minus_1, &depth_minus_1, &base_page, &mip_page, nullptr,
                             &max_level);
    // With neither a base nor a mip address there is nothing to load, and the key stays invalid.
    if (base_page == 0 && mip_page == 0) return;
    const TextureDimension dimension = fetch.dimension();
    const bool tiled = fetch.Get(field::kTiled) != 0;
    const bool packed_mips = fetch.Get(field::kPackedMips) != 0;
    if (dimension == TextureDimension::k1D) {
        // The flag lets a texture that is both too wide and tiled log both messages before it is
        // refused.
        bool refused = false;
        if (width_minus_1 + 1 > 8192) {
            GpuLogError("1D texture is too wide ({}) - ignoring! Report the game to Kestrel developers",
                        width_minus_1 + 1);
            refused = true;
        }
        if (tiled) {
            GpuLogError("1D texture has tiling enabled in the fetch constant, but this appears to be completely "
                        "wrong - ignoring! Report the game to Kestrel developers");
            refused = true;
        }
        if (packed_mips) {
            GpuLogError("1D texture has packed mips enabled in the fetch constant, but this appears to be "
                        "completely wrong - ignoring! Report the game to Kestrel developers");
            return;
        }
        if (refused) return;
    }
    TextureKey key;
    key.set_base_page(base_page);
    key.set_dimension(dimension);
    key.set_width_minus_1(width_minus_1);
    key.set_height_minus_1(height_minus_1);
    key.set_tiled(tiled);
    key.set_packed_mips(packed_mips);
    key.set_mip_page(mip_page);
    key.set_depth_or_array_size_minus_1(depth_minus_1);
    key.set_pitch(fetch.Get(field::kPitch));
    key.set_max_mip_level(max_level);
    key.set_format(NormalizedFormat(fetch.Get(field::kFormat)));
    key.set_endianness(fetch.Get(field::kEndianness));
    key.set_valid(true);
    key_out = key;
    if (swizzled_signs_out != nullptr) *swizzled_signs_out = SwizzledSignModes(fetch);
}

std::uint32_t TextureCache::ComposeSwizzle(std::uint32_t guest_swizzle, std::uint32_t host_format_swizzle) {
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Each component has a 3-bit selector. Values 0 to 3 are looked up in the host swizzle, so
        // selector 2 takes its bits 6 to 8. Values from 4 up bypass the host swizzle and keep only
        // bits 0 and 2, which turns 6 into 4 and 7 into 5.
        const std::uint32_t selector = (guest_swizzle >> (3 * i)) & 7;
        const std::uint32_t composed = (selector & 4) ? (selector & 5) : ((host_format_swizzle >> (3 * selector)) & 7);
        result |= composed << (3 * i);
    }
    return result;
}

void TextureCache::UpdateTextures(std::uint32_t used_fetch_constant_mask) {
    // The exchange reads and clears the request in one step, so a watch that fires after it leaves
    // a new request for the next call. Unbinding has to come before pending is computed, because
    // it clears in-sync bits.
    if (rebind_request_.exchange(0, std::memory_order_acq_rel) != 0) UnbindAll(true);
    queued_loads_.clear();
    queued_ranges_.clear();
    std::uint32_t changed = 0;
    std::uint32_t pending = used_fetch_constant_mask & ~bindings_in_sync_;
    while (pending != 0) {
        const std::uint32_t i = static_cast<std::uint32_t>(std::countr_zero(pending));
        pending &= pending - 1;
        TextureBinding& binding = bindings_[i];
        // The old key and signs are saved because the decode overwrites the binding in place, and
        // they decide below what changed.
        const TextureKey old_key = binding.key;
        const std::uint8_t old_signs = binding.swizzled_signs;
        const TextureFetchConstant fetch = TextureFetchConstant::FromRegisters(register_file_, i);
        BindingInfoFromFetchConstant(fetch, binding.key, &binding.swizzled_signs);
        bindings_in_sync_ |= 1u << i;
        if (!binding.key.valid()) {
            if (old_key.valid()) changed |= 1u << i;
            binding.Unbind();
            continue;
        }
        const std::uint32_t old_swizzle = binding.host_swizzle;
        binding.host_swizzle = ComposeSwizzle(fetch.Get(texture_fetch_field::kSwizzle), HostSwizzle(binding.key));
        // Signs take two bits per component, and 1 means signed. 0x55 is 01 four times, so all are
        // signed; 0x54 leaves the first component unsigned and therefore needs both textures.
        const auto all_signed = [](std::uint8_t signs) { return signs == 0x55; };
        const auto any_signed = [](std::uint8_t signs) {
            for (int c = 0; c < 4; ++c) {
                if (((signs >> (2 * c)) & 3) == 1) return true;
            }
            return false;
        };
        const std::uint8_t signs = binding.swizzled_signs;
        const bool key_changed = !(binding.key == old_key);
        if (key_changed || all_signed(signs) != all_signed(old_signs) || any_signed(signs) != any_signed(old_signs) ||
            binding.host_swizzle != old_swizzle) {
            changed |= 1u << i;
        }
        if (!NeedsSignedTexture(binding.key)) {
            if (key_changed) {
                // TextureForKey takes the key by value and may alter its copy. The binding keeps
                // the key as decoded, so the next comparison is still against the fetch constant.
                binding.texture = TextureForKey(binding.key);
                QueueLoad(binding.texture, queued_loads_, queued_ranges_);
            }
            binding.signed_texture = nullptr;
            continue;
        }
        if (all_signed(signs)) {
            binding.texture = nullptr;
        } else if (key_changed || all_signed(old_signs)) {
            binding.texture = TextureForKey(binding.key);
            QueueLoad(binding.texture, queued_loads_, queued_ranges_);
        }
        if (!any_signed(signs)) {
            binding.signed_texture = nullptr;
        } else if (key_changed || !any_signed(old_signs)) {
            TextureKey signed_key = binding.key;
            signed_key.set_signed_copy(true);
            binding.signed_texture = TextureForKey(signed_key);
            QueueLoad(binding.signed_texture, queued_loads_, queued_ranges_);
        }
    }
    if (!queued_ranges_.empty()) {
        // All ranges are brought up to date in one call. If that fails, each texture is retried
        // alone, so that one bad range does not hold back the others.
        const bool current = shared_memory_.EnsureRangesCurrent(queued_ranges_.data(), queued_ranges_.size());
        for (const QueuedLoad& load : queued_loads_) {
            if (current) {
                LoadOutdated(load.texture, load.base_outdated, load.mips_outdated);
            } else {
                LoadAlone(load.texture);
            }
        }
    }
    if (changed != 0) OnBindingsChanged(changed);
}

TextureCache::OutdatedRanges TextureCache::CollectOutdatedRanges(Texture& texture) const {
    OutdatedRanges outdated;
    // Bits that are already clear end the call without taking the global lock. Otherwise the flags
    // are read under it, as a watch may fire on another thread.
    const std::uint32_t bits = texture.outdated_bits();
    if (bits == 0) return outdated;
    {
        const SharedMemory::GlobalLock lock = LockGlobal();
        outdated.base = texture.base_outdated_ && (bits & 1);
        outdated.mips = texture.mips_outdated_ && (bits & 2);
    }
    const TextureKey& key = texture.key();
    const GuestTextureLayout& layout = texture.guest_layout();
    if (outdated.base) {
        outdated.ranges[outdated.count++] =
            ClampedRange(key.base_page() << kPageShift, AlignUp(layout.base.array_data_extent_bytes, 16));
    }
    if (outdated.mips) {
        outdated.ranges[outdated.count++] =
            ClampedRange(key.mip_page() << kPageShift, AlignUp(layout.mips_total_extent_bytes, 16));
    }
    return outdated;
}

void TextureCache::RewatchParts(Texture& texture, bool base, bool mips) {
    const TextureKey& key = texture.key();
    const GuestTextureLayout& layout = texture.guest_layout();
    // Clearing the flag and placing the watch happen under one lock, so OnPagesChanged cannot run
    // between the two. Testing the flag first prevents a second watch on a part that already has
    // one.
    const SharedMemory::GlobalLock lock = LockGlobal();
    if (base && texture.base_outdated_) {
        texture.base_outdated_ = 0;
        texture.base_watch_ = shared_memory_.AddPageWatch(key.base_page() << kPageShift,
                                                          layout.base.array_data_extent_bytes, OnPagesChanged, this,
                                                          &texture, 0);
        texture.outdated_bits_.fetch_and(~1u, std::memory_order_acq_rel);
    }
    if (mips && texture.mips_outdated_) {
        texture.mips_outdated_ = 0;
        texture.mips_watch_ = shared_memory_.AddPageWatch(key.mip_page() << kPageShift, layout.mips_total_extent_bytes,
                                                          OnPagesChanged, this, &texture, 1);
        texture.outdated_bits_.fetch_and(~2u, std::memory_order_acq_rel);
    }
}

bool TextureCache::TakeResolvedCopy(Texture& texture, const OutdatedRanges& outdated) {
    if (!FindResolvedCopy(texture, outdated.base, outdated.mips)) return false;
    RewatchParts(texture, outdated.base, outdated.mips);
    texture.LogAction("Loaded from a host resolve copy");
    return true;
}

void TextureCache::QueueLoad(Texture* texture, std::vector<QueuedLoad>& loads,
                             std::vector<SharedMemory::Range>& ranges) {
    if (texture == nullptr) return;
    // Several fetch constants can resolve to the same texture, which should be loaded once per
    // batch.
    for (const QueuedLoad& load : loads) {
        if (load.texture == texture) return;
    }
    const OutdatedRanges outdated = CollectOutdatedRanges(*texture);
    if (outdated.count == 0 && !outdated.base && !outdated.mips) return;
    if (TakeResolvedCopy(*texture, outdated)) return;
    loads.push_back({texture, outdated.base, outdated.mips});
    ranges.insert(ranges.end(), outdated.ranges, outdated.ranges + outdated.count);
}

// Returns true when nothing is outdated. The parts are marked current and watched again only after
// the data has loaded, so a failure at any earlier step leaves them flagged as outdated.
bool TextureCache::LoadOutdated(Texture* texture, bool base_outdated, bool mips_outdated) {
    if (texture == nullptr || (!base_outdated && !mips_outdated)) return true;
    const TextureKey& key = texture->key();
    const GuestTextureLayout& layout = texture->guest_layout();
    if (key.scaled()) {
        if (base_outdated &&
            !PrepareScaledRange(key.base_page() << kPageShift, layout.base.array_data_extent_bytes, 4)) {
            return false;
        }
        if (mips_outdated && !PrepareScaledRange(key.mip_page() << kPageShift, layout.mips_total_extent_bytes, 4)) {
            return false;
        }
    }
    if (!LoadTextureData(*texture, base_outdated, mips_outdated)) return false;
    RewatchParts(*texture, base_outdated, mips_outdated);
    texture->LogAction("Loaded");
    return true;
}

// The state is collected afresh instead of reusing the queued entry, and the ranges cover this
// texture only.
bool TextureCache::LoadAlone(Texture* texture) {
    const OutdatedRanges outdated = CollectOutdatedRanges(*texture);
    if (!outdated.base && !outdated.mips) return true;
    if (TakeResolvedCopy(*texture, outdated)) return true;
    if (!shared_memory_.EnsureRangesCurrent(outdated.ranges, outdated.count)) return false;
    return LoadOutdated(texture, outdated.base, outdated.mips);
}

void TextureCache::OnPagesChanged(const SharedMemory::GlobalLock&, void* context, void* data, std::uint64_t argument,
                                  bool) {
    auto* cache = static_cast<TextureCache*>(context);
    auto* texture = static_cast<Texture*>(data);
    // The watch is one-shot: it is already gone, and its handle must not be removed again.
    if (argument == 1) {
        texture->mips_outdated_ = 1;
        texture->mips_watch_ = nullptr;
        texture->outdated_bits_.fetch_or(2u, std::memory_order_acq_rel);
    } else {
        texture->base_outdated_ = 1;
        texture->base_watch_ = nullptr;
        texture->outdated_bits_.fetch_or(1u, std::memory_order_acq_rel);
    }
    // The bindings are not touched from here, since the callback may run on another thread;
    // UpdateTextures picks up the request.
    cache->rebind_request_.store(1, std::memory_order_release);
}

TextureCache::Texture* TextureCache::TextureForKey(TextureKey key) {
    // A texture becomes a scaled one if any page of its base or mips was last written at the
    // raised resolution.
    if (IsScaled() && key.tiled() && SupportsScaledKey(key)) {
        const GuestTextureLayout layout = LayoutOf(key);
        if (AnyPageScaled(key.base_page() << kPageShift, layout.base.array_data_extent_bytes) ||
            AnyPageScaled(key.mip_page() << kPageShift, layout.mips_total_extent_bytes)) {
            key.set_scaled(true);
        }
    }
    // Adjusts the key until it fits the host limits. An oversized scaled key first retries at
    // guest resolution, then the base level may be dropped. That can happen once at most, because
    // the new key has no mips left and a second misfit returns null.
    for (;;) {
        const TextureDimension dimension = key.dimension();
        const std::uint64_t width = std::uint64_t{key.width()} * (key.scaled() ? scale_x_ : 1);
        const std::uint64_t height = std::uint64_t{key.height()} * (key.scaled() ? scale_y_ : 1);
        const bool size_fits = width <= MaxWidthHeight(dimension) && height <= MaxWidthHeight(dimension);
        const bool depth_fits = key.depth_or_array_size() <= MaxDepthOrSlices(dimension);
        if (size_fits && depth_fits) break;
        if (key.scaled()) {
            key.set_scaled(false);
            continue;
        }
        // Going down a level halves width and height, but depth only for 3D textures, so too many
        // array slices cannot be cured this way.
        if (size_fits && dimension != TextureDimension::k3D) return nullptr;
        // The base level goes and level 1 becomes a texture of a single level.
        const bool is_3d = dimension == TextureDimension::k3D;
        if (key.mip_page() == 0 || key.max_mip_level() == 0 ||
            (key.width() == 1 && key.height() == 1 && (!is_3d || key.depth_or_array_size() == 1))) {
            return nullptr;
        }
        const GuestFormatInfo& format = GuestFormatInfo::Get(key.format());
        const std::uint32_t block_width = std::max(format.block_width, 1u);
        // The pitch of level 1 follows from the width rounded up to a power of two: a width of
        // 6000 becomes 8192, halved to 4096, and is stored as 4096 / 32 = 128. The level itself is
        // 3000 wide.
        std::uint32_t pitch =
            AlignUp(AlignUp(std::max(std::bit_ceil(key.width()) >> 1, 1u), block_width), 32);
        if (!key.tiled() && format.bytes_per_block() != 0) {
            const std::uint32_t bytes = format.bytes_per_block();
            // Rows of linear textures are padded to 256 bytes, so a pitch of 32 texels at one byte
            // each grows to 256 texels.
            pitch = block_width * AlignUp(pitch / block_width * bytes, 256) / bytes;
        }
        if (pitch > kMaxPitchTexels) return nullptr;
        key.set_width_minus_1(std::max(key.width() >> 1, 1u) - 1);
        key.set_height_minus_1(std::max(key.height() >> 1, 1u) - 1);
        if (is_3d) key.set_depth_or_array_size_minus_1(std::max(key.depth_or_array_size() >> 1, 1u) - 1);
        key.set_pitch(std::max(pitch / 32, 1u));
        key.set_base_page(key.mip_page());
        key.set_mip_page(0);
        key.set_packed_mips(false);
        key.set_max_mip_level(0);
    }
    // The lookup uses the adjusted key, so different fetch constants that shrink to the same key
    // share a texture. A failed creation is not stored, and the next request tries again.
    if (const auto found = textures_.find(key); found != textures_.end()) return found->second.get();
    std::unique_ptr<Texture> created = CreateTexture(key);
    if (!created) {
        key.LogAction("Failed to create");
        return nullptr;
    }
    Texture* texture = created.get();
    textures_.emplace(key, std::move(created));
    texture->LogAction("Created");
    return texture;
}

void TextureCache::OnSubmissionCompleted(std::uint64_t completed_submission) {
    // The extra allowance grows with the pixels added by scaling: at 2x2 it is three times the
    // setting, and without scaling it is zero.
    const std::uint64_t allowance =
        std::uint64_t(std::max(CvarTextureMemoryLimitRenderToTexture(), 0)) * (std::uint64_t{scale_x_} * scale_y_ - 1);
    const std::uint64_t soft = std::uint64_t(std::max(CvarTextureMemoryLimitSoft(), 0)) + allowance;
    const std::uint64_t hard = std::uint64_t(std::max(CvarTextureMemoryLimitHard(), 0)) + allowance;
    const std::uint64_t lifetime = std::uint64_t(std::max(CvarTextureMemoryLimitSoftLifetime(), 0)) * 1000;
    const std::uint64_t now = rex::chrono::Clock::QueryHostUptimeMillis();
    bool destroyed_any = false;
    while (Texture* oldest = oldest_used_) {
        const std::uint64_t total = (total_host_memory_ + (std::uint64_t{1} << 20) - 1) >> 20;
        // Eviction stops once the total is within both limits or the oldest texture is still used
        // by an unfinished submission. Between the limits only textures idle for the whole
        // lifetime go: with soft 100, hard 200 and a total of 150, a recently used one stays.
        // Above the hard limit age is ignored.
        if (total <= soft && total <= hard) break;
        if (oldest->last_used_submission_ > completed_submission) break;
        if (total <= hard && oldest->last_used_time_ + lifetime > now) break;
        if (!destroyed_any) {
            destroyed_any = true;
            // Bindings hold plain pointers to textures, so they are dropped before the first one
            // is destroyed.
            UnbindAll(true);
        }
        // Erasing runs the destructor, which unlinks the texture and lowers the memory total; that
        // is how the loop advances.
        textures_.erase(oldest->key());
    }
}

std::pair<std::uint32_t, std::uint32_t> TextureCache::ClampedPages(std::uint32_t address, std::uint32_t length) {
    address &= SharedMemory::kBufferSize - 1;
    const SharedMemory::Range range = ClampedRange(address, length);
    if (range.length == 0) return {0, 0};
    const std::uint32_t first = range.start >> kPageShift;
    // The last page comes from the last byte, so partly covered pages count: two bytes from 0x1FFF
    // touch pages 1 and 2.
    const std::uint32_t last = (range.start + range.length - 1) >> kPageShift;
    return {first, last - first + 1};
}

void TextureCache::MarkPagesScaled(std::uint32_t address, std::uint32_t length) {
    if (IsScaled()) {
        const auto [first, count] = ClampedPages(address, length);
        const SharedMemory::GlobalLock lock = LockGlobal();
        for (std::uint32_t page = first; page < first + count; ++page) {
            // Page 5000 is bit 8 of word 156, and word 156 is bit 28 of block 2. Both levels are
            // set together, since AnyPageScaled skips words whose block bit is clear.
            scaled_pages_[page >> 5] |= 1u << (page & 31);
            scaled_blocks_[page >> 11] |= std::uint64_t{1} << ((page >> 5) & 63);
        }
    }
    shared_memory_.MarkRangeGpuWritten(address, length);
}

bool TextureCache::AnyPageScaled(std::uint32_t address, std::uint32_t length) {
    if (!IsScaled()) return false;
    const auto [first, count] = ClampedPages(address, length);
    if (count == 0) return false;
    const std::uint32_t last = first + count - 1;
    const SharedMemory::GlobalLock lock = LockGlobal();
    for (std::uint32_t word = first >> 5; word <= last >> 5; ++word) {
        if (!((scaled_blocks_[word >> 6] >> (word & 63)) & 1)) continue;
        std::uint32_t bits = scaled_pages_[word];
        // The first and last words are trimmed to the requested pages. For pages 3 to 6, bits 0 to
        // 2 are cleared and then bits 0 to 6 kept, leaving 3 to 6.
        if (word == first >> 5) bits &= ~((1u << (first & 31)) - 1);
        if (word == last >> 5 && (last & 31) != 31) bits &= (2u << (last & 31)) - 1;
        if (bits != 0) return true;
    }
    return false;
}

void TextureCache::ClearScaledPages(const SharedMemory::GlobalLock&, void* context, std::uint32_t first_byte,
                                    std::uint32_t last_byte, bool by_gpu) {
    // GPU writes are ignored, or the write reported by MarkPagesScaled would erase the bits it has
    // just set.
    if (by_gpu) return;
    auto* cache = static_cast<TextureCache*>(context);
    const std::uint32_t first_page = (first_byte & (SharedMemory::kBufferSize - 1)) >> kPageShift;
    const std::uint32_t last_page = std::max(first_page, (last_byte & (SharedMemory::kBufferSize - 1)) >> kPageShift);
    const std::uint32_t first_word = first_page >> 5;
    const std::uint32_t last_word = last_page >> 5;
    const bool pre_mask = CvarPreMaskResolveL2Block();
    for (std::uint32_t block = first_word >> 6; block <= last_word >> 6; ++block) {
        std::uint64_t words = cache->scaled_blocks_[block];
        if (pre_mask) {
            const std::uint32_t low = block == first_word >> 6 ? first_word & 63 : 0;
            const std::uint32_t high = block == last_word >> 6 ? last_word & 63 : 63;
            words &= (~std::uint64_t{0} << low) & (~std::uint64_t{0} >> (63 - high));
        }
        while (words != 0) {
            const std::uint32_t bit = static_cast<std::uint32_t>(std::countr_zero(words));
            words &= words - 1;
            const std::uint32_t word = block * 64 + bit;
            std::uint32_t keep = 0;
            // Pages of the end words that lie outside the written range keep their bits: for pages
            // 3 to 6 in one word, bits 0 to 2 and 7 to 31 survive.
            if (word == first_word) keep |= (1u << (first_page & 31)) - 1;
            if (word == last_word && (last_page & 31) != 31) keep |= ~((2u << (last_page & 31)) - 1);
            std::uint32_t& page_bits = cache->scaled_pages_[word];
            page_bits &= keep;
            // The block bit is dropped only once its word is empty, so it stays set exactly while
            // some page in the word is scaled.
            if (page_bits == 0) cache->scaled_blocks_[block] &= ~(std::uint64_t{1} << bit);
        }
    }
}

}  // namespace rex::graphics
