#include "launcher/setup/game_files_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "launcher/setup/game_file_names.h"
#include "launcher/setup/image_file.h"
#include "launcher/setup/system_error_text.h"
#include "platform/own_file.h"
#include "platform/replace_file.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPieceSize = 8u << 20;
constexpr std::uint64_t kSpaceMargin = 64u << 20;

struct CopyItem {
    const XdvdfsFile* source;
    std::string destination;  // relative to the target
};

// The copy order: every other file by its data's place in the image (walk order among equals), then the
// executable that the check read, under the exact name "default.xex" that the game and the launcher
// look for on a case-sensitive file system.
std::vector<CopyItem> CopyOrder(const XdvdfsVolume& volume, const XdvdfsFile* executable) {
    std::vector<CopyItem> items;
    items.reserve(volume.files.size());
    for (const XdvdfsFile& file : volume.files) {
        if (&file != executable) items.push_back({&file, file.path});
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const CopyItem& a, const CopyItem& b) { return a.source->offset < b.source->offset; });
    if (executable) items.push_back({executable, "default.xex"});
    return items;
}

// "<name>.part", or ".part2", ".part3" … when the listing itself holds that name.
std::string TemporaryName(const std::string& destination, const std::unordered_set<std::string>& taken) {
    std::string name = destination + ".part";
    for (int n = 2; taken.count(name); ++n) name = destination + ".part" + std::to_string(n);
    return name;
}

// One run's files on disk, so that a failure or a cancel can take them back.
class RunRecord {
public:
    RunRecord(fs::path target, const std::vector<std::string>& folders) : target_(std::move(target)), folders_(folders) {}

    void SetTemporary(fs::path path) { temporary_ = std::move(path); }
    // A file that took the place of an older copy is not taken back: the older copy is gone, and the
    // new one of the same game keeps the installation whole.
    void Written(fs::path destination, bool replaced) {
        temporary_.clear();
        if (!replaced) written_.push_back(std::move(destination));
    }

    // Only files that this run added go, then each listed folder that is left empty; the target stays.
    void RollBack() noexcept {
        std::error_code ignored;
        if (!temporary_.empty()) fs::remove(temporary_, ignored);
        temporary_.clear();
        for (const fs::path& file : written_) fs::remove(file, ignored);
        written_.clear();
        for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
            const fs::path path = target_ / *folder;
            if (fs::is_directory(fs::symlink_status(path, ignored)) && fs::is_empty(path, ignored)) {
                fs::remove(path, ignored);
            }
        }
    }

private:
    fs::path target_;
    const std::vector<std::string>& folders_;
    fs::path temporary_;
    std::vector<fs::path> written_;
};

}  // namespace

GameFilesExtraction::~GameFilesExtraction() {
    stop_.store(true);
    JoinWorker();
}

void GameFilesExtraction::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

void GameFilesExtraction::Start(const fs::path& image, const XdvdfsVolume& volume, const fs::path& target) {
    stop_.store(true);
    JoinWorker();
    stop_.store(false);
    {
        std::lock_guard guard(lock_);
        progress_ = ExtractionProgress{};
        progress_.state = ExtractionState::Running;
        progress_.total = volume.total;
    }
    worker_ = std::thread([this, image, volume, target] { ExtractGameFiles(*this, image, volume, target); });
}

bool GameFilesExtraction::Cancel() {
    const bool previous = stop_.exchange(true);
    JoinWorker();
    return previous;
}

ExtractionProgress GameFilesExtraction::Progress() const {
    std::lock_guard guard(lock_);
    return progress_;
}

void GameFilesExtraction::Fail(const fs::path& path, int error) {
    std::string message = SystemErrorText(error);
    std::lock_guard guard(lock_);
    progress_.state = ExtractionState::Failed;
    progress_.path = path.string();
    progress_.message = std::move(message);
}

