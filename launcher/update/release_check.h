#pragma once
// The release check: the release service's list, reduced to the published releases whose tag is a
// version, each with its archive and SHA-256, newest first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "launcher/update/http_client.h"
#include "launcher/update/version.h"

namespace launcher {

struct Release {
    std::string tag;
    Version version;
    std::string name;
    std::string body;          // the release notes, as the service gives them
    std::string published_at;  // ISO 8601 UTC text
    std::string html_url;
    std::string archive_name;  // empty when the release has no ".zip" asset
    std::string archive_url;
    std::uint64_t archive_size = 0;
    std::string sha256;      // lower-case hex, from the asset's "sha256:" digest; else empty
    std::string sha256_url;  // the asset named archive_name + ".sha256"; else empty
};

// Why a check has no list, for the pages to say in the player's language (the English `error` is
// for the log).
enum class CheckFailure {
    kNoList,       // the answer could not be read as a release list, or the check itself failed
    kUnreachable,  // no answer: the server could not be reached, or the transfer broke off
    kStatus,       // an answer other than 200; `status` holds it
};

struct UpdateCheck {
    bool ok = false;  // the list was read and parsed, even when no release is usable
    bool rate_limited = false;
    std::string error;  // English; empty when ok
    CheckFailure failure = CheckFailure::kNoList;  // read only when not ok
    int status = 0;     // the answer's HTTP status; 0 when none arrived
    // When the shell took the result, seconds since 1970 (UTC); 0 until then. A failed check keeps
    // no time in the options, so this is what the pages show as the time it was tried.
    std::int64_t finished_at = 0;
    std::vector<Release> releases;  // newest first

    // The newest release when it is newer than `current`.
    std::optional<Release> NewerRelease(const Version& current) const;
    // The first release with exactly these numbers and dash flag.
    std::optional<Release> FindRelease(const Version& version) const;
};

// The built-in release list address: the service's API host (a build setting) and this project's list.
std::string DefaultReleaseListUrl();

// Runs on a background task and touches nothing shared.
UpdateCheck FetchReleases(const std::string& url, const HttpOptions& options = {});

}  // namespace launcher
