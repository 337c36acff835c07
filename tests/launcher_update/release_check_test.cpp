/*
 * Feeds canned HTTP answers from a loopback server to launcher::FetchReleases and checks which
 * releases come back, in what order, with which archive and digest, or with which error. The
 * builders nest: Asset texts go into ReleaseJson, and its result goes into Json, which makes the
 * answer. An answer must be routed before the fetch that reads it, and the table-driven tests give
 * each case's answer to the same path of one server. The last test needs no server: it fills an
 * UpdateCheck by hand and queries it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/update/release_check.h"
#include "loopback_server.h"
#include "support/temp_folder.h"

namespace {

using stagefire::test::CannedAnswer;
using stagefire::test::LoopbackServer;

launcher::HttpOptions Quick() { return {.connect_timeout_ms = 5000, .stall_seconds = 10}; }

CannedAnswer Json(std::string body) { return {.headers = {{"Content-Type", "application/json"}}, .body = std::move(body)}; }

std::string Asset(const std::string& name, const std::string& extra = "") {
    return R"({"name":")" + name + R"(","browser_download_url":"https://dl.test/)" + name + R"(","size":100)" + extra + "}";
}

std::string ReleaseJson(const std::string& tag, const std::string& assets = "", const std::string& extra = "") {
    return R"({"tag_name":")" + tag + R"(","name":"Release )" + tag + R"(","body":"notes","published_at":"2026-01-02T03:04:05Z",)" +
           R"("html_url":"https://site.test/)" + tag + R"(","assets":[)" + assets + "]" + extra + "}";
}

// Keeps the order of check.releases, so one comparison covers both which releases were kept and
// how they were sorted.
std::vector<std::string> Tags(const launcher::UpdateCheck& check) {
    std::vector<std::string> tags;
    for (const auto& release : check.releases) tags.push_back(release.tag);
    return tags;
}

TEST(FetchReleases, KeepsPublishedVersionsNewestFirst) {
    LoopbackServer server;
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> tags;
    };
    // Order goes by numbers, not by text: 1.10.0 comes before 1.9.0, and 1.2.0-beta follows 1.2.0
    // although the answer lists it first. A lone "3" is no version, while "0.2" is one. A field of
    // the wrong type costs that one release, and its valid neighbours stay.
    const std::vector<Case> cases = {
        {"a list", "[" + ReleaseJson("v1.0.0") + "," + ReleaseJson("v1.1.0") + "]", {"v1.1.0", "v1.0.0"}},
        {"a single object", ReleaseJson("v2.0.0"), {"v2.0.0"}},
        {"an empty list", "[]", {}},
        {"draft and prerelease skipped",
         "[" + ReleaseJson("1.0.0", "", R"(,"draft":true)") + "," + ReleaseJson("1.1.0", "", R"(,"prerelease":true)") + "," +
             ReleaseJson("1.2.0", "", R"(,"draft":false,"prerelease":false)") + "]",
         {"1.2.0"}},
        {"tags that are no version", "[" + ReleaseJson("latest") + "," + ReleaseJson("3") + "," + ReleaseJson("0.2") + "]", {"0.2"}},
        {"numeric order and pre-releases after releases",
         "[" + ReleaseJson("1.9.0") + "," + ReleaseJson("1.2.0-beta") + "," + ReleaseJson("1.10.0") + "," + ReleaseJson("1.2.0") + "]",
         {"1.10.0", "1.9.0", "1.2.0", "1.2.0-beta"}},
        {"non-boolean flags and a non-numeric size skip the release",
         "[" + ReleaseJson("1.0.0", "", R"(,"draft":"no")") + "," + ReleaseJson("1.1.0", "", R"(,"prerelease":1)") + "," +
             ReleaseJson("1.2.0", R"({"name":"a.zip","size":"big"})") + "," + ReleaseJson("1.3.0") + "]",
         {"1.3.0"}},
        {"elements that are no object", R"([1,"x",null,)" + ReleaseJson("1.0.0") + "]", {"1.0.0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Route("/releases", Json(c.body));
        const launcher::UpdateCheck check = launcher::FetchReleases(server.Url("/releases"), Quick());
        // A list from which nothing usable remains is still a successful check with no error text,
        // as the empty list shows.
        EXPECT_TRUE(check.ok);
        EXPECT_TRUE(check.error.empty());
        EXPECT_EQ(Tags(check), c.tags);
    }
    // With no releases at all the query must come back empty rather than reach for a first
    // element.
    server.Route("/releases", Json("[]"));
    EXPECT_FALSE(launcher::FetchReleases(server.Url("/releases"), Quick()).NewerRelease(launcher::ParseVersion("0.1.0")));
}

TEST(FetchReleases, ChoosesTheArchiveAndItsDigest) {
    LoopbackServer server;
    // Starts with a comma because it goes in as Asset's `extra`. The expected value is
    // "abcdef0123": the prefix is dropped and the digits are lowered, and their number, ten here,
    // is not held against them at this stage.
    const std::string digest = R"(,"digest":"sha256:ABCDEF0123")";
    struct Case {
        const char* name;
        std::string assets;
        std::string archive, sha256, sha256_url;
    };
    // The rows fit one rule: a Linux archive replaces whatever was chosen before, and another
    // archive is taken when nothing has been chosen yet. With a.zip, b-linux.zip and c-linux.ZIP
    // the choice moves twice and ends at the third. The digest must belong to the final choice,
    // since one left from a replaced archive would condemn a good download. Archive names match in
    // any letter case, but the .sha256 file must match exactly.
    const std::vector<Case> cases = {
        {"the last Linux archive", Asset("a.zip") + "," + Asset("b-linux.zip") + "," + Asset("c-linux.ZIP"), "c-linux.ZIP", "", ""},
        {"a Linux archive before another", Asset("x-linux.zip") + "," + Asset("y.zip"), "x-linux.zip", "", ""},
        {"a Linux archive after a Windows one", Asset("s-windows.zip") + "," + Asset("s-linux.zip"), "s-linux.zip", "", ""},
        {"a Windows archive does not replace the first", Asset("a.zip") + "," + Asset("a-windows.zip"), "a.zip", "", ""},
        {"a Windows archive does not replace a Linux one", Asset("s-linux.zip") + "," + Asset("s-windows.zip"), "s-linux.zip", "", ""},
        {"only Windows archives: the first", Asset("w1-windows.zip") + "," + Asset("w2-windows.zip"), "w1-windows.zip", "", ""},
        {"a bare linux.zip replaces", Asset("a.zip") + "," + Asset("linux.zip"), "linux.zip", "", ""},
        {"a Linux archive named in capitals", Asset("Stagefire-Windows.zip") + "," + Asset("Stagefire-Linux.zip"), "Stagefire-Linux.zip", "", ""},
        {"LINUX in upper case", Asset("a.zip") + "," + Asset("STAGEFIRE-LINUX.ZIP"), "STAGEFIRE-LINUX.ZIP", "", ""},
        {"no archive", Asset("notes.txt") + "," + Asset("zip") + "," + Asset("a.zip.sha256"), "", "", ""},
        {"a bare .zip counts", Asset(".zip"), ".zip", "", ""},
        {"a digest in capitals", Asset("a.zip", digest), "a.zip", "abcdef0123", ""},
        {"another algorithm's digest", Asset("a.zip", R"(,"digest":"sha512:abc")"), "a.zip", "", ""},
        {"a replacing archive without a digest clears it", Asset("a.zip", digest) + "," + Asset("a-linux.zip"), "a-linux.zip", "", ""},
        {"the digest file by exact name",
         Asset("a.zip") + "," + Asset("A.zip.sha256") + "," + Asset("a.zip.sha256"), "a.zip", "", "https://dl.test/a.zip.sha256"},
        {"a digest file of another name only", Asset("a.zip") + "," + Asset("a.sha256"), "a.zip", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Route("/one", Json(ReleaseJson("v1.0.0", c.assets)));
        const launcher::UpdateCheck check = launcher::FetchReleases(server.Url("/one"), Quick());
        // Stops the case here if the list is empty, because the next line indexes it. A release
        // without an archive is still listed, with its archive fields empty and its size 0.
        ASSERT_EQ(check.releases.size(), 1u);
        const launcher::Release& release = check.releases[0];
        EXPECT_EQ(release.archive_name, c.archive);
        EXPECT_EQ(release.sha256, c.sha256);
        EXPECT_EQ(release.sha256_url, c.sha256_url);
        EXPECT_EQ(release.archive_url, c.archive.empty() ? "" : "https://dl.test/" + c.archive);
        EXPECT_EQ(release.archive_size, c.archive.empty() ? 0u : 100u);
    }
    server.Route("/one", Json(ReleaseJson("v1.0.0", Asset("a.zip"))));
    // Copied out, since the UpdateCheck is a temporary that ends with this statement; at(0) throws
    // on an empty list instead of reading past it.
    const launcher::Release release = launcher::FetchReleases(server.Url("/one"), Quick()).releases.at(0);
    EXPECT_EQ(release.name, "Release v1.0.0");
    EXPECT_EQ(release.body, "notes");
    EXPECT_EQ(release.published_at, "2026-01-02T03:04:05Z");
    EXPECT_EQ(release.html_url, "https://site.test/v1.0.0");
}

TEST(FetchReleases, ReportsFailuresAsTexts) {
    LoopbackServer server;
    struct Case {
        const char* name;
        CannedAnswer answer;
        std::string error;
        bool rate_limited;
    };
    // rate_limited takes both a 403 or 429 status and a remaining count of "0", whatever the
    // letter case of the header's name. A 403 with 12 requests left, or without the header, is an
    // ordinary refusal. The number 42 is valid JSON and still an unexpected answer.
    const std::vector<Case> cases = {
        {"not JSON", Json("<html>"), "unexpected answer", false},
        {"a number", Json("42"), "unexpected answer", false},
        {"not found", {.status = 404, .body = "no"}, "HTTP 404", false},
        {"rate limit spent", {.status = 403, .headers = {{"x-ratelimit-remaining", "0"}}}, "HTTP 403", true},
        {"forbidden otherwise", {.status = 403}, "HTTP 403", false},
        {"forbidden with requests left", {.status = 403, .headers = {{"X-RateLimit-Remaining", "12"}}}, "HTTP 403", false},
        {"too many requests", {.status = 429, .headers = {{"X-RateLimit-Remaining", "0"}}}, "HTTP 429", true},
        {"too many requests without the header", {.status = 429}, "HTTP 429", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Route("/list", c.answer);
        const launcher::UpdateCheck check = launcher::FetchReleases(server.Url("/list"), Quick());
        EXPECT_FALSE(check.ok);
        EXPECT_EQ(check.error, c.error);
        EXPECT_EQ(check.rate_limited, c.rate_limited);
        EXPECT_TRUE(check.releases.empty());
    }
}

TEST(FetchReleases, SendsTheServiceHeaders) {
    LoopbackServer server;
    server.Route("/list", Json("[]"));
    server.Route("/file", {.body = "data"});
    launcher::FetchReleases(server.Url("/list"), Quick());
    launcher::HttpGetText(server.Url("/file"), std::nullopt, Quick());
    std::atomic<bool> cancel{false};
    std::string error;
    const std::string file = (stagefire::test::ProcessTempFolder() / "launcher_update_headers.bin").string();
    EXPECT_TRUE(launcher::DownloadFile(server.Url("/file"), file, nullptr, cancel, error, Quick()));
    const auto requests = server.Requests();
    // The three calls above are told apart by position: the list, the text, then the download. The
    // indexing below relies on exactly three requests having arrived, so a repeated one would fail
    // here too.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) {
        SCOPED_TRACE(request.target);
        EXPECT_EQ(request.headers.at("user-agent"), "Stagefire-Launcher/0.1.0");
        EXPECT_EQ(request.headers.at("x-github-api-version"), "2022-11-28");
    }
    EXPECT_EQ(requests[0].headers.at("accept"), "application/vnd.github+json");
    EXPECT_EQ(requests[1].headers.count("accept"), 0u);
    EXPECT_EQ(requests[2].headers.at("accept"), "application/octet-stream");
}

TEST(UpdateCheck, NewerAndFoundReleases) {
    launcher::UpdateCheck check;
    // Added newest first, the order in which FetchReleases delivers its list.
    for (const char* tag : {"1.2.0", "1.2.0-beta", "0.1.0"}) {
        launcher::Release release;
        release.tag = tag;
        release.version = launcher::ParseVersion(tag);
        check.releases.push_back(release);
    }
    EXPECT_EQ(check.NewerRelease(launcher::ParseVersion("0.1.0"))->tag, "1.2.0");
    EXPECT_FALSE(check.NewerRelease(launcher::ParseVersion("1.2.0")));
    EXPECT_FALSE(check.NewerRelease(launcher::ParseVersion("2.0")));
    // The wording after the hyphen does not count, but being a pre-release does: 1.2.0-rc finds
    // 1.2.0-beta and not 1.2.0. In the next line a missing third number counts as zero, so 0.1
    // finds 0.1.0.
    EXPECT_EQ(check.FindRelease(launcher::ParseVersion("v1.2.0-rc"))->tag, "1.2.0-beta");
    EXPECT_EQ(check.FindRelease(launcher::ParseVersion("0.1"))->tag, "0.1.0");
    EXPECT_FALSE(check.FindRelease(launcher::ParseVersion("0.1.1")));
    EXPECT_EQ(launcher::DefaultReleaseListUrl().substr(0, 8), "https://");
    EXPECT_NE(launcher::DefaultReleaseListUrl().find("/repos/Velmora/StagefireRecomp/releases?per_page=20"), std::string::npos);
}

}  // namespace
