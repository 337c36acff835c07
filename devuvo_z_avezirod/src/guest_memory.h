#pragma once
// The renderer's copy of guest physical memory on the device: one 512 MiB buffer that translated shaders
// read as their shared memory and texture loads read from. The base decides which pages a request must
// upload; this class uploads them, and
// - stops watching pages the game rewrites all the time, comparing them at each use instead (with a CPU
//   copy of what the buffer holds, or by hash when that copy is off or was given up);
// - remembers the hash of every page uploaded the ordinary way, so rewritten but equal bytes cost no upload;
// - writes data captured with a draw into the buffer for that draw, and marks pages resolves produced;
// - reads all of guest physical memory once on a thread of its own, so first copies do not fault page by page.
// Everything runs on the renderer thread, apart from the map-ahead thread and the base's callback.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "gfx/buffer.h"
#include "gfx/device_context.h"
#include "gfx/ref.h"
#include "gfx/render_device.h"
#include "rex/graphics/shared_memory.h"

namespace devuvo_z_avezirod {

class GuestMemory : public rex::graphics::SharedMemory {
public:
    static constexpr std::uint32_t kCopyCommitUnit = 0x10000;
    static constexpr std::uint32_t kMapAheadStep = 0x10000;
    static constexpr std::uint32_t kMapAheadProbe = 0x1000;

    enum PageState : std::uint8_t { kWatched = 0, kUnwatched = 1, kTexturePage = 2 };
    struct GuestPageRecord {
        std::uint32_t last_counted_upload = 0;  // frame counter + 1; 0 = none
        std::uint32_t last_change = 0;
        std::uint8_t rewrite_count = 0;
        std::uint8_t state = kWatched;
    };

    // Nanoseconds of a steady clock; tests drive frame times through it.
    using SteadyClock = std::function<std::int64_t()>;

    GuestMemory(rex::memory::Memory& memory, gfx::RenderDevice& device, gfx::DeviceContext* context,
                SteadyClock clock = {});
    ~GuestMemory() override;

    // False, with an error logged, when the buffer cannot be created.
    bool Initialize();
    // Ends and joins the thread that maps guest memory ahead. It reads that memory only through checked
    // copies, so this is safe also once the memory is gone.
    void StopMappingAhead();

    gfx::Buffer* buffer() const { return buffer_.get(); }
    gfx::BufferView* shader_resource_view() const { return shader_resource_view_; }
    gfx::BufferView* unordered_access_view() const { return unordered_access_view_; }
    // The views that cover the buffer within the device's storage-buffer range, in address order: one
    // (the default view) where the device binds 512 MiB, else two or four.
    const std::vector<gfx::BufferView*>& shader_resource_range_views() const { return range_srvs_; }
    const std::vector<gfx::BufferView*>& unordered_access_range_views() const { return range_uavs_; }
    rex::memory::Memory& runtime_memory() const { return memory(); }

    // True when the bytes differ from guest memory and were written into the buffer for this draw; the
    // next request of those pages uploads the guest's own bytes again.
    bool WriteCapturedData(gfx::DeviceContext* context, std::uint32_t address, const void* data, std::uint32_t length);
    // A resolve wrote the range: its pages are produced on the device from now on.
    void NoteGpuWritten(std::uint32_t address, std::uint32_t length);
    // One transition for reading after a series of uploads.
    void MakeReadable(gfx::DeviceContext* context);
    void EndFrame();

    // Counters. The draw path takes and resets the first four after each draw.
    std::uint64_t uploaded_bytes = 0;
    std::uint64_t skipped_bytes = 0;
    std::uint64_t compared_bytes = 0;
    std::int32_t upload_count = 0;
    std::uint64_t upload_generation() const { return upload_generation_; }
    std::uint32_t unwatched_page_count() const { return unwatched_page_count_; }
    std::uint64_t committed_copy_bytes() const { return committed_copy_bytes_; }

    // Raised by the guest textures for the length of their update: pages uploaded meanwhile become
    // texture pages.
    std::int32_t texture_request_depth = 0;
    // The draw path's upload-ahead batch: within one stamp an unwatched page is compared once.
    std::uint32_t batch_stamp = 0;
    bool batch_flag = false;

    const GuestPageRecord& page_record(std::uint32_t page) const { return page_records_[page]; }
    std::uint32_t rewrite_window() const { return rewrite_window_; }
    std::uint32_t rewatch_window() const { return rewatch_window_; }
    double smoothed_frame_time() const { return smoothed_frame_time_; }
    bool compare_with_copy() const { return compare_with_copy_; }

protected:
    bool UploadRanges(const std::vector<PageRange>& upload_page_ranges) override;
    // One run of pages to the device: through the CPU copy (false, uploading nothing, when the copy
    // cannot be committed) or through the staging array with their hashes.
    bool UploadUnwatched(std::uint32_t first_page, std::uint32_t count);
    void UploadHashed(std::uint32_t first_page, std::uint32_t count);

private:
    enum class RunKind : std::uint8_t { kCopy, kHashed };
    struct PendingRun {
        std::uint32_t first_page = 0;
        std::uint32_t page_count = 0;
        RunKind kind = RunKind::kHashed;
    };

    // The two passes over one entry: page records and what is current, then comparison and upload.
    void UpdateRecordsAndMarkCurrent(const PageRange& range);
    void CompareAndUpload(const PageRange& range);
    void FlushRun(PendingRun& run);
    void CountUpload(std::uint64_t bytes);
    void ReturnToWatched(std::uint32_t page);
    void GiveUpCopy();
    const std::uint8_t* GuestBytes(std::uint32_t address) const;
    bool CopyValid(std::uint32_t page) const { return (copy_valid_[page >> 6] >> (page & 63)) & 1; }
    void SetCopyValid(std::uint32_t page, bool valid);
    void StartMapAhead();
    void MapAhead();

    gfx::RenderDevice& device_;
    gfx::DeviceContext* context_;
    SteadyClock clock_;

    std::vector<GuestPageRecord> page_records_;
    std::vector<std::uint32_t> batch_stamps_;
    std::uint32_t frame_counter_ = 0;
    std::uint32_t rewrite_window_ = 16;
    std::uint32_t rewatch_window_ = 120;
    double smoothed_frame_time_ = 16.666666666666668;
    std::int64_t last_frame_end_ = 0;
    bool unwatch_enabled_ = true;
    std::uint32_t unwatched_page_count_ = 0;

    gfx::Ref<gfx::Buffer> buffer_;
    gfx::BufferView* shader_resource_view_ = nullptr;
    gfx::BufferView* unordered_access_view_ = nullptr;
    std::vector<gfx::Ref<gfx::BufferView>> range_views_;  // owned here when the range is split
    std::vector<gfx::BufferView*> range_srvs_;
    std::vector<gfx::BufferView*> range_uavs_;

    std::vector<std::uint64_t> page_hashes_;
    std::vector<std::uint8_t> staging_;
    std::uint8_t* cpu_copy_ = nullptr;
    std::vector<std::uint64_t> committed_units_;
    std::vector<std::uint64_t> copy_valid_;
    std::uint64_t committed_copy_bytes_ = 0;
    bool compare_with_copy_ = false;

    std::thread map_ahead_thread_;
    std::atomic<bool> stop_map_ahead_{false};

    std::uint64_t upload_generation_ = 0;
    bool readable_ = false;
};

}  // namespace devuvo_z_avezirod
