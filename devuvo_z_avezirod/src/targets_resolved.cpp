// The resolved textures: made by resolves, found by the draws that sample their addresses, ended by
// the runtime's reports of writes into their guest memory.
#include <xxhash.h>

#include <algorithm>
#include <string>

#include "guest_memory.h"
#include "runtime/logging.h"
#include "runtime/memory.h"
#include "targets.h"

namespace devuvo_z_avezirod {
namespace {

// Keeps the host textures that resolves fill and hands them to draws by guest address until the
// memory behind them is reported changed. Reports arrive through a callback that only queues
// ranges under a mutex; the render thread applies the queue at the start of GetOrCreate,
// NoteWritten and the lookups, so each of them sees the reports queued so far. A resolve gets its
// texture from GetOrCreate and then reports it with NoteWritten, which stamps it and marks and
// hashes its guest range; the stamps decide which of several textures at one address is the
// latest. An overwritten texture stays in the map until another resolve revives it or
// ReleaseUnused frees it. ReleaseUnused also advances the frame counter that all ages here are
// measured with.
constexpr std::uint64_t kReleasePeriod = 600;
constexpr std::uint32_t kNoLimitFirst = 0;
constexpr std::uint32_t kNoLimitLast = 0xFFFFFFFF;
constexpr std::uint32_t kDepth24_8 = 22;
constexpr std::uint32_t kDepth24_8Float = 23;

// Callers pass the counter after incrementing it, so the suffix lands on the 32nd message, the
// last one the cap lets through.
const char* NotLoggedAgain(std::uint32_t message) {
    return message == ResolvedTextures::kMessageCap ? " (not logged again)" : "";
}

}  // namespace

// Several guest formats share a host format, such as 22, 23 and 36 on R32_FLOAT, but they still
// get separate textures because ResolvedKey holds the guest format. A format that falls to the
// default makes GetOrCreate return none.
gfx::TEXTURE_FORMAT ResolveHostFormat(std::uint32_t guest_format) {
    switch (guest_format) {
        case 2: return gfx::TEX_FORMAT_R8_UNORM;
        case 3:
        case 4:
        case 6:
        case 15: return gfx::TEX_FORMAT_RGBA8_UNORM;
        case 7: return gfx::TEX_FORMAT_RGB10A2_UNORM;
        case 10: return gfx::TEX_FORMAT_RG8_UNORM;
        case 16:
        case 17: return gfx::TEX_FORMAT_R11G11B10_FLOAT;
        case kDepth24_8:
        case kDepth24_8Float:
        case 36: return gfx::TEX_FORMAT_R32_FLOAT;
        case 24: return gfx::TEX_FORMAT_R16_UNORM;
        case 25: return gfx::TEX_FORMAT_RG16_UNORM;
        case 26: return gfx::TEX_FORMAT_RGBA16_UNORM;
        case 27:
        case 30: return gfx::TEX_FORMAT_R16_FLOAT;
        case 28:
        case 31: return gfx::TEX_FORMAT_RG16_FLOAT;
        case 29:
        case 32: return gfx::TEX_FORMAT_RGBA16_FLOAT;
        case 37: return gfx::TEX_FORMAT_RG32_FLOAT;
        case 38: return gfx::TEX_FORMAT_RGBA32_FLOAT;
        default: return gfx::TEX_FORMAT_UNKNOWN;
    }
}

namespace {

// The render-target view of one slice in `views`, made on first use.
gfx::TextureView* SliceRenderTarget(gfx::Texture& texture, std::vector<gfx::Ref<gfx::TextureView>>& views,
                                    std::uint32_t slice) {
    // The caller must have sized `views` beyond `slice`. The vector keeps the reference, so the
    // raw pointer returned lives as long as that element does.
    if (!views[slice]) {
        gfx::TextureViewDesc view;
        view.ViewType = gfx::TEXTURE_VIEW_RENDER_TARGET;
        view.TextureDim = gfx::RESOURCE_DIM_TEX_2D_ARRAY;
        view.FirstArraySlice = slice;
        view.NumArraySlices = 1;
        views[slice] = texture.CreateView(view);
    }
    return views[slice].get();
}

}  // namespace

gfx::TextureView* ResolvedTexture::SliceView(std::uint32_t slice) {
    if (!texture || slice >= array_size) return nullptr;
    // Sizes the vector on the first call and changes nothing later, so views already made keep
    // their slots.
    slice_views.resize(array_size);
    return SliceRenderTarget(*texture, slice_views, slice);
}

gfx::TextureView* ResolvedTexture::PackedSliceView(gfx::RenderDevice* device, std::uint32_t slice) {
    if (cube || !texture || slice >= array_size) return nullptr;
    if (!packed_texture) {
        // The device is needed only to make the companion; once that exists, a call without one
        // still gets its view. A failed creation leaves packed_texture empty, so unlike in
        // GetOrCreate the next call tries again.
        if (!device) return nullptr;
        gfx::TextureDesc desc;
        desc.Name = "DevuvoZAvezirod resolve packed " + std::to_string(guest_width) + "x" +
                    std::to_string(guest_height) + "x" + std::to_string(array_size);
        desc.Type = gfx::RESOURCE_DIM_TEX_2D_ARRAY;
        // The companion has the host size and slice count of the main texture, so a texel has the
        // same position in both.
        desc.Width = host_width;
        desc.Height = host_height;
        desc.ArraySizeOrDepth = array_size;
        desc.Format = gfx::TEX_FORMAT_RGBA8_UNORM;
        desc.BindFlags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
        packed_texture = device->CreateTexture(desc);
        if (!packed_texture) return nullptr;
        packed_shader_view = packed_texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
        packed_slice_views.resize(array_size);
    }
    return SliceRenderTarget(*packed_texture, packed_slice_views, slice);
}

std::uint64_t ResolvedTexture::Bytes() const {
    std::uint64_t bytes = texture ? TextureBytes(texture->GetDesc()) : 0;
    // The companion is made lazily, so this size can grow after creation. MemoryBytes and
    // ReleaseUnused ask again each time rather than keeping a stored size.
    if (packed_texture) bytes += TextureBytes(packed_texture->GetDesc());
    return bytes;
}

ResolvedTextures::ResolvedTextures() {
    // ApplyPending swaps these two vectors, so either can be the one the callback appends to. Both
    // need the full capacity for push_back in Queue to stay free of allocation.
    pending_ranges_.reserve(kPendingCapacity);
    work_ranges_.reserve(kPendingCapacity);
}
// The runtime holds `this` as the callback's context, so the registration must end before the
// object does.
ResolvedTextures::~ResolvedTextures() { AttachGuestMemory(nullptr); }

void ResolvedTextures::AttachGuestMemory(GuestMemory* memory) {
    // The old registration is dropped through the old memory object, which therefore has to
    // outlive the attachment; only then is guest_memory_ replaced.
    if (guest_memory_ && callback_handle_) {
        guest_memory_->runtime_memory().UnregisterPhysicalMemoryInvalidationCallback(callback_handle_);
    }
    callback_handle_ = nullptr;
    guest_memory_ = memory;
    if (guest_memory_) {
        callback_handle_ =
            guest_memory_->runtime_memory().RegisterPhysicalMemoryInvalidationCallback(OnPhysicalMemoryInvalidated, this);
    }
}

std::pair<std::uint32_t, std::uint32_t> ResolvedTextures::OnPhysicalMemoryInvalidated(void* context,
                                                                                       std::uint32_t first,
                                                                                       std::uint32_t length,
                                                                                       bool exact) {
    // Guest physical memory ends at the mirror's end: a range past it covers no resolve, and one that
    // runs over the end is cut there rather than wrapping round to low addresses.
    if (length != 0 && first < GuestMemory::kBufferSize) {
        // The guard above leaves at least one byte in the cut length, and Queue relies on that
        // when it computes length - 1. An inexact report counts as a CPU write.
        static_cast<ResolvedTextures*>(context)->Queue(first, std::min(length, GuestMemory::kBufferSize - first),
                                                       !exact);
    }
    // The answer is the full 32-bit range for every report, including those that were ignored.
    return {kNoLimitFirst, kNoLimitLast};
}

void ResolvedTextures::Queue(std::uint32_t first, std::uint32_t length, bool cpu_write) {
    const std::uint32_t last = first + (length - 1);
    std::lock_guard lock(mutex_);
    if (!pending_ranges_.empty()) {
        PendingInvalidation& back = pending_ranges_.back();
        // Merges only with the newest range, and only when both are of the same kind, since a CPU
        // write is judged differently in ApplyTo. Touching is enough: with 0x1000-0x1FFF queued, a
        // report of 0x1000 bytes at 0x2000 passes as 0x2000 <= 0x1FFF + 1 and widens the entry to
        // 0x1000-0x2FFF. The sums are 64-bit so that they cannot wrap at the top of the address
        // space.
        if (back.cpu_write == cpu_write && first <= std::uint64_t{back.last} + 1 &&
            std::uint64_t{first} + length >= back.first) {
            back.first = std::min(back.first, first);
            back.last = std::max(back.last, last);
            pending_.store(true, std::memory_order_release);
            return;
        }
    }
    if (pending_ranges_.size() == kPendingCapacity) {
        // Full: one wider range ends at least what the two would have; a CPU write among them ends it
        // without the comparison that could have kept it.
        PendingInvalidation& back = pending_ranges_.back();
        back.first = std::min(back.first, first);
        back.last = std::max(back.last, last);
        back.cpu_write = back.cpu_write || cpu_write;
    } else {
        pending_ranges_.push_back({first, last, cpu_write});
    }
    pending_.store(true, std::memory_order_release);
}

std::vector<PendingInvalidation> ResolvedTextures::PendingRanges() const {
    std::lock_guard lock(mutex_);
    return pending_ranges_;
}

std::uint64_t ResolvedTextures::GuestHash(std::uint32_t address, std::uint32_t length) const {
    if (!guest_memory_) return 0;
    const std::uint32_t start = address % GuestMemory::kBufferSize;
    const std::uint32_t clamped = std::min(length, GuestMemory::kBufferSize - start);
    // The start is wrapped into the buffer and the length cut at its end, so the hash never reads
    // past the mirror. The same address and length cover the same bytes each time, which makes two
    // hashes comparable.
    return XXH3_64bits(guest_memory_->runtime_memory().physical_membase() + start, clamped);
}

void ResolvedTextures::ApplyPending() {
    {
        std::lock_guard lock(mutex_);
        // The swap keeps the lock short: the callback can go on queueing while the textures are
        // compared and hashed outside it.
        std::swap(pending_ranges_, work_ranges_);
        // Cleared under the same lock as the swap. A range queued afterwards sets the flag again,
        // so it is not lost between the two steps.
        pending_.store(false, std::memory_order_relaxed);
    }
    for (auto& [key, texture] : textures_) {
        // A texture that was never resolved has length 0 and covers no guest bytes, so it has no
        // range to compare. One that is already overwritten has nothing left to lose.
        if (texture.texture && !texture.overwritten && texture.guest_length != 0) ApplyTo(texture);
    }
    // Must be empty before the next swap makes it the queue again; clear() keeps the reserved
    // capacity.
    work_ranges_.clear();
}

void ResolvedTextures::ApplyTo(ResolvedTexture& texture) {
    const std::uint64_t first = texture.guest_address;
    // Inclusive, like the queued ranges, and 64-bit so that a range near the top of the address
    // space does not wrap.
    const std::uint64_t last = first + texture.guest_length - 1;
    const PendingInvalidation* overlap = nullptr;
    bool cpu_write = false;
    for (const PendingInvalidation& range : work_ranges_) {
        if (range.first > last || range.last < first) continue;
        overlap = &range;
        // One CPU write settles the outcome, so the search stops there and the log names that
        // range. Otherwise the whole queue is scanned and the log names the last range that
        // overlapped.
        if (range.cpu_write) {
            cpu_write = true;
            break;
        }
    }
    if (!overlap) return;
    const std::uint64_t frames = frame_counter_ - texture.last_write;
    // A CPU write ends the texture without hashing, even if it stored the same bytes. For other
    // reports the bytes decide: an equal hash means guest memory still holds what it held when the
    // watch was set up.
    if (!cpu_write && GuestHash(texture.guest_address, texture.guest_length) == texture.content_hash) {
        ++kept_count;
        if (kept_messages_ < kMessageCap) {
            ++kept_messages_;
            REX_LOG_INFO(
                "[devuvo_z_avezirod] resolve target {:#x} {}x{}x{} guest format {} kept: guest memory {:#x}-{:#x} "
                "allocated, released or reprotected with its data unchanged, {} frames after its last resolve{}",
                texture.guest_address, texture.guest_width, texture.guest_height, texture.array_size,
                texture.guest_format, overlap->first, overlap->last, frames, NotLoggedAgain(kept_messages_));
        }
        // The range is marked again and content_hash stays, as the bytes still match it. With
        // watched left true, the next resolve of the same length takes the early return in
        // NoteWritten.
        if (guest_memory_) guest_memory_->NoteGpuWritten(texture.guest_address, texture.guest_length);
        texture.watched = true;
        return;
    }
    // The texture is kept and only flagged: GetOrCreate still returns it as a destination, and
    // NoteWritten clears the flag. Dropping watched makes that next resolve mark and hash the
    // range afresh.
    texture.overwritten = true;
    texture.watched = false;
    // The generation moves when a texture is added, written, invalidated or released, so an equal
    // value means lookups would still give the same answers. Keeping a texture above does not move
    // it.
    ++generation_;
    ++invalidated_count;
    Forget(texture, StaleResolve::kInvalidated);
    if (invalidated_messages_ < kMessageCap) {
        ++invalidated_messages_;
        REX_LOG_INFO(
            "[devuvo_z_avezirod] resolve target {:#x} {}x{}x{} guest format {} invalidated: guest memory "
            "{:#x}-{:#x} {}, {} frames after its last resolve{}",
            texture.guest_address, texture.guest_width, texture.guest_height, texture.array_size, texture.guest_format,
            overlap->first, overlap->last,
            cpu_write ? "written by the CPU" : "allocated, released or read into with new data", frames,
            NotLoggedAgain(invalidated_messages_));
    }
}

void ResolvedTextures::Forget(ResolvedTexture& texture, std::uint8_t reason) {
    // There is one record per address, so a later event there replaces the earlier one, whatever
    // the size or format, and allows its message to be logged again.
    StaleResolve& stale = stale_resolves_[texture.guest_address];
    stale = {texture.guest_width, texture.guest_height, texture.guest_format, texture.last_write, frame_counter_,
             reason, false};
}

ResolvedTexture* ResolvedTextures::GetOrCreate(std::uint32_t guest_address, std::uint32_t guest_format,
                                               std::uint32_t width, std::uint32_t height, std::uint32_t array_size,
                                               bool cube, bool shadow, bool native) {
    ApplyInvalidations();
    // Set before the key is built, so a cube has one identity whatever array size the caller
    // passed.
    if (cube) array_size = 6;
    const ResolvedKey key{guest_address, guest_format, width, height, array_size, cube, shadow, native};
    if (auto found = textures_.find(key); found != textures_.end()) {
        // An entry without a texture records an earlier failure and is answered with none. An
        // overwritten texture is returned as well, since the caller is about to fill it.
        return found->second.texture ? &found->second : nullptr;
    }
    // Inserted before anything can fail, so that a failure is remembered and the warning below
    // appears once per key. Map nodes do not move, so the pointer handed out stays valid until
    // ReleaseUnused erases the entry.
    ResolvedTexture& entry = textures_[key];
    ++generation_;
    entry.last_use = frame_counter_;
    const gfx::TEXTURE_FORMAT format = ResolveHostFormat(guest_format);
    if (format == gfx::TEX_FORMAT_UNKNOWN) {
        REX_LOG_WARN("[devuvo_z_avezirod] resolve to texture format {} not supported", guest_format);
        return nullptr;
    }
    static constexpr float kNativeScale[2] = {1.0f, 1.0f};
    // Shadow takes precedence over native when both are set. At a render scale of 1.5, a width of
    // 1280 becomes 1920 on the host, while a native texture keeps 1280.
    const float* scale = shadow ? shadow_scale : native ? kNativeScale : render_scale;
    gfx::TextureDesc desc;
    desc.Name = std::string(cube ? "DevuvoZAvezirod resolve cube " : "DevuvoZAvezirod resolve ") +
                std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(array_size) + " at " +
                std::to_string(guest_address) + (shadow ? " shadow" : native ? " native" : "");
    desc.Type = cube ? gfx::RESOURCE_DIM_TEX_CUBE : gfx::RESOURCE_DIM_TEX_2D_ARRAY;
    desc.Width = ScaledSize(scale[0], width);
    desc.Height = ScaledSize(scale[1], height);
    desc.ArraySizeOrDepth = array_size;
    desc.Format = format;
    desc.BindFlags = gfx::BIND_SHADER_RESOURCE | gfx::BIND_RENDER_TARGET;
    entry.texture = device ? device->CreateTexture(desc) : gfx::Ref<gfx::Texture>();
    if (!entry.texture) return nullptr;
    entry.shader_view = entry.texture->GetDefaultView(gfx::TEXTURE_VIEW_SHADER_RESOURCE);
    if (!cube) {
        gfx::TextureViewDesc view;
        view.ViewType = gfx::TEXTURE_VIEW_SHADER_RESOURCE;
        view.TextureDim = gfx::RESOURCE_DIM_TEX_2D;
        view.FirstArraySlice = 0;
        view.NumArraySlices = 1;
        entry.slice0_view = entry.texture->CreateView(view);
        entry.sample_view = entry.slice0_view.get();
    }
    // Filled in only once the texture exists. Failed entries keep their defaults, including
    // address 0, so code that walks the map must test `texture` before using these fields.
    entry.host_width = desc.Width;
    entry.host_height = desc.Height;
    entry.array_size = array_size;
    entry.guest_width = width;
    entry.guest_height = height;
    entry.guest_format = guest_format;
    entry.host_format = static_cast<std::uint16_t>(format);
    entry.cube = cube;
    entry.guest_address = guest_address;
    entry.scale[0] = scale[0];
    entry.scale[1] = scale[1];
    entry.shadow = shadow;
    entry.native = native;
    REX_LOG_INFO("[devuvo_z_avezirod] new resolve target: {:#x} {}x{}x{}{}{} guest format {} ({}x{} on the host)",
                 guest_address, width, height, array_size, cube ? " cube" : "",
                 shadow   ? " (shadow map)"
                 : native ? " (native: a reduced copy of the screen, D127)"
                          : "",
                 guest_format, desc.Width, desc.Height);
    return &entry;
}

void ResolvedTextures::NoteWritten(ResolvedTexture& texture, std::uint32_t guest_length) {
    // Reports queued before this resolve concern the old contents. Applied after `overwritten` is
    // cleared below, they could end the texture that was just written.
    ApplyInvalidations();
    // Incremented before use, so the first stamp is 1 and 0 keeps meaning that no resolve has
    // written the texture.
    texture.write_stamp = ++write_stamp_counter_;
    ++generation_;
    texture.last_use = texture.last_write = frame_counter_;
    texture.overwritten = false;
    stale_resolves_.erase(texture.guest_address);
    // The range is still marked and its hash still stands, so a target resolved every frame at the
    // same length skips both. A different length covers other bytes and needs a new mark and hash.
    if (texture.watched && guest_length == texture.guest_length) return;
    texture.guest_length = guest_length;
    texture.watched = guest_memory_ != nullptr && guest_length != 0;
    if (texture.watched) {
        guest_memory_->NoteGpuWritten(texture.guest_address, guest_length);
        texture.content_hash = GuestHash(texture.guest_address, guest_length);
    }
}

// Starts at the lowest possible key for the address and stops at the first other address.
// `overwritten` is tested only on the winner: if the textures have stamps 5 and 9 and the one with
// 9 is overwritten, the result is none, not the older picture with 5.
template <typename Match>
ResolvedTexture* ResolvedTextures::Latest(std::uint32_t guest_address, Match match) {
    ApplyInvalidations();
    ResolvedTexture* latest = nullptr;
    for (auto it = textures_.lower_bound(ResolvedKey{guest_address, 0, 0, 0, 0, 0, 0, 0});
         it != textures_.end() && it->first.guest_address == guest_address; ++it) {
        ResolvedTexture& texture = it->second;
        if (!texture.texture || !match(texture)) continue;
        if (!latest || texture.write_stamp > latest->write_stamp) latest = &texture;
    }
    return latest && !latest->overwritten ? latest : nullptr;
}

ResolvedTexture* ResolvedTextures::FindCurrent(std::uint32_t guest_address) {
    return Latest(guest_address, [](const ResolvedTexture&) { return true; });
}

ResolvedTexture* ResolvedTextures::FindCurrentOfKind(std::uint32_t guest_address, bool cube) {
    // The kind is matched before stamps are compared, so a newer texture of the other kind at this
    // address does not hide the one asked for.
    return Latest(guest_address, [cube](const ResolvedTexture& texture) { return texture.cube == cube; });
}

void ResolvedTextures::NoteGuestRead(std::uint32_t guest_address) {
    auto found = stale_resolves_.find(guest_address);
    if (found == stale_resolves_.end()) return;
    // Every read at a remembered address is counted, while the message below appears once per
    // record and stops at the cap.
    ++stale_reads;
    StaleResolve& stale = found->second;
    if (stale.logged || stale_read_messages_ >= kMessageCap) return;
    stale.logged = true;
    ++stale_read_messages_;
    REX_LOG_INFO(
        "[devuvo_z_avezirod] a draw reads guest memory at {:#x}, where a resolve wrote a {}x{} texture of guest "
        "format {}: {} {} frames ago, {} frames after its last resolve; it reads what guest memory holds there "
        "instead{}",
        guest_address, stale.width, stale.height, stale.guest_format,
        stale.reason == StaleResolve::kFreedUnused ? "freed unused" : "invalidated", frame_counter_ - stale.event_frame,
        stale.event_frame - stale.last_write, NotLoggedAgain(stale_read_messages_));
}

std::uint64_t ResolvedTextures::MemoryBytes() const {
    std::uint64_t bytes = 0;
    for (const auto& [key, texture] : textures_) bytes += texture.Bytes();
    return bytes;
}

Released ResolvedTextures::ReleaseUnused(std::uint64_t frames, std::uint64_t budget_bytes) {
    // This is the clock for last_use, last_write and the ages in the messages, so it advances on
    // every call, also when nothing is released.
    ++frame_counter_;
    Released released;
    if (frame_counter_ % kReleasePeriod != 0) return released;
    std::uint64_t total = MemoryBytes();
    std::vector<std::map<ResolvedKey, ResolvedTexture>::iterator> candidates;
    for (auto it = textures_.begin(); it != textures_.end(); ++it) {
        // With `frames` at 600 and the counter at 1200, a texture last used in frame 599 qualifies
        // and one used in frame 600 does not. Failed entries are passed over and stay in the map,
        // which keeps them from being retried.
        if (it->second.texture && it->second.last_use + frames < frame_counter_) candidates.push_back(it);
    }
    // Overwritten textures first, as nothing draws them again; then the least recently used.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
        if (a->second.overwritten != b->second.overwritten) return a->second.overwritten;
        return a->second.last_use < b->second.last_use;
    });
    for (const auto& it : candidates) {
        ResolvedTexture& texture = it->second;
        // The sort makes this stop correct: from the first texture not overwritten, all the rest
        // are of that kind too. With a budget of 100 and a total of 120, freeing an overwritten
        // texture of 30 leaves 90, and the others stay.
        if (!texture.overwritten && total <= budget_bytes) break;
        // Only a texture that a resolve has written leaves a record. One already invalidated has
        // its record replaced with the freed reason.
        if (texture.write_stamp != 0) Forget(texture, StaleResolve::kFreedUnused);
        const std::uint64_t bytes = texture.Bytes();
        ++released.count;
        released.bytes += bytes;
        total -= bytes;
        // Erasing from a map invalidates only the erased iterator, so the remaining candidates
        // stay usable. Pointers to this texture or its views end here.
        textures_.erase(it);
    }
    if (released.count != 0) ++generation_;
    return released;
}

}  // namespace devuvo_z_avezirod
