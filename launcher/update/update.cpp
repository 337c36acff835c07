/*
 * Carries an update through its stages on the worker: download, digest check, unpacking into
 * staging, then swapping files into the installation one at a time. Run drives the stages and
 * leaves the last two to Install, which touches no installed file until the archive is unpacked
 * and both programs are found in it. The list of replaced files ties the swap to its undo:
 * RollBack walks it after a failure, and success deletes the backups it names. Backups that resist
 * deletion go into a list file that CleanUpdateLeftovers works through at a later start. Progress
 * crosses threads under mutex_.
 */
#include "launcher/update/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "launcher/update/file_ops.h"
#include "launcher/update/sha256.h"
#include "launcher/update/zip_archive.h"
#include "platform/bounded_read.h"
#include "platform/replace_file.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLauncherProgram = "StagefireLauncher";
constexpr std::string_view kGameProgram = "StagefireRecomp";
constexpr std::string_view kBackupSuffix = ".old-update";
constexpr const char* kLeftoversFile = "update-leftovers.txt";
// The names of the files a finished update could not remove; far more is no list this launcher wrote.
constexpr std::uint64_t kLeftoversLimit = 1u << 20;

// Changes ASCII letters only ('A' 65 becomes 'a' 97), so the result does not depend on the locale
// and UTF-8 bytes pass through unchanged.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return lower;
}

// The player's data, the game's data, the staging folder, the logs and every settings file stay as
// they are, whatever a release carries.
bool KeptAsInstalled(std::string_view relative) {
    // Without a '/', find gives npos and the whole name is compared, so a plain file called
    // "Update" is kept too.
    const std::string first = Lower(relative.substr(0, relative.find('/')));
    if (first == "userdata" || first == "assets" || first == "update" || first == "logs") return true;
    // The ending counts at every depth and in either case, as in "config/Video.TOML". The size
    // test comes first because the subtraction would wrap on a shorter name.
    return relative.size() >= 5 && Lower(relative.substr(relative.size() - 5)) == ".toml";
}

// Compares the whole relative path, with case: a program inside a subfolder does not count.
bool IsProgram(std::string_view relative) { return relative == kLauncherProgram || relative == kGameProgram; }

// Codes of a file that another program holds.
bool InUse(int error) { return error == EACCES || error == EPERM || error == EBUSY || error == ETXTBSY; }

// The entry's name less the common top folder, when every entry lies in the first one's.
std::string CommonTopFolder(const std::vector<ZipEntry>& entries) {
    if (entries.empty()) return {};
    const std::size_t slash = entries.front().name.find('/');
    if (slash == std::string::npos) return {};
    // The slash stays in the prefix, so "rel-1/" does not match an entry "rel-10/a". Entries
    // "rel-1/" and "rel-1/StagefireRecomp" give "rel-1/".
    const std::string top = entries.front().name.substr(0, slash + 1);
    for (const ZipEntry& entry : entries)
        if (!entry.name.starts_with(top)) return {};
    return top;
}

bool WriteWhole(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::error_code ignored;
    // An error here needs no handling of its own: without the folder the open below fails.
    fs::create_directories(path.parent_path(), ignored);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = platform::WriteAll(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // close comes first in the expression so that the descriptor is released even after a failed
    // write; its result counts because a write error may surface only there.
    return ::close(fd) == 0 && written;
}

// One swapped file, as RollBack needs it to restore the old state.
struct Replaced {
    fs::path target;
    fs::path backup;  // empty when the target did not exist
};

// The first free backup name beside `target`. Names this run already holds a backup under are never
// reused: deleting one would lose the original it keeps for the roll-back.
fs::path BackupName(const fs::path& target, const std::vector<Replaced>& replaced) {
    for (int number = 1;; ++number) {
        fs::path name = target;
        name += std::string(kBackupSuffix) + (number > 1 ? std::to_string(number) : "");
        const bool taken = std::any_of(replaced.begin(), replaced.end(), [&](const Replaced& r) { return r.backup == name; });
        if (taken) continue;
        struct stat status {};
        // A stale backup from an earlier run is deleted and its name reused; if it cannot be
        // deleted, the next number is tried: "x.old-update", then "x.old-update2".
        if (FileStatus(name, status) != 0 || RemoveFile(name) == 0) return name;
    }
}

// Undoes the swaps from last to first. The order matters when one target was swapped twice: the
// second backup holds the first new file, so the original must be the last one moved back. A
// target without a backup was new and is just deleted.
void RollBack(const std::vector<Replaced>& replaced) {
    for (auto pair = replaced.rbegin(); pair != replaced.rend(); ++pair) {
        RemoveFile(pair->target);
        if (!pair->backup.empty()) MoveIntoPlace(pair->backup, pair->target);
    }
}

void AppendLeftovers(const fs::path& install_folder, const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    // Appending keeps the names that earlier updates left in the list and that still wait for
    // deletion.
    std::FILE* file = std::fopen((install_folder / kLeftoversFile).c_str(), "ab");
    if (!file) return;
    // The list keeps the line ends of the format that older launchers read.
    for (const std::string& line : lines) std::fprintf(file, "%s\r\n", line.c_str());
    std::fclose(file);
}

}  // namespace

