/*
 * Mirrors the guest's physical memory in a GPU buffer, page by page. UploadRanges first updates
 * the records of the requested pages and marks the watched ones current, then compares the pages
 * with what the mirror holds and uploads the runs that changed. Pages uploaded again and again
 * stop being watched and are compared at use, with a CPU copy or by hash, until they have been
 * quiet long enough. EndFrame advances the frame count and the windows behind those decisions.
 * Initialize has to succeed before pages are uploaded.
 */
#include "guest_memory.h"

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/current_thread.h"
#include "platform/thread_start.h"
#include "platform/virtual_memory.h"
#include "rex/graphics/spirv_shader_translator.h"
#include "runtime/cvar_define.h"
#include "runtime/global_critical_region.h"
#include "runtime/logging.h"
#include "runtime/test_seams.h"

REX_DEFINE_bool(devuvo_z_avezirod_unwatch_rewritten, true, "DevuvoZAvezirod",
                "Guest memory pages the game rewrites every frame are compared by hash at each use instead of "
                "being watched for writes (D97)");
REX_DEFINE_bool(devuvo_z_avezirod_map_guest_memory, true, "DevuvoZAvezirod",
                "Every guest memory page read once on a thread of its own when the draw path starts, so that the "
                "renderer's copies of new data (a screen's textures) do not map each page as they read it (D108)");
REX_DEFINE_bool(devuvo_z_avezirod_compare_unwatched, true, "DevuvoZAvezirod",
                "Pages left unwatched (D97) are compared with a copy of what the mirror holds, kept on the CPU, "
                "instead of by hash (D110)");

namespace devuvo_z_avezirod {
namespace {

constexpr std::uint32_t kBufferMegabytes = GuestMemory::kBufferSize >> 20;
// The first counted upload sets a page's count to 1, so the eighth in close succession makes it
// unwatched.
constexpr std::uint8_t kRewriteLimit = 8;
constexpr double kReferenceFrameTime = 16.666666666666668;
constexpr double kFrameTimeWeight = 0.015625;
constexpr std::string_view kFaultCommit = "guest_memory.commit";

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Without a clock the steady clock is used. A clock passed in must count nanoseconds and bear
// being called from the mapping thread as well as in EndFrame.
GuestMemory::GuestMemory(rex::memory::Memory& memory, gfx::RenderDevice& device, gfx::DeviceContext* context,
                         SteadyClock clock)
    : SharedMemory(memory), device_(device), context_(context), clock_(clock ? std::move(clock) : SteadyNanoseconds) {}

GuestMemory::~GuestMemory() {
    StopMappingAhead();
    platform::ReleaseAddressSpace(cpu_copy_, kBufferSize);
    cpu_copy_ = nullptr;
    range_views_.clear();
    buffer_.reset();
}

bool GuestMemory::Initialize() {
    StartTracking();
    const std::uint32_t page_count = kBufferSize >> page_size_log2();
    // Hash 0 means that the page's contents in the mirror are unknown, so the first comparison of
    // a page counts as a change and uploads it.
    page_hashes_.assign(page_count, 0);
    page_records_.assign(page_count, GuestPageRecord{});
    batch_stamps_.assign(page_count, 0);

    gfx::BufferDesc desc;
    desc.Name = "DevuvoZAvezirod guest memory";
    desc.Size = kBufferSize;
    desc.BindFlags = gfx::BIND_INDEX_BUFFER | gfx::BIND_SHADER_RESOURCE | gfx::BIND_UNORDERED_ACCESS;
    desc.Usage = gfx::USAGE_DEFAULT;
    desc.CPUAccessFlags = gfx::CPU_ACCESS_NONE;
    desc.Mode = gfx::BUFFER_MODE_RAW;
    desc.ElementByteStride = 0;
    desc.ImmediateContextMask = 1;
    buffer_ = device_.CreateBuffer(desc);
    if (!buffer_) {
        REX_LOG_ERROR("[devuvo_z_avezirod] could not create the {} MB guest memory buffer", kBufferMegabytes);
        return false;
    }
    shader_resource_view_ = buffer_->GetDefaultView(gfx::BUFFER_VIEW_SHADER_RESOURCE);
    unordered_access_view_ = buffer_->GetDefaultView(gfx::BUFFER_VIEW_UNORDERED_ACCESS);

    // Shaders bind guest memory in the form the translator declares for this device's range limit.
    const std::uint64_t limit = device_.GetAdapterInfo().MaxStorageBufferRange;
    // The 64-bit limit is capped before the cast: 4 GiB would otherwise wrap to 0.
    const rex::graphics::SharedMemoryForm form = rex::graphics::SharedMemoryFormForRange(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max())));
    if (form.binding_count <= 1) {
        range_srvs_ = {shader_resource_view_};
        range_uavs_ = {unordered_access_view_};
    } else {
        for (std::uint32_t i = 0; i < form.binding_count; ++i) {
            for (const gfx::BUFFER_VIEW_TYPE type : {gfx::BUFFER_VIEW_SHADER_RESOURCE, gfx::BUFFER_VIEW_UNORDERED_ACCESS}) {
                gfx::BufferViewDesc view;
                view.Name = desc.Name;
                view.ViewType = type;
                view.ByteOffset = std::uint64_t{i} * form.binding_size;
                view.ByteWidth = form.binding_size;
                gfx::Ref<gfx::BufferView> made = buffer_->CreateView(view);
                (type == gfx::BUFFER_VIEW_SHADER_RESOURCE ? range_srvs_ : range_uavs_).push_back(made.get());
                range_views_.push_back(std::move(made));
            }
        }
    }

