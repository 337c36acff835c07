#pragma once
// The launcher's HTTP client for the release service: GETs over libcurl with the service's headers,
// certificate checks that cannot be turned off, and an address rule that keeps plain HTTP on this
// machine. Every failure is a text; nothing throws.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher {

struct HttpOptions {
    long connect_timeout_ms = 30000;  // resolving and connecting together
    long stall_seconds = 60;          // a receive that moves no byte for this long fails
    // Tests only: the certificate authorities to trust instead of the system's, and fixed host
    // addresses ("host:port:address") in place of resolving. No setting or switch reaches these.
    std::filesystem::path ca_bundle{};
    std::vector<std::string> resolve{};
};

// The final answer of one GET (after redirects).
struct HttpRequest {
    int status = 0;
    std::uint64_t content_length = 0;  // 0 when the answer has none
    bool rate_limited = false;         // 403 or 429 with "x-ratelimit-remaining: 0"
    std::string error;                 // empty unless the request failed
    int transfer_code = 0;             // libcurl's code of the failure, 0 when none
};

// Receives the final answer's body piece by piece; `request` then holds its status and headers.
// Returning false stops the transfer.
using HttpBodySink = std::function<bool(const HttpRequest& request, const char* data, std::size_t size)>;

// A GET of `url` with "Accept: <accept>" when given (no Accept line otherwise). True when an answer
// arrived whole, whatever its status; otherwise `request.error` says why.
bool HttpGet(HttpRequest& request, const std::string& url, std::optional<std::string_view> accept,
             const HttpBodySink& body, const HttpOptions& options = {});

struct HttpText {
    int status = 0;  // 0 when the request or the reading of the body failed
    std::string body;
    std::string error;
    bool rate_limited = false;
    bool too_large = false;  // an answer arrived but its body passed the limit
};

// A whole GET into memory, at most 16 MiB of body.
HttpText HttpGetText(const std::string& url, std::optional<std::string_view> accept, const HttpOptions& options = {});

// Streams `url` into `path`, created only once the final answer is 200. `progress` gets the bytes
// received and the announced total (0 when none) after each piece; `cancel` is read in every piece and
// about once a second. True only when the whole file was written; otherwise the file is gone and
// `error` holds the reason (unchanged after a cancel).
bool DownloadFile(const std::string& url, const std::filesystem::path& path,
                  const std::function<void(std::uint64_t received, std::uint64_t total)>& progress,
                  const std::atomic<bool>& cancel, std::string& error, const HttpOptions& options = {});

enum class HttpErrorSource { Transfer, System };  // a libcurl code, or an errno value

// The text of an error code, without trailing CR, LF, blanks or periods.
std::string HttpErrorText(HttpErrorSource source, int code);

}  // namespace launcher
