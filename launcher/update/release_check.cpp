/*
 * Fetches a release list over HTTP and turns its JSON into releases sorted by version.
 * FetchReleases makes the request and hands each object in the answer to ReadRelease, which drops
 * those it cannot use and lets TakeArchive pick the download. The field readers test a value's
 * type before taking it, so odd input costs a field or one release, not the list. The sort comes
 * last, and NewerRelease relies on it when it looks only at the front.
 */
#include "launcher/update/release_check.h"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

#ifndef STAGEFIRE_RELEASE_API_HOST
// A host name alone: DefaultReleaseListUrl puts the scheme before it and the path after it.
#define STAGEFIRE_RELEASE_API_HOST "api.github.com"
#endif

namespace launcher {
namespace {

using nlohmann::json;

// A text field: empty unless the key holds a string.
std::string Text(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Absent is false; present but not a boolean is "unknown", which skips the release.
std::optional<bool> Flag(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return false;
    if (!it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// The length test comes first because size() - 4 would wrap round on a shorter name.
bool IsZipName(const std::string& name) { return name.size() >= 4 && Lower(name.substr(name.size() - 4)) == ".zip"; }

// The word that names this platform's build among a release's archives, in any case ("Linux" too).
constexpr std::string_view kPlatformWord = "linux";

// Fills the archive fields from the assets; false when the chosen asset's size is not a usable number.
bool TakeArchive(const json& assets, Release& release) {
    const json* chosen = nullptr;
    for (const json& asset : assets) {
        if (!asset.is_object()) continue;
        const std::string name = Text(asset, "name");
        if (!IsZipName(name)) continue;
        // The first archive, unless a later one is this platform's build: then the last of those. An
        // archive of another platform's build would install programs that cannot run here.
        if (chosen && Lower(name).find(kPlatformWord) == std::string::npos) continue;
        // The name, address and digest are replaced together, so they describe the same asset.
        // With "a-win.zip" then "a-linux.zip" the second wins; in the reverse order the first
        // stays.
        chosen = &asset;
        release.archive_name = name;
        release.archive_url = Text(asset, "browser_download_url");
        const std::string digest = Text(asset, "digest");
        release.sha256 = digest.size() >= 7 && digest.starts_with("sha256:") ? Lower(digest.substr(7)) : std::string();
    }
    // A release without an archive is still kept, with its archive fields empty.
    if (!chosen) return true;
    const auto size = chosen->find("size");
    release.archive_size = 0;
    // A missing size stays 0, while a negative, fractional or quoted one drops the whole release.
    if (size != chosen->end()) {
        if (!size->is_number_unsigned()) return false;
        release.archive_size = size->get<std::uint64_t>();
    }
    // A second pass, since the checksum file may stand before its archive in the list. For "a.zip"
    // the name must be exactly "a.zip.sha256".
    for (const json& asset : assets) {
        if (asset.is_object() && Text(asset, "name") == release.archive_name + ".sha256") {
            release.sha256_url = Text(asset, "browser_download_url");
        }
    }
    return true;
}

std::optional<Release> ReadRelease(const json& object) {
    const std::optional<bool> draft = Flag(object, "draft");
    const std::optional<bool> prerelease = Flag(object, "prerelease");
    if (!draft || !prerelease || *draft || *prerelease) return std::nullopt;
    Release release;
    release.tag = Text(object, "tag_name");
    release.version = ParseVersion(release.tag);
    if (!release.version.valid) return std::nullopt;
    release.name = Text(object, "name");
    release.body = Text(object, "body");
    release.published_at = Text(object, "published_at");
    release.html_url = Text(object, "html_url");
    const auto assets = object.find("assets");
    if (assets != object.end() && assets->is_array() && !TakeArchive(*assets, release)) return std::nullopt;
    return release;
}

}  // namespace

std::optional<Release> UpdateCheck::NewerRelease(const Version& current) const {
    if (releases.empty() || !IsNewerVersion(releases.front().version, current)) return std::nullopt;
    return releases.front();
}

std::optional<Release> UpdateCheck::FindRelease(const Version& version) const {
    for (const Release& release : releases) {
        const Version& v = release.version;
        if (v.major == version.major && v.minor == version.minor && v.patch == version.patch &&
            v.dash_suffix == version.dash_suffix) {
            return release;
        }
    }
    return std::nullopt;
}

std::string DefaultReleaseListUrl() {
    // The query asks for one page of 20 entries and FetchReleases requests no further page, so
    // with this address FindRelease sees no more than those.
    return std::string("https://") + STAGEFIRE_RELEASE_API_HOST + "/repos/Velmora/StagefireRecomp/releases?per_page=20";
}

UpdateCheck FetchReleases(const std::string& url, const HttpOptions& options) {
    UpdateCheck check;
    const HttpText answer = HttpGetText(url, "application/vnd.github+json", options);
    check.status = answer.status;
    if (answer.status != 200) {
        // Tested in this order so that an oversized list counts as unreadable whatever status
        // comes with it.
        check.failure = answer.too_large      ? CheckFailure::kNoList
                        : answer.status == 0 ? CheckFailure::kUnreachable
                                             : CheckFailure::kStatus;
        check.rate_limited = answer.rate_limited;
        check.error = !answer.error.empty() ? answer.error : "HTTP " + std::to_string(answer.status);
        return check;
    }
    // Malformed text gives a discarded value instead of an exception. It is neither object nor
    // array, so the array test below reports it, with failure left at kNoList.
    json list = json::parse(answer.body, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    if (list.is_object()) list = json::array({std::move(list)});
    if (!list.is_array()) {
        check.error = "unexpected answer";
        return check;
    }
    try {
        for (const json& element : list) {
            if (!element.is_object()) continue;
            if (auto release = ReadRelease(element)) check.releases.push_back(std::move(*release));
        }
    } catch (const std::exception&) {  // only an allocation can throw here
        // Releases read before the exception go too, so a failed check carries none.
        check.releases.clear();
        check.error = "unexpected answer";
        return check;
    }
    // Releases of equal version may come out in either order, as std::sort is not stable.
    std::sort(check.releases.begin(), check.releases.end(),
              [](const Release& a, const Release& b) { return IsNewerVersion(a.version, b.version); });
    check.ok = true;
    return check;
}

}  // namespace launcher