    if (FLAGS_devuvo_z_avezirod_map_guest_memory) StartMapAhead();

    // Takes address space without memory behind it; UploadUnwatched commits it unit by unit as
    // pages need it. If the reservation fails the pages are compared by hash, so Initialize still
    // succeeds.
    cpu_copy_ = static_cast<std::uint8_t*>(platform::ReserveAddressSpace(kBufferSize));
    if (cpu_copy_ == nullptr) {
        REX_LOG_WARN("[devuvo_z_avezirod] could not reserve {} MB for the unwatched pages' copy: they are compared by hash",
                     kBufferMegabytes);
    }
    committed_units_.assign(kBufferSize / kCopyCommitUnit / 64, 0);
    copy_valid_.assign((page_count + 63) / 64, 0);
    committed_copy_bytes_ = 0;
    compare_with_copy_ = cpu_copy_ != nullptr && FLAGS_devuvo_z_avezirod_compare_unwatched;
    return true;
}

const std::uint8_t* GuestMemory::GuestBytes(std::uint32_t address) const {
    return memory().physical_membase() + (address & (kBufferSize - 1));
}

void GuestMemory::SetCopyValid(std::uint32_t page, bool valid) {
    const std::uint64_t bit = std::uint64_t{1} << (page & 63);
    if (valid) {
        copy_valid_[page >> 6] |= bit;
    } else {
        copy_valid_[page >> 6] &= ~bit;
    }
}

// Resets a page's rewrite history, so that it has to reach kRewriteLimit afresh before it is left
// unwatched. The count of unwatched pages drops just for a page that was unwatched, which keeps it
// exact.
void GuestMemory::ReturnToWatched(std::uint32_t page) {
    GuestPageRecord& record = page_records_[page];
    if (record.state == kUnwatched) --unwatched_page_count_;
    record.state = kWatched;
    record.rewrite_count = 0;
    record.last_counted_upload = 0;
    SetCopyValid(page, false);
}

bool GuestMemory::UploadRanges(const std::vector<PageRange>& upload_page_ranges) {
    for (const PageRange& range : upload_page_ranges) {
        // Marking comes before the bytes are read. A guest write that lands in between can then
        // make the page stale again, while marking after the copy would hide that write.
        // CompareAndUpload also relies on the states settled here.
        UpdateRecordsAndMarkCurrent(range);
        CompareAndUpload(range);
    }
    return true;
}

