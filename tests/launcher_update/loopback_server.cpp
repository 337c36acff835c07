#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace stagefire::test {
namespace {

constexpr int kTimeoutMs = 5000;  // a stuck client never holds the server longer

std::string Lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        default: return "Status";
    }
}

}  // namespace

CannedAnswer Redirect(int status, std::string location) {
    CannedAnswer answer;
    answer.status = status;
    answer.headers = {{"Location", std::move(location)}};
    answer.body = "<a>redirected</a>";
    return answer;
}

struct LoopbackServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;

    ~Connection() {
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        if (fd >= 0) ::close(fd);
    }
    long Read(char* data, std::size_t size, const std::atomic<bool>& stop) {
        if (!(ssl && SSL_pending(ssl) > 0)) {
            int waited = 0;
            pollfd p{fd, POLLIN, 0};
            while (::poll(&p, 1, 50) == 0) {
                waited += 50;
                if (stop.load() || waited >= kTimeoutMs) return -1;
            }
        }
        return ssl ? SSL_read(ssl, data, int(size)) : long(::recv(fd, data, size, 0));
    }
    bool Write(const char* data, std::size_t size) {
        while (size > 0) {
            const long wrote = ssl ? SSL_write(ssl, data, int(size)) : long(::send(fd, data, size, MSG_NOSIGNAL));
            if (wrote <= 0) return false;
            data += wrote;
            size -= std::size_t(wrote);
        }
        return true;
    }
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
};

LoopbackServer::LoopbackServer(std::optional<TlsIdentity> tls) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-answer is an error here, not the end
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (tls) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        BIO* certificate = BIO_new_mem_buf(tls->certificate_pem.data(), int(tls->certificate_pem.size()));
        BIO* key = BIO_new_mem_buf(tls->key_pem.data(), int(tls->key_pem.size()));
        X509* x509 = PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr);
        EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        SSL_CTX_use_certificate(context, x509);
        SSL_CTX_use_PrivateKey(context, pkey);
        X509_free(x509);
        EVP_PKEY_free(pkey);
        BIO_free(certificate);
        BIO_free(key);
        tls_context_ = context;
    }
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    stop_.store(true);
    thread_.join();
    ::close(listener_);
    if (tls_context_) SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

void LoopbackServer::Route(const std::string& target, CannedAnswer answer) {
    std::lock_guard lock(mutex_);
    routes_[target] = std::move(answer);
}

std::string LoopbackServer::Url(const std::string& target) const {
    return std::string(tls_context_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::Serve() {
    while (!stop_.load()) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        Connection connection;
        connection.fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection.fd < 0) continue;
        if (tls_context_) {
            connection.ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
            SSL_set_fd(connection.ssl, connection.fd);
            if (SSL_accept(connection.ssl) <= 0) continue;  // the client refused our certificate
        }
        Answer(connection);
    }
}

void LoopbackServer::Answer(Connection& connection) {
    // Requests on one connection are answered until the client closes it.
    std::string buffer;
    while (!stop_.load()) {
        std::size_t end;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            char chunk[4096];
            const long got = connection.Read(chunk, sizeof chunk, stop_);
            if (got <= 0) return;
            buffer.append(chunk, std::size_t(got));
        }
        const std::string head = buffer.substr(0, end);
        buffer.erase(0, end + 4);

        RecordedRequest request;
        const std::size_t line_end = head.find("\r\n");
        const std::string line = head.substr(0, line_end);
        const std::size_t first = line.find(' '), second = line.rfind(' ');
        request.target = first == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
        for (std::size_t at = line_end; at != std::string::npos && at < head.size();) {
            const std::size_t next = head.find("\r\n", at + 2);
            const std::string header = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            const std::size_t colon = header.find(':');
            if (colon != std::string::npos) {
                std::string value = header.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                request.headers[Lower(header.substr(0, colon))] = value;
            }
            at = next;
        }
        CannedAnswer answer;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            const auto route = routes_.find(request.target);
            if (route != routes_.end()) {
                answer = route->second;
            } else {
                answer.status = 404;
                answer.body = "not found";
            }
        }

        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + Reason(answer.status) + "\r\n";
        for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
        if (answer.chunked) {
            out += "Transfer-Encoding: chunked\r\n";
        } else if (answer.content_length) {
            out += "Content-Length: " + std::to_string(answer.announced_length.value_or(answer.body.size())) + "\r\n";
        }
        const bool keep_open = !answer.close_after && (answer.chunked || answer.content_length);
        out += keep_open ? "\r\n" : "Connection: close\r\n\r\n";
        if (!connection.Write(out)) return;

        const std::size_t limit = std::min(answer.body.size(), answer.close_after.value_or(answer.body.size()));
        const std::size_t piece = answer.piece ? answer.piece : std::max<std::size_t>(limit, 1);
        // A held body waits for the test's word however long the client takes to reach the point the
        // test is after; the server's end lets it go as well.
        while (answer.hold.valid() && !stop_.load() &&
               answer.hold.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        }
        for (std::size_t sent = 0; sent < limit && !stop_.load();) {
            if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
            const std::size_t size = std::min(piece, limit - sent);
            std::string data = answer.body.substr(sent, size);
            if (answer.chunked) {
                char length[32];
                std::snprintf(length, sizeof length, "%zx\r\n", size);
                data = length + data + "\r\n";
            }
            if (!connection.Write(data)) return;
            sent += size;
        }
        if (!keep_open) return;
        if (answer.chunked && !connection.Write(std::string("0\r\n\r\n"))) return;
    }
}

namespace {

EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

X509* NewCertificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                     const std::vector<std::pair<int, std::string>>& extensions, long serial) {
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    X509_sign(certificate, issuer_key, EVP_sha256());
    return certificate;
}

std::string Pem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, std::size_t(length));
    BIO_free(bio);
    return pem;
}

std::string Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, std::size_t(length));
    BIO_free(bio);
    return pem;
}

}  // namespace

TestCertificates MakeTestCertificates(const std::string& subject_alt_name) {
    EVP_PKEY* authority_key = NewKey();
    X509* authority = NewCertificate(authority_key, "Stagefire Test Authority", nullptr, authority_key,
                                     {{NID_basic_constraints, "critical,CA:TRUE"}, {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                      {NID_subject_key_identifier, "hash"}},
                                     1);
    EVP_PKEY* server_key = NewKey();
    X509* server = NewCertificate(server_key, "Stagefire Test Server", authority, authority_key,
                                  {{NID_basic_constraints, "CA:FALSE"}, {NID_subject_alt_name, subject_alt_name},
                                   {NID_ext_key_usage, "serverAuth"}, {NID_authority_key_identifier, "keyid"}},
                                  2);
    TestCertificates result{Pem(authority), {Pem(server), Pem(server_key)}};
    X509_free(server);
    X509_free(authority);
    EVP_PKEY_free(server_key);
    EVP_PKEY_free(authority_key);
    return result;
}

}  // namespace stagefire::test
