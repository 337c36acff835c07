/*
 * Fetches HTTP answers with libcurl, as text in memory or as a file on disk. HttpGet, HttpGetText
 * and DownloadFile all go through Get, which follows redirects itself so that each address passes
 * AllowedAddress before it is requested. During a transfer libcurl calls OnHeader, OnBody and
 * OnProgress, which share one Answer: headers fill the caller's HttpRequest, and body bytes go to
 * the caller's sink, which ends the transfer by returning false. Get's result does not judge the
 * HTTP status, so callers must look at it themselves.
 */
#include "launcher/update/http_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>

#include "launcher/setup/system_error_text.h"
#include "launcher/update/version.h"

namespace launcher {
namespace {

// 16 MiB, the most HttpGetText gathers in memory.
constexpr std::size_t kTextLimit = 16u << 20;
constexpr int kMaxRedirects = 10;
constexpr const char* kAddressRule = "the address must use https";

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // Transfers run on worker threads with CURLOPT_NOSIGNAL, so a TLS write to a peer that has gone
        // would raise SIGPIPE and end the launcher; it must be an error value instead.
        struct sigaction current {};
        // Only the default action is replaced; a handler installed elsewhere in the process stays.
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
    });
}

// Changes ASCII letters only, so the result does not depend on the locale; enough for schemes and
// header names.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

bool IsLoopbackHost(std::string_view host) {
    if (Lower(host) == "localhost" || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8 written as four decimal numbers.
    if (!host.starts_with("127.")) return false;
    int dots = 0, digits = 0, value = 0;
    for (const char c : host) {
        if (c == '.') {
            if (digits == 0) return false;
            ++dots;
            digits = value = 0;
        } else if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (++digits > 3 || value > 255) return false;
        } else {
            return false;
        }
    }
    return dots == 3 && digits > 0;
}

// HTTPS anywhere; plain HTTP only to this machine, where nobody in between can change what arrives.
bool AllowedAddress(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    // Without flags the parser does not guess a scheme, so an address lacking one is refused here.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    const bool ok = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                    curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    // `ok` comes first because `scheme` or `host` is still null when its lookup failed. Both
    // strings belong to this function, and curl_free accepts null.
    const bool allowed = ok && (Lower(scheme) == "https" || (Lower(scheme) == "http" && IsLoopbackHost(host)));
    curl_free(scheme);
    curl_free(host);
    return allowed;
}

bool IsRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// One hop's answer as the header callback sees it; it starts over at every status line.
struct Answer {
    // The caller's record, filled in while the headers arrive, so the sink can already read the
    // status and length.
    HttpRequest* request = nullptr;
    bool has_location = false;
    // Empty when the header is absent or unreadable, which is not the same as 0 remaining.
    std::optional<std::uint64_t> rate_remaining{};
    const HttpBodySink* body = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    bool stopped = false;  // the sink or a cancel stopped the transfer
};

// Takes a header's value with its surroundings: " 1234\r\n" gives 1234, while an empty value or
// "12a" gives nothing rather than a partial number.
std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + std::uint64_t(c - '0');
    }
    return value;
}

// libcurl passes one complete header line per call, without a terminating zero. Returning the full
// byte count accepts the line; any other count would abort the transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& answer = *static_cast<Answer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        const std::size_t space = line.find(' ');
        // In "HTTP/1.1 200 OK" the space is at 8, so the three characters from 9 give 200. An
        // unreadable status becomes 0.
        answer.request->status = space == std::string_view::npos ? 0 : int(ParseDecimal(line.substr(space + 1, 3)).value_or(0));
        // What an earlier hop or an interim answer announced must not be taken for the final
        // one's. A length of 0 stands for unknown.
        answer.request->content_length = 0;
        answer.has_location = false;
        answer.rate_remaining.reset();
        return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    const std::string name = Lower(line.substr(0, colon));
    const std::string_view value = line.substr(colon + 1);
    if (name == "content-length") answer.request->content_length = ParseDecimal(value).value_or(0);
    if (name == "location") answer.has_location = true;
    if (name == "x-ratelimit-remaining") answer.rate_remaining = ParseDecimal(value);
    return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& answer = *static_cast<Answer*>(user);
    const std::size_t bytes = size * count;
    if (IsRedirect(answer.request->status) && answer.has_location) return bytes;  // a redirect's own body
    // Cancel is tested before the sink, so no more data is handed over once it is set. An empty
    // sink lets the body pass unread.
    if ((answer.cancel && answer.cancel->load()) || (*answer.body && !(*answer.body)(*answer.request, data, bytes))) {
        answer.stopped = true;
        // A count other than the one offered makes libcurl give up; `stopped` lets Get tell this
        // from a network failure.
        return 0;
    }
    return bytes;
}