void GuestMemory::UpdateRecordsAndMarkCurrent(const PageRange& range) {
    const std::uint32_t shift = page_size_log2();
    std::uint32_t run_first = 0;
    std::uint32_t run_count = 0;
    bool run_texture = false;
    const auto flush = [&] {
        if (run_count != 0) MarkRangeCurrent(run_first << shift, run_count << shift, run_texture);
        run_count = 0;
    };
    for (std::uint32_t page = range.first_page; page < range.first_page + range.page_count; ++page) {
        GuestPageRecord& record = page_records_[page];
        bool unwatched = false;
        if (record.state == kTexturePage) {
        } else if (texture_request_depth >= 1 || !unwatch_enabled_) {
            if (record.state == kUnwatched) {
                ReturnToWatched(page);
                // Invalidated before the flush below marks the page current; the other way round
                // it would be left stale.
                InvalidateRange(page << shift, 1u << shift, true);
            }
            // From here on the page takes the empty first branch, so it is not counted and does
            // not become unwatched.
            if (texture_request_depth >= 1) record.state = kTexturePage;
        } else if (record.state == kUnwatched) {
            unwatched = true;
        } else if (record.last_counted_upload != 0 &&
                   frame_counter_ - record.last_counted_upload + 1 <= rewrite_window_) {
            // last_counted_upload holds the frame plus one, which leaves 0 for no upload. With a
            // window of 16, a page counted in frame 10 stores 11: an upload in frame 26 gives 26 -
            // 11 + 1 = 16 and counts, one in frame 27 gives 17 and starts again at 1. A second
            // upload in the same frame gives 0 and counts too.
            if (record.rewrite_count < 255) ++record.rewrite_count;
            record.last_counted_upload = frame_counter_ + 1;
            if (record.rewrite_count >= kRewriteLimit) {
                record.state = kUnwatched;
                record.last_change = frame_counter_;
                ++unwatched_page_count_;
                unwatched = true;
            }
        } else {
            record.rewrite_count = 1;
            record.last_counted_upload = frame_counter_ + 1;
        }
        const bool texture = record.state == kTexturePage;
        // An unwatched page ends the run and is not marked current, so a later request brings it
        // here again and CompareAndUpload looks at its bytes.
        if (unwatched || (run_count != 0 && texture != run_texture)) flush();
        if (unwatched) continue;
        if (run_count == 0) {
            run_first = page;
            run_texture = texture;
        }
        ++run_count;
    }
    flush();
}

void GuestMemory::CompareAndUpload(const PageRange& range) {
    const std::uint32_t shift = page_size_log2();
    const std::uint32_t page_size = 1u << shift;
    PendingRun run;
    for (std::uint32_t page = range.first_page; page < range.first_page + range.page_count; ++page) {
        GuestPageRecord& record = page_records_[page];
        const bool unwatched = record.state == kUnwatched;
        if (batch_flag) {
            // Inside a batch an unwatched page is compared once per stamp. The run is flushed
            // because the skipped page breaks its adjacency.
            if (unwatched && batch_stamps_[page] == batch_stamp) {
                FlushRun(run);
                continue;
            }
            batch_stamps_[page] = batch_stamp;
        }
        const std::uint8_t* guest = GuestBytes(page << shift);
        bool changed;
        RunKind kind = RunKind::kHashed;
        if (unwatched && compare_with_copy_) {
            compared_bytes += page_size;
            // CopyValid is tested first: without it the copy's memory may not be committed, and
            // reading it would fault.
            changed = !CopyValid(page) || std::memcmp(guest, cpu_copy_ + (std::size_t{page} << shift), page_size) != 0;
            kind = RunKind::kCopy;
        } else {
            if (unwatched) compared_bytes += page_size;
            const std::uint64_t hash = page_hashes_[page];
            // Watched pages are hashed too, so a page rewritten with the same bytes is not
            // uploaded again.
            changed = hash == 0 || XXH3_64bits(guest, page_size) != hash;
        }
        if (unwatched) {
            if (changed) {
                record.last_change = frame_counter_;
            } else if (frame_counter_ - record.last_change >= rewatch_window_) {
                // With a window of 120, a page last changed in frame 500 returns in frame 620 at
                // the earliest. A page held as a copy has hash 0, so its next comparison by hash
                // uploads it once more and gives it one.
                ReturnToWatched(page);
            }
        }
        if (!changed) {
            skipped_bytes += page_size;
            FlushRun(run);
            continue;
        }
        if (run.page_count != 0 && run.kind != kind) FlushRun(run);
        if (run.page_count == 0) run = {page, 0, kind};
        ++run.page_count;
    }
    FlushRun(run);
}

void GuestMemory::FlushRun(PendingRun& run) {
    if (run.page_count == 0) return;
    // UploadUnwatched returns false before it has sent anything, so the fallback does not upload
    // the pages twice.
    if (run.kind != RunKind::kCopy || !UploadUnwatched(run.first_page, run.page_count)) {
        UploadHashed(run.first_page, run.page_count);
    }
    run.page_count = 0;
}

void GuestMemory::CountUpload(std::uint64_t bytes) {
    uploaded_bytes += bytes;
    ++upload_count;
    ++upload_generation_;
    // An update moves the buffer out of its readable state, so MakeReadable has to transition it
    // again.
    readable_ = false;
}

// Turns compare_with_copy_ off at once, so the rest of a range under way is compared by hash, and
// EndFrame cannot turn it back on while cpu_copy_ is null. Pages held as copies have hash 0 and
// are uploaded again when next compared.
void GuestMemory::GiveUpCopy() {
    REX_LOG_WARN("[devuvo_z_avezirod] could not commit memory for the unwatched pages' copy: they are compared by "
                 "hash from now on");
    platform::ReleaseAddressSpace(cpu_copy_, kBufferSize);
    cpu_copy_ = nullptr;
    committed_copy_bytes_ = 0;
    compare_with_copy_ = false;
    std::fill(committed_units_.begin(), committed_units_.end(), 0);
    std::fill(copy_valid_.begin(), copy_valid_.end(), 0);
}