// Splits at each '/' and tests the pieces. Empty pieces are refused, so "a//b" and "a/" both fail;
// "a/b" passes.
bool IsSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\' || path.find(':') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        // min turns npos into the path's length, which marks the last component.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (component.empty() || component == "." || component == "..") return false;
        for (const char c : component)
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
        if (end == path.size()) return true;
        start = end + 1;
    }
}

void RemoveTree(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void CleanUpdateLeftovers(const fs::path& install_folder) {
    RemoveTree(install_folder / "update");
    const fs::path list = install_folder / kLeftoversFile;
    // A list of a few names; what is no such list (a FIFO, a huge file) is neither waited on nor read.
    const std::optional<std::string> bytes = platform::ReadBoundedFile(list, kLeftoversLimit);
    if (!bytes) return;
    std::istringstream in(*bytes);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Each line names a file to delete, so it must pass the same path rule as an archive
        // entry. A line that fails is also dropped from the rewritten list.
        if (line.empty() || !IsSafeRelativePath(line)) continue;
        struct stat status {};
        const fs::path leftover = install_folder / line;
        // A backup that is already gone counts as done; one that still cannot be deleted stays
        // listed for the next start.
        if (FileStatus(leftover, status) != 0 || RemoveFile(leftover) == 0) continue;
        kept += line + "\r\n";
    }
    if (kept.empty()) {
        ::unlink(list.c_str());
    } else {
        platform::ReplaceFile(list, kept);
    }
}

Update::~Update() {
    // The flag must be set before the join, or the wait would last for the whole download. The
    // join is required: the worker uses this object, and destroying a joinable std::thread ends
    // the process.
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
}

void Update::Start(const Release& release, const fs::path& install_folder) {
    cancel_ = true;
    if (worker_.joinable()) worker_.join();
    // Cleared only after the old worker has ended; earlier, that worker could miss the
    // cancellation.
    cancel_ = false;
    {
        const std::lock_guard lock(mutex_);
        progress_ = UpdateProgress{};
        progress_.state = UpdateState::Downloading;
        progress_.total = release.archive_size;
    }
    // This first state is announced on the calling thread, before the worker exists; later ones
    // come from the worker.
    Announce();
    // The lambda captures copies, since the caller's release and path may be gone while the worker
    // still runs.
    worker_ = std::thread([this, release, install_folder] { Run(release, install_folder); });
}

UpdateProgress Update::Progress() const {
    const std::lock_guard lock(mutex_);
    return progress_;
}

// Call without holding mutex_: Progress locks it, and it is not recursive. The callback runs
// unlocked and may call Progress, but on the worker it must not call Start, which would join the
// worker from itself.
void Update::Announce() {
    if (on_state) on_state(Progress());
}

void Update::Fail(std::string text, UpdateErrorKind kind, std::string detail) {
    {
        // State and error texts change under one lock, so a reader never sees Failed without its
        // reason.
        const std::lock_guard lock(mutex_);
        progress_.state = UpdateState::Failed;
        progress_.error = std::move(text);
        progress_.error_kind = kind;
        progress_.detail = std::move(detail);
    }
    Announce();
}

void Update::SetState(UpdateState state) {
    {
        const std::lock_guard lock(mutex_);
        progress_.state = state;
    }
    Announce();
}

