// Test-only front end of the self-update's read side; everything goes to stdout.
//   launcher_update_probe releases URL | get URL | download URL FILE | zip ARCHIVE | install URL FOLDER
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/update/http_client.h"
#include "launcher/update/release_check.h"
#include "launcher/update/update_state.h"
#include "launcher/update/zip_archive.h"

namespace {

const char* OrDash(const std::string& text) { return text.empty() ? "-" : text.c_str(); }

int Releases(const std::string& url) {
    const launcher::UpdateCheck check = launcher::FetchReleases(url);
    if (!check.ok) {
        std::printf("error\t%s\n", check.error.c_str());
        if (check.rate_limited) std::printf("rate_limited\n");
        return 1;
    }
    for (const launcher::Release& release : check.releases) {
        std::printf("%s\t%s\t%" PRIu64 "\t%s\t%s\n", OrDash(release.tag), OrDash(release.archive_name), release.archive_size,
                    OrDash(release.sha256), OrDash(release.sha256_url));
    }
    const auto newer = check.NewerRelease(launcher::ParseVersion(launcher::kBuildVersion));
    std::printf("newer\t%s\n", newer ? newer->tag.c_str() : "none");
    return 0;
}

int Get(const std::string& url) {
    const launcher::HttpText text = launcher::HttpGetText(url, std::nullopt);
    std::printf("status=%d\n", text.status);
    std::fwrite(text.body.data(), 1, text.body.size(), stdout);
    return text.status == 0 ? 1 : 0;
}

int Download(const std::string& url, const char* file) {
    std::atomic<bool> cancel{false};
    std::string error;
    if (launcher::DownloadFile(url, file, nullptr, cancel, error)) return 0;
    std::printf("%s\n", error.c_str());
    return 1;
}

int Zip(const char* path) {
    launcher::ZipArchive archive;
    std::string error;
    if (!archive.Open(path, error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    bool all = true;
    for (const launcher::ZipEntry& entry : archive.entries()) {
        std::vector<std::uint8_t> out;
        if (archive.ReadEntry(entry, out, error)) {
            std::printf("%s\t%zu\n", entry.name.c_str(), out.size());
        } else {
            std::printf("%s\terror: %s\n", entry.name.c_str(), error.c_str());
            all = false;
        }
    }
    return all ? 0 : 1;
}

// The release check of `url`, then the update to its newer release into `folder`: a line per state
// entered, then the failure's kind, text and detail.
int Install(const std::string& url, const char* folder) {
    const launcher::UpdateCheck check = launcher::FetchReleases(url);
    const auto newer = check.NewerRelease(launcher::ParseVersion(launcher::kBuildVersion));
    if (!newer) {
        std::printf("error %s\n", check.ok ? "no newer release" : check.error.c_str());
        return 1;
    }
    std::mutex mutex;
    std::condition_variable changed;
    launcher::UpdateProgress last;
    {
        launcher::Update update;
        update.on_state = [&](const launcher::UpdateProgress& progress) {
            const std::lock_guard lock(mutex);
            std::printf("state %d\n", static_cast<int>(progress.state));
            last = progress;
            changed.notify_all();
        };
        update.Start(*newer, folder);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !launcher::UpdateWorking(last.state); });
    }
    std::printf("kind %d\nerror %s\ndetail %s\n", static_cast<int>(last.error_kind), OrDash(last.error), OrDash(last.detail));
    return last.state == launcher::UpdateState::Done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "releases" && argc == 3) return Releases(argv[2]);
    if (command == "get" && argc == 3) return Get(argv[2]);
    if (command == "download" && argc == 4) return Download(argv[2], argv[3]);
    if (command == "zip" && argc == 3) return Zip(argv[2]);
    if (command == "install" && argc == 4) return Install(argv[2], argv[3]);
    std::fprintf(stderr, "usage: %s releases URL | get URL | download URL FILE | zip ARCHIVE | install URL FOLDER\n", argv[0]);
    return 64;
}