bool GuestMemory::UploadUnwatched(std::uint32_t first_page, std::uint32_t count) {
    if (cpu_copy_ == nullptr) return false;
    const std::uint32_t shift = page_size_log2();
    const std::uint32_t start = first_page << shift;
    const std::uint32_t length = count << shift;
    for (std::uint32_t unit = start / kCopyCommitUnit; unit <= (start + length - 1) / kCopyCommitUnit; ++unit) {
        const std::uint64_t bit = std::uint64_t{1} << (unit & 63);
        if (committed_units_[unit >> 6] & bit) continue;
        if (rex::seams::FaultInjected(kFaultCommit) ||
            !platform::CommitAddressSpace(cpu_copy_ + std::size_t{unit} * kCopyCommitUnit, kCopyCommitUnit)) {
            GiveUpCopy();
            return false;
        }
        committed_units_[unit >> 6] |= bit;
        committed_copy_bytes_ += kCopyCommitUnit;
    }
    // The guest may write while this copies, so the upload takes its bytes from the copy: the
    // mirror and the copy then agree even if guest memory has moved on.
    std::memcpy(cpu_copy_ + start, GuestBytes(start), length);
    context_->UpdateBuffer(buffer_.get(), start, length, cpu_copy_ + start, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    for (std::uint32_t page = first_page; page < first_page + count; ++page) {
        SetCopyValid(page, true);
        page_hashes_[page] = 0;
    }
    CountUpload(length);
    return true;
}

void GuestMemory::UploadHashed(std::uint32_t first_page, std::uint32_t count) {
    const std::uint32_t shift = page_size_log2();
    const std::uint32_t start = first_page << shift;
    const std::size_t length = std::size_t{count} << shift;
    staging_.resize(length);
    // Hash and upload both use this snapshot, so the hash matches the mirror's bytes even if the
    // guest writes meanwhile.
    std::memcpy(staging_.data(), GuestBytes(start), length);
    for (std::uint32_t i = 0; i < count; ++i) {
        page_hashes_[first_page + i] = XXH3_64bits(staging_.data() + (std::size_t{i} << shift), std::size_t{1} << shift);
        SetCopyValid(first_page + i, false);
    }
    context_->UpdateBuffer(buffer_.get(), start, length, staging_.data(), gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    CountUpload(length);
}

// Puts captured bytes into the mirror without touching guest memory. Returns false, with nothing
// sent, for a range outside the buffer or for bytes guest memory already holds.
bool GuestMemory::WriteCapturedData(gfx::DeviceContext* context, std::uint32_t address, const void* data,
                                    std::uint32_t length) {
    // Subtracting avoids the overflow that address + length could have: 16 bytes before the end, a
    // length of 32 exceeds 16 and is refused.
    if (address >= kBufferSize || length == 0 || length > kBufferSize - address) return false;
    if (std::memcmp(GuestBytes(address), data, length) == 0) return false;
    context->UpdateBuffer(buffer_.get(), address, length, data, gfx::RESOURCE_STATE_TRANSITION_MODE_TRANSITION);
    CountUpload(length);
    const std::uint32_t shift = page_size_log2();
    const std::uint32_t last_page = static_cast<std::uint32_t>((std::uint64_t{address} + length - 1) >> shift);
    for (std::uint32_t page = address >> shift; page <= last_page; ++page) {
        // The mirror now differs from guest memory, so the next comparison has to count these
        // pages as changed and restore guest memory's bytes. A zero stamp keeps a batch from
        // skipping them as long as batch_stamp is not 0.
        page_hashes_[page] = 0;
        SetCopyValid(page, false);
        batch_stamps_[page] = 0;
    }
    InvalidateRange(address, length, true);
    return true;
}

void GuestMemory::NoteGpuWritten(std::uint32_t address, std::uint32_t length) {
    if (address < kBufferSize && length != 0) {
        // In 64 bits: a length past the mirror's end must not wrap the last page below the first.
        const std::uint64_t last_byte = std::min<std::uint64_t>(std::uint64_t{address} + length - 1, kBufferSize - 1);
        const std::uint32_t shift = page_size_log2();
        for (std::uint32_t page = address >> shift; page <= static_cast<std::uint32_t>(last_byte >> shift); ++page) {
            ReturnToWatched(page);
            page_records_[page].state = kTexturePage;
        }
    }
    MarkRangeCurrent(address, length, true);
}

void GuestMemory::MakeReadable(gfx::DeviceContext* context) {
    if (readable_) return;
    gfx::StateTransitionDesc transition(buffer_.get(), gfx::RESOURCE_STATE_UNKNOWN,
                                        gfx::RESOURCE_STATE_INDEX_BUFFER | gfx::RESOURCE_STATE_SHADER_RESOURCE, true);
    context->TransitionResourceStates(1, &transition);
    readable_ = true;
}

void GuestMemory::EndFrame() {
    ++frame_counter_;
    unwatch_enabled_ = FLAGS_devuvo_z_avezirod_unwatch_rewritten;
    const std::int64_t now = clock_();
    if (last_frame_end_ != 0) {
        const double dt = static_cast<double>(now - last_frame_end_) / 1'000'000.0;
        // The average moves by 1/64 of the difference: from 16 ms, one frame of 32 ms gives 16.25.
        // Gaps of 100 ms or more are left out so that one stall does not shift the windows.
        if (dt > 0.0 && dt < 100.0) smoothed_frame_time_ += (dt - smoothed_frame_time_) * kFrameTimeWeight;
    }
    last_frame_end_ = now;
    // Shorter frames widen both windows so that they span about the same time. At 240 frames a
    // second the factor is 4, giving 64 and 480 frames; at 60 or fewer it is 1, giving 16 and 120.
    const double factor = std::clamp(kReferenceFrameTime / smoothed_frame_time_, 1.0, 4.0);
    rewrite_window_ = static_cast<std::uint32_t>(std::lround(16.0 * factor));
    rewatch_window_ = static_cast<std::uint32_t>(std::lround(120.0 * factor));
    compare_with_copy_ = cpu_copy_ != nullptr && FLAGS_devuvo_z_avezirod_compare_unwatched;
}

void GuestMemory::StopMappingAhead() {
    stop_map_ahead_.store(true, std::memory_order_release);
    if (map_ahead_thread_.joinable()) map_ahead_thread_.join();
}

void GuestMemory::StartMapAhead() {
    std::string why;
    if (std::optional<std::thread> thread = platform::StartThread(why, [this] { MapAhead(); })) {
        map_ahead_thread_ = std::move(*thread);
    } else {
        // A help, not a need: the pages are mapped when a copy first reads them instead.
        REX_LOG_WARN("[devuvo_z_avezirod] guest memory: the thread that maps pages ahead cannot start ({}); pages are "
                     "mapped as they are first read",
                     why);
    }
}

// Reading a page of the physical memory file that the guest never wrote would create it: only pages
// that exist are read, the others count as pages without access.
void GuestMemory::MapAhead() {
    platform::NameCurrentThread("DevuvoZAvezirod guest memory mapping");
    platform::LowerCurrentThreadPriority();
    const std::int64_t start = clock_();
    std::vector<std::uint8_t> scratch(kMapAheadStep, 0);
    constexpr std::uint32_t kProbes = kMapAheadStep / kMapAheadProbe;
    std::uint8_t resident[kProbes];
    const std::uint8_t* view = memory().physical_membase();
    std::uint64_t failed_pages = 0;
    for (std::uint64_t offset = 0; offset < kBufferSize && !stop_map_ahead_.load(std::memory_order_acquire);
         offset += kMapAheadStep) {
        const std::uint8_t* step = view + offset;
        if (!platform::PagesResident(step, kMapAheadStep, kMapAheadProbe, resident)) {
            // Counted in probes of kMapAheadProbe bytes, not in the mirror's pages; a step whose
            // residency cannot be found out counts in full.
            failed_pages += kProbes;
            continue;
        }
        // Quick path: one read maps the whole step. If it fails, the loop below tries the probes
        // one at a time, so an unreadable one does not cost the rest.
        if (std::all_of(resident, resident + kProbes, [](std::uint8_t r) { return r != 0; }) &&
            platform::ReadOwnMemory(step, scratch.data(), kMapAheadStep)) {
            continue;
        }
        for (std::uint32_t probe = 0; probe < kProbes; ++probe) {
            if (resident[probe] == 0 ||
                !platform::ReadOwnMemory(step + std::size_t{probe} * kMapAheadProbe, scratch.data(), 1)) {
                ++failed_pages;
            }
        }
    }
    const double elapsed = static_cast<double>(clock_() - start) / 1'000'000.0;
    REX_LOG_INFO("[devuvo_z_avezirod] guest memory mapped ahead in {:.0f} ms ({} pages without access) (D108)", elapsed,
                 failed_pages);
}

}  // namespace devuvo_z_avezirod