// Called at least about once a second, also while nothing arrives.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& answer = *static_cast<Answer*>(user);
    if (answer.cancel && answer.cancel->load()) {
        answer.stopped = true;
        return 1;
    }
    return 0;
}

bool Get(HttpRequest& request, const std::string& first_url, std::optional<std::string_view> accept,
         const HttpBodySink& body, const HttpOptions& options, const std::atomic<bool>* cancel) {
    // Clears whatever an earlier use of the record left, since several fields are set only on
    // certain paths.
    request = HttpRequest{};
    GlobalInit();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        request.error = HttpErrorText(HttpErrorSource::Transfer, CURLE_FAILED_INIT);
        return false;
    }
    static const std::string agent = "Stagefire-Launcher/" + std::string(kBuildVersion);
    curl_slist* headers = curl_slist_append(nullptr, "X-GitHub-Api-Version: 2022-11-28");
    // "Accept:" with nothing after it removes the header libcurl would otherwise send by itself.
    // curl_slist_append copies its string, so the temporary may go.
    headers = curl_slist_append(headers, accept ? ("Accept: " + std::string(*accept)).c_str() : "Accept:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
    curl_slist* resolve = nullptr;
    for (const std::string& entry : options.resolve) resolve = curl_slist_append(resolve, entry.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_list(resolve, curl_slist_free_all);

    Answer answer{.request = &request, .body = &body, .cancel = cancel};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    // The handle keeps only the pointer, so `header_list` must live until the last transfer is
    // over; the same holds for `resolve_list`.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // each hop is checked below
    // Loopback addresses are reached directly even when the environment names a proxy.
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_bundle.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_bundle.c_str());
    if (resolve) curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    // A transfer below 1 byte a second for `stall_seconds` fails. There is no limit on the total
    // time, so a slow but moving download can finish.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &answer);
    // libcurl calls the progress function only with this switched off; without it, a cancel would
    // go unnoticed while no data arrives.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    std::string url = first_url;
    // Hop 0 is the first address, so ten redirects are followed and up to eleven requests made;
    // one more redirect ends in the error. The handle is reused, which lets a hop to the same
    // server keep its connection.
    for (int hop = 0;; ++hop) {
        if (hop > kMaxRedirects) {
            // The last hop left its redirect status here; cleared, so that DownloadFile reports
            // this error and not "HTTP 302".
            request.status = 0;
            request.transfer_code = CURLE_TOO_MANY_REDIRECTS;
            request.error = HttpErrorText(HttpErrorSource::Transfer, CURLE_TOO_MANY_REDIRECTS);
            return false;
        }
        if (!AllowedAddress(url)) {
            request.status = 0;
            request.error = kAddressRule;
            return false;
        }
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        const CURLcode code = curl_easy_perform(handle);
        if (code != CURLE_OK) {
            request.transfer_code = code;
            // A stop by the sink or a cancel leaves the text empty; whoever stopped the transfer
            // knows the reason and words it.
            request.error = answer.stopped ? std::string() : HttpErrorText(HttpErrorSource::Transfer, code);
            return false;
        }
        if (!(IsRedirect(request.status) && answer.has_location)) break;
        char* next = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) break;
        // libcurl has already resolved a relative Location against the current address. The string
        // belongs to the handle, so it is copied before the next transfer.
        url = next;
    }
    // A 403 alone may be an ordinary refusal; it counts only when the server also said that 0
    // requests remain. An absent header compares unequal to 0.
    request.rate_limited = (request.status == 403 || request.status == 429) && answer.rate_remaining == 0u;
    return true;
}

}  // namespace

bool HttpGet(HttpRequest& request, const std::string& url, std::optional<std::string_view> accept,
             const HttpBodySink& body, const HttpOptions& options) {
    return Get(request, url, accept, body, options, nullptr);
}