void ExtractGameFiles(GameFilesExtraction& extraction, const fs::path& image_path, const XdvdfsVolume& volume,
                      const fs::path& target) {
    // Every destination is built from these names alone, so a listing that would leave the target
    // (a crafted image, or a listing from elsewhere) is refused before anything is created.
    for (const std::string& folder : volume.folders) {
        if (!IsAllowedImagePath(folder)) return extraction.Fail(target / folder, EINVAL);
    }
    for (const XdvdfsFile& file : volume.files) {
        if (!IsAllowedImagePath(file.path)) return extraction.Fail(target / file.path, EINVAL);
    }

    // The check read the one root entry of that name; with two, which one a file system keeps differs.
    const GameExecutableEntry executable = FindGameExecutable(volume);
    if (executable.ambiguous) return extraction.Fail(target / "default.xex", EINVAL);

    RunRecord record(target, volume.folders);
    try {
        const std::vector<CopyItem> items = CopyOrder(volume, executable.file);
        std::unordered_set<std::string> taken(volume.folders.begin(), volume.folders.end());
        for (const CopyItem& item : items) taken.insert(item.destination);

        int error = 0;
        const auto image = ImageFile::Open(image_path, ImageFile::Access::Sequential, &error);
        if (!image) return extraction.Fail(image_path, error);

        std::error_code ignored;
        fs::create_directories(target, ignored);
        for (const std::string& folder : volume.folders) fs::create_directories(target / folder, ignored);

        const auto set_done = [&] {
            std::lock_guard guard(extraction.lock_);
            extraction.progress_.file.clear();
            extraction.progress_.state = ExtractionState::Done;
        };
        if (items.empty()) return set_done();

        // An executable from an earlier run stays until this run's own is complete: it comes last, from
        // "default.xex.part" beside it, so a failed or cancelled run leaves that installation ready.
        std::vector<std::uint8_t> buffer(kPieceSize);
        for (std::size_t index = 0; index < items.size(); ++index) {
            const XdvdfsFile& source = *items[index].source;
            const fs::path destination = target / items[index].destination;
            const fs::path temporary = target / TemporaryName(items[index].destination, taken);
            {
                std::lock_guard guard(extraction.lock_);
                extraction.progress_.file = source.path;
            }
            fs::create_directories(destination.parent_path(), ignored);
            // Never through a link or into a FIFO that stands at the part's name: only a part of a run
            // cut short is replaced.
            const int fd = platform::CreateOwnFile(temporary, 0644);
            if (fd < 0) {
                const int open_error = errno;
                record.RollBack();
                return extraction.Fail(destination, open_error);
            }
            record.SetTemporary(temporary);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            const auto abandon = [&] {
                ::close(fd);
                record.RollBack();
            };

            std::int64_t offset = source.offset;
            std::uint64_t remaining = source.size;
            while (remaining > 0) {
                if (extraction.piece_hook_) extraction.piece_hook_(index, extraction.stop_);
                if (extraction.stop_.load(std::memory_order_relaxed)) {
                    abandon();
                    std::lock_guard guard(extraction.lock_);
                    extraction.progress_.state = ExtractionState::Cancelled;
                    return;
                }
                const std::size_t piece = std::size_t(std::min<std::uint64_t>(remaining, kPieceSize));
                if (!image->ReadAt(offset, buffer.data(), piece, &error)) {
                    abandon();
                    return extraction.Fail(image_path, error == 0 ? kEndOfFileError : error);
                }
                if (!platform::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(buffer.data()), piece))) {
                    error = errno;
                    abandon();
                    return extraction.Fail(destination, error);
                }
                {
                    std::lock_guard guard(extraction.lock_);
                    extraction.progress_.done += piece;
                }
                offset += std::int64_t(piece);
                remaining -= piece;
            }
            // The rename must never put a file in place whose data the disk may not hold yet.
            bool kept = ::fsync(fd) == 0;
            error = errno;
            if (::close(fd) != 0 && kept) {
                kept = false;
                error = errno;
            }
            if (!kept) {
                record.RollBack();
                return extraction.Fail(destination, error);
            }
            struct stat older {};
            const bool replaced = ::lstat(destination.c_str(), &older) == 0;
            if (::rename(temporary.c_str(), destination.c_str()) != 0) {
                const int rename_error = errno;
                record.RollBack();
                return extraction.Fail(destination, rename_error);
            }
            record.Written(destination, replaced);
        }
        platform::SyncFolderEntries(target);
        for (const std::string& folder : volume.folders) platform::SyncFolderEntries(target / folder);
        set_done();
    } catch (const std::exception&) {
        // Only an allocation can throw here; the run ends failed and takes its files back.
        record.RollBack();
        extraction.Fail(target, ENOMEM);
    }
}

std::uint64_t FreeDiskSpace(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return 0;
    return std::uint64_t(info.f_bavail) * std::uint64_t(info.f_frsize);
}

bool EnoughSpaceToExtract(std::uint64_t free_bytes, std::uint64_t total) {
    return free_bytes == 0 || free_bytes >= total + kSpaceMargin;
}

}  // namespace launcher
