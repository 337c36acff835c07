/*
 * Runs the launcher's HTTP client against servers on this machine that give prepared answers, and
 * checks both what the client returns and what the servers saw. The Download tests write to a file
 * and follow progress, errors and cancelling, while the HttpGetText tests look at the status, body
 * and error text held in memory. Requests counted on the server show whether a refused address was
 * contacted at all. A route has to be set before the request that needs it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/update/http_client.h"
#include "loopback_server.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::CannedAnswer;
using stagefire::test::LoopbackServer;

// Short limits, five seconds to connect and ten without progress, so that a broken transfer ends
// the test instead of holding it up.
launcher::HttpOptions Quick() { return {.connect_timeout_ms = 5000, .stall_seconds = 10}; }

// Makes the same varied bytes on every run, so lost, repeated or swapped pieces show up in a
// comparison. With seed 0, index 1 gives 0x9E3779B1 shifted right by 11, whose low byte is 0xEF.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = char((i * 2654435761u + seed) >> 11);
    return text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Download : public testing::Test {
protected:
    void SetUp() override {
        file_ = stagefire::test::ProcessTempFolder() / "launcher_update_download.bin";
        // A file left by an earlier test would make the checks on whether a file exists
        // meaningless.
        fs::remove(file_);
    }
    bool Run(const std::string& url) {
        // Progress and error are cleared for each run, so a test may call this repeatedly. The
        // cancel flag is not, and once set it holds for later runs of the same test.
        progress_.clear();
        error_.clear();
        return launcher::DownloadFile(url, file_, [&](std::uint64_t received, std::uint64_t total) {
            progress_.push_back({received, total});
        }, cancel_, error_, Quick());
    }
    fs::path file_;
    std::atomic<bool> cancel_{false};
    std::string error_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
    LoopbackServer server_;
};

TEST_F(Download, FollowsARedirectAndTakesTheFinalLength) {
    const std::string data = Bytes(3u << 20, 1);
    CannedAnswer redirect = stagefire::test::Redirect(302, server_.Url("/asset"));
    redirect.body = std::string(5000, 'r');  // its own body and length must not count
    server_.Route("/download", redirect);
    // 3 MiB in pieces of 256 KiB makes twelve pieces, enough for progress to be reported in steps.
    server_.Route("/asset", {.body = data, .piece = 256 * 1024});
    ASSERT_TRUE(Run(server_.Url("/download"))) << error_;
    EXPECT_EQ(ReadFile(file_), data);
    ASSERT_FALSE(progress_.empty());
    // The total must be the final answer's length from the very first report, and the received
    // count must grow strictly, so neither the redirect's 5000 bytes nor a repeated report may
    // appear.
    for (std::size_t i = 0; i < progress_.size(); ++i) {
        EXPECT_EQ(progress_[i].second, data.size());
        if (i > 0) {
            EXPECT_GT(progress_[i].first, progress_[i - 1].first);
        }
    }
    EXPECT_EQ(progress_.back().first, data.size());
}

TEST_F(Download, ChunkedWithoutLengthReportsTotalZero) {
    const std::string data = Bytes(700000, 2);
    server_.Route("/chunked", {.body = data, .chunked = true, .piece = 65536});
    ASSERT_TRUE(Run(server_.Url("/chunked"))) << error_;
    EXPECT_EQ(ReadFile(file_), data);
    // A chunked answer gives no length in advance, and a total of zero is how the callback is told
    // that it is unknown.
    for (const auto& [received, total] : progress_) EXPECT_EQ(total, 0u);
}

TEST_F(Download, EmptyOkAnswerIsAnEmptyFile) {
    // An answer with status 200 and no bytes is a success, so the file has to be created even
    // though nothing is ever written to it.
    server_.Route("/empty", {.body = ""});
    ASSERT_TRUE(Run(server_.Url("/empty"))) << error_;
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_EQ(fs::file_size(file_), 0u);
}

TEST_F(Download, FailuresLeaveNoFile) {
    struct Case {
        const char* name;
        CannedAnswer answer;
        // The exact text expected in error_. The redirect case expects that of its second hop,
        // since /nowhere has no route and is answered with 404.
        std::string error;
    };
    const std::vector<Case> cases = {
        {"closed after half", {.body = Bytes(100000, 3), .close_after = 50000}, "the download ended early (50000 of 100000 bytes)"},
        {"not found", {.status = 404, .body = "missing"}, "HTTP 404"},
        {"a redirect to nowhere", stagefire::test::Redirect(302, "/nowhere"), "HTTP 404"},
        {"a forbidden answer", {.status = 403, .body = "no"}, "HTTP 403"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file_) << "left from before";
        fs::remove(file_);
        // One path serves the cases in turn, each call replacing the answer of the case before.
        server_.Route("/case", c.answer);
        EXPECT_FALSE(Run(server_.Url("/case")));
        EXPECT_EQ(error_, c.error);
        EXPECT_FALSE(fs::exists(file_));
    }
}

TEST_F(Download, CancelDuringATrickleReturnsPromptly) {
    // 1 MiB in pieces of 100 bytes, one every 100 ms, would take over 17 minutes, so the download
    // cannot finish before it is cancelled.
    server_.Route("/slow", {.body = Bytes(1u << 20, 4), .piece = 100, .delay = std::chrono::milliseconds(100)});
    // Sets the flag after 400 ms, when a few pieces have come in, so the transfer is stopped under
    // way and not before it starts.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancel_.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Run(server_.Url("/slow")));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The thread must be joined before it goes out of scope, or the program would be terminated.
    // The time is taken first, so that the join does not count.
    canceller.join();
    // A cancelled download returns false with an empty error, which is how a caller tells it from
    // a failure.
    EXPECT_TRUE(error_.empty()) << error_;
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_LT(elapsed, std::chrono::seconds(3));  // a hang, not a speed goal
}

TEST(HttpGetText, CapsTheBodyAndReadsAnyStatus) {
    LoopbackServer server;
    // The cap is 16 MiB inclusive: 16777217 bytes are refused, with status 0 although the server
    // answered 200, while 16777216 bytes come back whole.
    server.Route("/big", {.body = std::string((16u << 20) + 1, 'x'), .piece = 1u << 20});
    server.Route("/limit", {.body = std::string(16u << 20, 'y'), .piece = 1u << 20});
    server.Route("/gone", {.status = 404, .body = "gone"});
    const launcher::HttpText big = launcher::HttpGetText(server.Url("/big"), std::nullopt, Quick());
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.error, "the answer is too large");
    const launcher::HttpText limit = launcher::HttpGetText(server.Url("/limit"), std::nullopt, Quick());
    EXPECT_EQ(limit.status, 200);
    EXPECT_EQ(limit.body.size(), 16u << 20);
    // Unlike a download, a text request hands over a 404 with its body and leaves the judgement to
    // the caller.
    const launcher::HttpText gone = launcher::HttpGetText(server.Url("/gone"), std::nullopt, Quick());
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.body, "gone");
}

TEST(AddressRule, PlainHttpOnlyToThisMachine) {
    LoopbackServer server;
    server.Route("/ok", {.body = "fine"});
    const std::string port = std::to_string(server.port());
    launcher::HttpOptions options = Quick();
    // Both names are pointed at this server's port on 127.0.0.1. If the client did let
    // example.test through, the request would arrive here and be counted.
    options.resolve = {"example.test:" + port + ":127.0.0.1", "localhost:" + port + ":127.0.0.1"};
    // 127.5.6.7 has no listener here: that it was tried, not refused, is what shows.
    struct Case {
        // With both flags false the address is allowed and tried, but the connection fails, so the
        // status is 0 with some other error.
        std::string url;
        bool refused;
        bool served;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:" + port + "/ok", false, true},
        {"http://localhost:" + port + "/ok", false, true},
        {"http://LOCALHOST:" + port + "/ok", false, true},
        {"http://127.5.6.7:" + port + "/ok", false, false},
        {"http://[::1]:1/", false, false},
        {"http://example.test:" + port + "/ok", true, false},
        {"http://127.0.0.1.example.test:" + port + "/ok", true, false},
        {"http://127.0.0.256:" + port + "/ok", true, false},
        {"http://127.0.0.1@example.test:" + port + "/ok", true, false},
        {"http://localhost.example.test:" + port + "/ok", true, false},
        {"ftp://127.0.0.1:" + port + "/ok", true, false},
        {"not a url", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto before = server.Requests().size();
        const launcher::HttpText text = launcher::HttpGetText(c.url, std::nullopt, options);
        EXPECT_EQ(text.status, c.served ? 200 : 0);
        // Comparing the two truth values checks both directions: a refused address must give this
        // text, and an allowed one must not.
        EXPECT_EQ(text.error == "the address must use https", c.refused) << text.error;
        EXPECT_EQ(server.Requests().size(), before + (c.served ? 1 : 0));  // a refused address is never contacted
    }
    // A redirect from this machine to another host is refused at that hop.
    server.Route("/away", stagefire::test::Redirect(302, "http://example.test:" + port + "/ok"));
    const auto before = server.Requests().size();
    const launcher::HttpText redirected = launcher::HttpGetText(server.Url("/away"), std::nullopt, options);
    EXPECT_EQ(redirected.status, 0);
    EXPECT_EQ(redirected.error, "the address must use https");
    // The one new request is /away itself. The second hop would have reached this same server, so
    // a count of two would mean it was followed.
    EXPECT_EQ(server.Requests().size(), before + 1);
}

TEST(Redirects, AtMostTenHops) {
    LoopbackServer server;
    // hop0 to hop11 each lead to the next, and hop12 answers. Starting at hop2 takes ten redirects
    // and arrives, while starting at hop1 takes eleven and must fail.
    for (int i = 0; i < 12; ++i) server.Route("/hop" + std::to_string(i), stagefire::test::Redirect(302, "/hop" + std::to_string(i + 1)));
    server.Route("/hop12", {.body = "arrived"});
    EXPECT_EQ(launcher::HttpGetText(server.Url("/hop2"), std::nullopt, Quick()).body, "arrived");  // ten hops
    const launcher::HttpText too_many = launcher::HttpGetText(server.Url("/hop1"), std::nullopt, Quick());
    EXPECT_EQ(too_many.status, 0);
    EXPECT_FALSE(too_many.error.empty());
}

class Tls : public testing::Test {
protected:
    static fs::path WriteAuthority(const std::string& pem, const char* name) {
        const fs::path path = stagefire::test::ProcessTempFolder() / name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the client opens it.
        std::ofstream(path) << pem;
        return path;
    }
};

TEST_F(Tls, CertificatesAreAlwaysChecked) {
    // Two separate authorities: one signs a certificate for the address the tests connect to, the
    // other signs one for a different name.
    const auto good = stagefire::test::MakeTestCertificates("IP:127.0.0.1");
    const auto misnamed = stagefire::test::MakeTestCertificates("DNS:other.test");
    LoopbackServer server(good.server);
    LoopbackServer other(misnamed.server);
    server.Route("/", {.body = "secure"});
    other.Route("/", {.body = "secure"});

    launcher::HttpOptions trusted = Quick();
    trusted.ca_bundle = WriteAuthority(good.authority_pem, "launcher_update_ca.pem");
    const launcher::HttpText ok = launcher::HttpGetText(server.Url("/"), std::nullopt, trusted);
    EXPECT_EQ(ok.status, 200) << ok.error;
    EXPECT_EQ(ok.body, "secure");

    // Without a bundle the test's own authority is unknown to the client, so the same server is
    // now turned down.
    const launcher::HttpText system_only = launcher::HttpGetText(server.Url("/"), std::nullopt, Quick());
    EXPECT_EQ(system_only.status, 0);
    EXPECT_NE(system_only.error.find("certificate"), std::string::npos) << system_only.error;

    launcher::HttpOptions unknown = Quick();
    unknown.ca_bundle = WriteAuthority(misnamed.authority_pem, "launcher_update_other_ca.pem");
    const launcher::HttpText untrusted = launcher::HttpGetText(server.Url("/"), std::nullopt, unknown);
    EXPECT_EQ(untrusted.status, 0);
    EXPECT_NE(untrusted.error.find("certificate"), std::string::npos) << untrusted.error;

    launcher::HttpOptions other_trusted = Quick();
    other_trusted.ca_bundle = WriteAuthority(misnamed.authority_pem, "launcher_update_other_ca.pem");
    const launcher::HttpText wrong_name = launcher::HttpGetText(other.Url("/"), std::nullopt, other_trusted);
    EXPECT_EQ(wrong_name.status, 0);
    EXPECT_FALSE(wrong_name.error.empty());
    EXPECT_EQ(other.Requests().size(), 0u);
}

TEST(HttpErrorText, TrimsTheSystemsTexts) {
    // A known errno gives the system's own wording, while a number without a text falls back to
    // the plain "Error" form.
    EXPECT_EQ(launcher::HttpErrorText(launcher::HttpErrorSource::System, ENOENT), "No such file or directory");
    EXPECT_EQ(launcher::HttpErrorText(launcher::HttpErrorSource::System, 99999), "Error 99999");
    const std::string text = launcher::HttpErrorText(launcher::HttpErrorSource::Transfer, 6);  // could not resolve
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_NE(text.back(), ' ');
}

}  // namespace