HttpText HttpGetText(const std::string& url, std::optional<std::string_view> accept, const HttpOptions& options) {
    HttpText text;
    bool too_large = false;
    HttpRequest request;
    const bool ok = HttpGet(request, url, accept, [&](const HttpRequest&, const char* data, std::size_t size) {
        // A broken or hostile server must not fill the memory.
        if (text.body.size() + size > kTextLimit) {
            too_large = true;
            return false;
        }
        text.body.append(data, size);
        return true;
    }, options);
    text.rate_limited = request.rate_limited;
    if (!ok) {
        text.too_large = too_large;
        // After the size limit stopped the transfer, request.error is empty, so the reason is
        // supplied here.
        text.error = too_large ? "the answer is too large" : request.error;
        return text;
    }
    // Reached for any complete answer, a 404 included; `error` is for transfers that failed.
    text.status = request.status;
    return text;
}

bool DownloadFile(const std::string& url, const std::filesystem::path& path,
                  const std::function<void(std::uint64_t, std::uint64_t)>& progress, const std::atomic<bool>& cancel,
                  std::string& error, const HttpOptions& options) {
    int fd = -1;
    int file_error = 0;
    std::uint64_t received = 0;
    // Called only once a 200 has arrived, because O_TRUNC empties a file already at `path`; a
    // refused request leaves that file as it was.
    const auto create = [&] {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) file_error = errno;
        return fd >= 0;
    };
    // Only a file this call created is removed.
    const auto remove_file = [&] {
        if (fd < 0) return;
        ::close(fd);
        fd = -1;
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    };

    HttpRequest request;
    const bool ok = Get(request, url, "application/octet-stream", [&](const HttpRequest& answer, const char* data,
                                                                       std::size_t size) {
        if (answer.status != 200) return false;  // its body is not the file
        if (fd < 0 && !create()) return false;
        // write may take only part of the data, so the loop goes on with the rest, and an
        // interrupted call is repeated.
        while (size > 0) {
            const ssize_t wrote = ::write(fd, data, size);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                // A write of 0 bytes sets no errno, so a full disk is reported in its place.
                file_error = wrote < 0 ? errno : ENOSPC;
                return false;
            }
            data += wrote;
            size -= std::size_t(wrote);
            received += std::uint64_t(wrote);
        }
        // Counts bytes already written, not merely received; the total is 0 when the server gave
        // no length.
        if (progress) progress(received, answer.content_length);
        return true;
    }, options, &cancel);

    // The order of these checks decides what is reported. A cancel comes first, even after the
    // last byte, and leaves `error` untouched. The file's own error and the HTTP status precede
    // the transfer's error because they make the sink stop, which leaves request.error empty: a
    // 404 with a body becomes "HTTP 404".
    if (cancel.load()) {
        remove_file();
        return false;
    }
    if (file_error != 0) {
        error = HttpErrorText(HttpErrorSource::System, file_error);
        remove_file();
        return false;
    }
    if (request.status != 0 && request.status != 200) {
        error = "HTTP " + std::to_string(request.status);
        remove_file();
        return false;
    }
    const bool ended_early = request.content_length != 0 && received != request.content_length;
    // A connection closed too soon also fails in libcurl, but is let through to the message below,
    // which has the numbers: with 600 of 1000 bytes received it reads "(600 of 1000 bytes)".
    if (!ok && !(request.transfer_code == CURLE_PARTIAL_FILE && ended_early)) {
        error = request.error;
        remove_file();
        return false;
    }
    if (ended_early) {
        error = "the download ended early (" + std::to_string(received) + " of " +
                std::to_string(request.content_length) + " bytes)";
        remove_file();
        return false;
    }
    if (fd < 0 && !create()) {  // a 200 without a body is an empty file
        error = HttpErrorText(HttpErrorSource::System, file_error);
        return false;
    }
    // The descriptor is closed whether or not the flush worked; the first failure is the one reported.
    bool kept = ::fsync(fd) == 0;
    int flush_error = kept ? 0 : errno;
    // A failed close counts too, since some file systems report a write error only then.
    if (::close(fd) != 0 && kept) {
        kept = false;
        flush_error = errno;
    }
    fd = -1;
    if (!kept) {
        error = HttpErrorText(HttpErrorSource::System, flush_error);
        std::error_code ignored;
        // remove_file would do nothing here, as the descriptor is already closed and `fd` is -1.
        std::filesystem::remove(path, ignored);
        return false;
    }
    return true;
}

std::string HttpErrorText(HttpErrorSource source, int code) {
    std::string text = source == HttpErrorSource::System ? SystemErrorText(code) : curl_easy_strerror(CURLcode(code));
    if (text.empty()) text = "Error " + std::to_string(unsigned(code));
    // Messages end without a full stop or line break, so they can be placed inside a longer
    // sentence: "Failed.\r\n" becomes "Failed".
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

}  // namespace launcher
