#include "runtime/content/content_manager.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "platform/bounded_read.h"
#include "platform/replace_file.h"
#include "runtime/content/stfs_layout.h"
#include "runtime/content/stfs_reader.h"
#include "runtime/kernel/kernel_log.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/kernel/seam_points.h"

namespace rex::system::xam {
namespace {

constexpr const char* kOfflineUser = "0000000000000000";

std::string Hex8(std::uint32_t value) { return fmt::format("{:08X}", value); }

// The package file mapped read-only: packages run to gigabytes, and only the blocks of each file are read.
// Only a regular file is mapped, through the bounded open: it does not wait (a FIFO would block it
// until a writer comes, and a terminal would become the process's controlling one).
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& path) {
        std::uint64_t size = 0;
        platform::ReadFailure failure;
        const int fd = platform::OpenBoundedFile(path, kPackageFileLimit, size, failure);
        if (fd < 0) {
            opened_ = failure.refusal != platform::ReadRefusal::kMissing;
            why_ = "it is " + platform::DescribeReadFailure(failure);
            return;
        }
        if (size > 0) {
            void* data = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                data_ = static_cast<const std::uint8_t*>(data);
                size_ = std::size_t(size);
            } else {
                why_ = "it cannot be mapped";
            }
        } else {
            why_ = "it is empty";
        }
        opened_ = true;
        ::close(fd);
    }
    ~MappedFile() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    bool opened() const { return opened_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Why there are no bytes, when there are none.
    const std::string& why() const { return why_; }

private:
    // The most blocks a package's 24-bit block numbers reach, of 4 KiB each.
    static constexpr std::uint64_t kPackageFileLimit = std::uint64_t{64} << 30;

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool opened_ = false;
    std::string why_;
};

bool IsInside(const std::filesystem::path& folder, const std::filesystem::path& target) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::weakly_canonical(folder, error);
    if (error) return false;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(target, error);
    if (error) return false;
    const std::filesystem::path relative = canonical.lexically_relative(base);
    return !relative.empty() && *relative.begin() != "..";
}

// The first entry whose path an earlier entry has too, compared without regard to ASCII case as the
// console's file system and the Windows one compare names: installing both would keep only one.
const stfs::PackageEntry* RepeatedEntry(const std::vector<stfs::PackageEntry>& entries) {
    std::unordered_set<std::string> seen;
    for (const stfs::PackageEntry& entry : entries) {
        std::string key = entry.relative_path.generic_string();
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
        if (!seen.insert(std::move(key)).second) return &entry;
    }
    return nullptr;
}

void PutBig32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = char(value >> (24 - 8 * i));
}

}  // namespace

std::filesystem::path ContentManager::ContentFolder(std::uint32_t title_id, std::uint32_t content_type,
                                                    const std::filesystem::path& package_name) const {
    return user_data_root_ / kOfflineUser / Hex8(title_id) / Hex8(content_type) / package_name;
}

std::filesystem::path ContentManager::HeaderFile(std::uint32_t title_id, std::uint32_t content_type,
                                                 const std::filesystem::path& package_name) const {
    std::filesystem::path name = package_name;
    name += ".header";
    return user_data_root_ / kOfflineUser / Hex8(title_id) / "Headers" / Hex8(content_type) / name;
}

X_STATUS ContentManager::InstallContent(const std::filesystem::path& package) {
    const X_STATUS status = Install(package);
    seam::JournalFormat("content.install", "{:08X} {}", status, package.string());
    return status;
}

