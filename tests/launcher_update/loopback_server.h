#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests: a route table of canned answers (status, headers, body,
// chunked, a delay per piece, a body held for the test's word, a close after N bytes), optional TLS, and a record of every request.
// It serves one connection at a time on its own thread and stops when destroyed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace stagefire::test {

struct CannedAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    bool chunked = false;
    bool content_length = true;                    // when not chunked
    std::optional<std::uint64_t> announced_length{};  // a Content-Length other than the body's
    std::size_t piece = 0;                         // send the body in pieces of this size (0: at once)
    std::chrono::milliseconds delay{0};            // before each piece
    std::optional<std::size_t> close_after{};      // close after this many body bytes
    std::shared_future<void> hold{};               // when given, the body waits until it is ready
};

CannedAnswer Redirect(int status, std::string location);

struct RecordedRequest {
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
};

struct TlsIdentity {
    std::string certificate_pem;
    std::string key_pem;
};

class LoopbackServer {
public:
    explicit LoopbackServer(std::optional<TlsIdentity> tls = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Answers requests whose target (path and query) is exactly `target`; others get a 404.
    void Route(const std::string& target, CannedAnswer answer);
    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port><target>", or https with TLS.
    std::string Url(const std::string& target) const;
    std::vector<RecordedRequest> Requests() const;

private:
    struct Connection;
    void Serve();
    void Answer(Connection& connection);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    void* tls_context_ = nullptr;     // SSL_CTX*, or null for plain HTTP
    std::atomic<bool> stop_{false};   // set by the destructor, read by the server thread
    mutable std::mutex mutex_;        // guards routes_ and requests_
    std::map<std::string, CannedAnswer> routes_;
    std::vector<RecordedRequest> requests_;
    std::thread thread_;
};

// A certificate authority and a server identity it signed, made fresh by the test.
struct TestCertificates {
    std::string authority_pem;
    TlsIdentity server;
};
// `subject_alt_name` as OpenSSL writes it, e.g. "IP:127.0.0.1" or "DNS:other.test".
TestCertificates MakeTestCertificates(const std::string& subject_alt_name);

}  // namespace stagefire::test
