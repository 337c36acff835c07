/*
 * Gives the update tests what they need around an installation: folders and files on disk, release
 * archives served from a local server, a complete update run, and file operations that fail on
 * demand. A test usually builds a folder, serves a release, passes that release to RunUpdate and
 * compares snapshots of the folder from before and after. The fault helpers install a hook in the
 * launcher's file operations, so they have to be created before the run they are meant to disturb.
 */
#include "install_fixture.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>

#include "support/temp_folder.h"

namespace stagefire::test {
namespace fs = std::filesystem;

fs::path UniqueFolder(const std::string& stem) {
    // One counter serves every stem, and it is raised before use, so the first folder ends in -1
    // and no number comes twice within the process.
    static std::atomic<int> counter{0};
    const fs::path folder = ProcessTempFolder() / (stem + "-" + std::to_string(++counter));
    fs::create_directories(folder);
    return folder;
}

void PutFile(const fs::path& path, const std::string& bytes, mode_t mode) {
    fs::create_directories(path.parent_path());
    // The stream is closed at the end of this statement, so the mode is set on a finished file.
    // Setting it last also keeps the umask from changing it and lets a read-only file be written
    // first.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), mode);
}

TreeSnapshot Snapshot(const fs::path& root) {
    TreeSnapshot snapshot;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        struct stat status {};
        ::lstat(entry.path().c_str(), &status);
        // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file
        // type. A folder keeps the placeholder text as its bytes.
        FileImage image{.bytes = "<folder>", .mode = mode_t(status.st_mode & 07777)};
        if (!entry.is_directory()) {
            std::ifstream in(entry.path(), std::ios::binary);
            image.bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        // Keys are relative to the root, so snapshots of two different folders can be compared
        // directly.
        snapshot[entry.path().lexically_relative(root).generic_string()] = image;
    }
    return snapshot;
}

std::string Sha256Hex(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    // Each byte gives two digits, the high half first: 0xa7 becomes "a7", and a whole SHA-256
    // digest becomes 64 characters.
    for (unsigned int i = 0; i < length; ++i) text += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return text;
}

std::vector<std::uint8_t> MakeArchive(const std::vector<ArchiveFile>& files) {
    std::vector<ZipWriterEntry> entries;
    for (const ArchiveFile& file : files) entries.push_back({.name = file.name, .data = {file.bytes.begin(), file.bytes.end()}});
    return WriteZip(entries);
}

launcher::Release ServeRelease(LoopbackServer& server, const std::vector<std::uint8_t>& archive, const std::string& name) {
    server.Route("/" + name, {.body = std::string(archive.begin(), archive.end())});
    launcher::Release release;
    release.tag = "v0.2.0";
    release.version = launcher::ParseVersion(release.tag);
    release.archive_name = name;
    release.archive_url = server.Url("/" + name);
    // Size and digest come from the very bytes being served, so the release is consistent as
    // returned. A test that wants a mismatch can change a field afterwards.
    release.archive_size = archive.size();
    release.sha256 = Sha256Hex(archive.data(), archive.size());
    return release;
}

void ServeTrickledRelease(LoopbackServer& server, const std::string& launcher, std::chrono::milliseconds pause) {
    // The padding by itself is larger than one 12 MiB piece, so the archive needs at least two,
    // and the delay falls while the download is still running. Method 0 stores the entries
    // uncompressed, which keeps that size.
    std::string padding((24u << 20) - 4096, '\0');
    for (std::size_t i = 0; i < padding.size(); ++i) padding[i] = char(i * 2654435761u >> 24);
    const std::vector<std::uint8_t> archive = WriteZip({{.name = "StagefireLauncher", .data = {launcher.begin(), launcher.end()}, .method = 0},
                                                       {.name = "StagefireRecomp", .data = {'g'}, .method = 0},
                                                       {.name = "padding.bin", .data = {padding.begin(), padding.end()}, .method = 0}});
    server.Route("/Stagefire.zip", {.body = std::string(archive.begin(), archive.end()), .piece = 12u << 20, .delay = pause});
    const std::string asset = R"({"name":"Stagefire.zip","browser_download_url":")" + server.Url("/Stagefire.zip") +
                              R"(","size":25165824,"digest":"sha256:)" + Sha256Hex(archive.data(), archive.size()) + R"("})";
    server.Route("/releases", {.body = R"([{"tag_name":"v0.2.0","body":"new","published_at":"2024-03-05T12:00:00Z","assets":[)" +
                                       asset + "]}]"});
}

UpdateRun RunUpdate(const launcher::Release& release, const fs::path& folder) {
    UpdateRun run;
    // The mutex and the condition are declared outside the inner block so that they outlive the
    // update, whose worker uses them through on_state.
    std::mutex mutex;
    std::condition_variable ended;
    {
        launcher::Update update;
        update.http_options = {.connect_timeout_ms = 5000, .stall_seconds = 10};
        // Set before Start, so that the first state is not missed. Every report is kept in order,
        // and the latest is also what the wait below looks at.
        update.on_state = [&](const launcher::UpdateProgress& progress) {
            const std::lock_guard lock(mutex);
            run.states.push_back(progress.state);
            run.last = progress;
            ended.notify_all();
        };
        update.Start(release, folder);
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping, so an update that has already ended is not
        // waited for. After 30 seconds the wait gives up, and the caller finds an unfinished state
        // in run.last.
        ended.wait_for(lock, std::chrono::seconds(30), [&] {
            const launcher::UpdateState state = run.last.state;
            return state == launcher::UpdateState::Done || state == launcher::UpdateState::Failed ||
                   state == launcher::UpdateState::Cancelled;
        });
    }  // the worker has ended here: a failure's roll-back and clean-up are done
    return run;
}

FailNthFileOp::FailNthFileOp(launcher::FileOp op, int call, int error) {
    // The count is shared through a pointer so that copies of the hook go on from the same number.
    // Only calls of the chosen kind raise it: with call = 2 the first passes, the second gets the
    // error and later ones pass again.
    auto seen = std::make_shared<int>(0);
    launcher::SetFileOpFaultForTests([=](launcher::FileOp asked, const fs::path&) {
        return asked == op && ++*seen == call ? error : 0;
    });
}

Undeletable::Undeletable(std::vector<std::string> names) {
    // Matches on the file name alone, in whatever folder it lies, and fails every removal of it
    // with EBUSY, while other operations on the same file go through.
    launcher::SetFileOpFaultForTests([names = std::move(names)](launcher::FileOp op, const fs::path& path) {
        const bool listed = std::find(names.begin(), names.end(), path.filename().string()) != names.end();
        return op == launcher::FileOp::Remove && listed ? EBUSY : 0;
    });
}

}  // namespace stagefire::test