X_STATUS ContentManager::Install(const std::filesystem::path& package) {
    if (seam::Fault(seam::kFaultContentInstall)) return X_STATUS_UNSUCCESSFUL;
    if (user_data_root_.empty()) {
        REX_KERNEL_LOG(err, "[content] no user data folder to install {} into", package.string());
        return X_STATUS_UNSUCCESSFUL;
    }
    const MappedFile file(package);
    if (!file.opened()) {
        REX_KERNEL_LOG(err, "[content] {} cannot be opened", package.string());
        return X_STATUS_NO_SUCH_FILE;
    }
    std::string why = file.why();
    const std::optional<stfs::Package> listing = file.bytes().empty() ? std::nullopt : stfs::ReadPackage(file.bytes(), &why);
    if (!listing) {
        REX_KERNEL_LOG(err, "[content] {} refused: {}", package.string(), why);
        return X_STATUS_UNSUCCESSFUL;
    }

    // The run mode installs content of the title it loaded: another title's package would land where
    // this game never looks. Without a loaded title (no executable) the package's own title counts.
    const std::uint32_t title = kernel_state_ ? kernel_state_->title_id() : 0;
    if (title != 0 && listing->title_id != title) {
        REX_KERNEL_LOG(err, "[content] {} refused: it is content of title {}, not of this title {}", package.string(),
                       Hex8(listing->title_id), Hex8(title));
        return X_STATUS_UNSUCCESSFUL;
    }
    if (const stfs::PackageEntry* repeated = RepeatedEntry(listing->entries)) {
        REX_KERNEL_LOG(err, "[content] {} refused: two of its entries are named {}", package.string(),
                       repeated->relative_path.string());
        return X_STATUS_UNSUCCESSFUL;
    }

    const std::filesystem::path name = package.filename();
    const std::filesystem::path folder = ContentFolder(listing->title_id, listing->content_type, name);
    const std::filesystem::path header = HeaderFile(listing->title_id, listing->content_type, name);
    for (const stfs::PackageEntry& entry : listing->entries) {
        if (!IsInside(folder, folder / entry.relative_path)) {
            REX_KERNEL_LOG(err, "[content] {} refused: {} would lie outside its folder", package.string(),
                           entry.relative_path.string());
            return X_STATUS_UNSUCCESSFUL;
        }
    }

    // The launcher counts a package as installed once its header file exists: it goes last, and a
    // failure takes away everything this installation wrote.
    std::error_code error;
    std::filesystem::remove(header, error);
    std::filesystem::remove_all(folder, error);
    auto fail = [&](std::string_view what, const std::filesystem::path& path) {
        REX_KERNEL_LOG(err, "[content] {} not installed: {} {}", package.string(), what, path.string());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::path header_tmp = header;
        header_tmp += ".tmp";
        std::filesystem::remove(header_tmp, ignored);
        std::filesystem::remove(header, ignored);
        return X_STATUS_UNSUCCESSFUL;
    };
    if (!std::filesystem::create_directories(folder, error) && error) return fail("cannot create", folder);
    const std::span<const std::uint8_t> bytes = file.bytes();
    for (const stfs::PackageEntry& entry : listing->entries) {
        const std::filesystem::path target = folder / entry.relative_path;
        if (entry.folder) {
            std::filesystem::create_directories(target, error);
            if (error) return fail("cannot create", target);
            continue;
        }
        std::string content;
        content.reserve(entry.size);
        std::uint32_t left = entry.size;
        for (std::uint64_t offset : entry.byte_offsets) {
            const std::uint32_t take = std::min(left, stfs::kBlockSize);
            content.append(reinterpret_cast<const char*>(bytes.data() + offset), take);
            left -= take;
        }
        if (!platform::ReplaceFile(target, content)) return fail("cannot write", target);
    }

    std::string record(kHeaderFileSize, '\0');
    PutBig32(record, 0, listing->content_type);
    PutBig32(record, 4, listing->title_id);
    // A package without a display name leaves the bytes zero (and has no bytes to copy from).
    std::copy_n(listing->display_name_bytes.begin(), std::min(listing->display_name_bytes.size(), kHeaderFileSize - 8),
                record.begin() + 8);
    std::filesystem::create_directories(header.parent_path(), error);
    if (error || !platform::ReplaceFile(header, record)) return fail("cannot write", header);
    REX_KERNEL_LOG(info, "[content] {} installed for title {}: {} entries in {}", package.string(),
                   Hex8(listing->title_id), listing->entries.size(), folder.string());
    return X_STATUS_SUCCESS;
}

}  // namespace rex::system::xam