void Update::Run(Release release, fs::path install_folder) {
    const fs::path staging = install_folder / "update";
    const fs::path files = staging / "files";
    // Files left by a cut-off run must not mix with those of this one.
    RemoveTree(staging);
    std::error_code error_code;
    fs::create_directories(files, error_code);
    if (error_code) {
        Fail("cannot write " + staging.string());
        return;
    }
    // The archive name is joined to the staging path below, so a name such as "../x" would lead
    // out of it.
    if (release.archive_url.empty() || !IsSafeRelativePath(release.archive_name)) {
        Fail("the release has no archive");
        RemoveTree(staging);
        return;
    }

    const fs::path archive = staging / release.archive_name;
    std::string error;
    // Runs during the download and announces nothing; readers poll Progress for the byte counts. A
    // total of 0 leaves the release's own size in place.
    const auto progress = [this](std::uint64_t received, std::uint64_t total) {
        const std::lock_guard lock(mutex_);
        progress_.received = received;
        if (total != 0) progress_.total = total;
    };
    if (!DownloadFile(release.archive_url, archive, progress, cancel_, error, http_options)) {
        // The flag tells a cancelled download from a failed one, as both return false.
        if (cancel_) {
            SetState(UpdateState::Cancelled);
        } else {
            Fail(error);
        }
        RemoveTree(staging);
        return;
    }

    // From here on cancel_ is not read again, so the run goes on to Done or Failed.
    SetState(UpdateState::Verifying);
    std::string expected = release.sha256;
    if (expected.empty() && !release.sha256_url.empty()) {
        const HttpText text = HttpGetText(release.sha256_url, std::nullopt, http_options);
        // The asset must begin with the digest; what follows it (blanks and a name) is not read.
        if (text.status == 200) expected = Lower(std::string_view(text.body).substr(0, 64));
    }
    // A failed request or a short body also ends here. The length test must precede the
    // comparison: Sha256OfFile returns an empty string on failure, which would equal an empty
    // expected digest.
    if (expected.size() != 64) {
        Fail("the release gives no SHA-256 for its archive", UpdateErrorKind::NoChecksum);
        RemoveTree(staging);
        return;
    }
    if (Sha256OfFile(archive) != expected) {
        Fail("the download does not match its SHA-256", UpdateErrorKind::ChecksumMismatch);
        RemoveTree(staging);
        return;
    }

    SetState(UpdateState::Installing);
    const bool installed = Install(archive, install_folder, files);
    // Staging is removed before Done is announced, so whoever reacts to Done finds it gone. On
    // false, Install has already recorded the failure.
    RemoveTree(staging);
    if (installed) SetState(UpdateState::Done);
}

bool Update::Install(const fs::path& archive_path, const fs::path& install_folder, const fs::path& files) {
    ZipArchive archive;
    std::string error;
    if (!archive.Open(archive_path, error)) {
        Fail(error);
        return false;
    }
    const std::string top = CommonTopFolder(archive.entries());
    std::vector<std::string> extracted;
    std::vector<std::uint8_t> bytes;
    for (const ZipEntry& entry : archive.entries()) {
        if (entry.name.ends_with('/')) continue;
        const std::string relative = entry.name.substr(top.size());
        if (relative.empty()) continue;
        // Checked after the top folder is cut off, because the cut can expose a bad path:
        // "rel/../x" becomes "../x".
        if (!IsSafeRelativePath(relative)) {
            Fail("unsafe path in the archive: " + entry.name);
            return false;
        }
        if (KeptAsInstalled(relative)) continue;
        if (!archive.ReadEntry(entry, bytes, error)) {
            Fail(error);
            return false;
        }
        if (!WriteWhole(files / relative, bytes)) {
            Fail("cannot write " + relative);
            return false;
        }
        extracted.push_back(relative);
    }
    // Both programs must be present before the first installed file is moved.
    const auto holds = [&](std::string_view name) { return std::find(extracted.begin(), extracted.end(), name) != extracted.end(); };
    if (!holds(kLauncherProgram) || !holds(kGameProgram)) {
        Fail("the archive is not a release of this game");
        return false;
    }

    std::vector<Replaced> replaced;
    for (const std::string& relative : extracted) {
        const fs::path target = install_folder / relative;
        const fs::path source = files / relative;
        std::error_code ignored;
        fs::create_directories(target.parent_path(), ignored);
        // Zip attributes are not read, so each new file takes the permissions of the one it replaces:
        // the programs must stay runnable.
        mode_t mode = IsProgram(relative) ? 0755 : 0644;
        fs::path backup;
        struct stat status {};
        if (FileStatus(target, status) == 0) {
            // The mask drops the file type and keeps the permission bits: 0100755 becomes 0755.
            if (S_ISREG(status.st_mode)) mode = status.st_mode & 07777;
            backup = BackupName(target, replaced);
            // This target is not in the list yet, so the roll-back covers just the files swapped
            // before it.
            if (const int code = MoveAside(target, backup)) {
                Fail("cannot replace " + relative + " (" + std::to_string(code) + ")",
                     InUse(code) ? UpdateErrorKind::FileInUse : UpdateErrorKind::General, relative);
                RollBack(replaced);
                return false;
            }
        }
        // Recorded before the new file moves in, so that a failed move also brings this target's
        // backup back.
        replaced.push_back({target, backup});
        ::chmod(source.c_str(), mode);
        if (const int code = MoveIntoPlace(source, target)) {
            Fail("cannot write " + relative + " (" + std::to_string(code) + ")");
            RollBack(replaced);
            return false;
        }
    }

    // The running launcher's own backup may be busy on some systems: what cannot go now goes at a
    // later start.
    std::vector<std::string> leftovers;
    for (const Replaced& pair : replaced) {
        if (pair.backup.empty() || RemoveFile(pair.backup) == 0) continue;
        // Stored relative to the installation with '/' separators, the form CleanUpdateLeftovers
        // accepts, such as "StagefireLauncher.old-update".
        leftovers.push_back(pair.backup.lexically_relative(install_folder).generic_string());
    }
    AppendLeftovers(install_folder, leftovers);
    return true;
}

}  // namespace launcher
