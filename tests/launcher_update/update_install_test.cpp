// The update's installation against a loopback release service: what lands in the installation
// folder, what stays as it was, and the roll-back after every kind of failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "install_fixture.h"
#include "support/promptly.h"
#include "support/address_space_limit.h"
#include "launcher/update/sha256.h"
#include "launcher/update/update.h"

namespace {

namespace fs = std::filesystem;
using launcher::FileOp;
using launcher::UpdateErrorKind;
using launcher::UpdateState;
using namespace stagefire::test;

// Binary mode keeps the \r\n endings that the leftovers list is compared with. A file that cannot
// be opened reads as an empty string, so a missing file shows up as a failed comparison and not as
// an exception.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Names the test expects beside the files it compares.
bool HasStagingOrBackups(const fs::path& folder) {
    if (fs::exists(folder / "update")) return true;
    // Backups lie beside the files they came from, in subfolders too, so the whole tree is
    // searched. Looking for the suffix anywhere in the name also catches numbered ones such as
    // StagefireLauncher.old-update2.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().filename().string().find(".old-update") != std::string::npos) return true;
    return false;
}

TEST(IsSafeRelativePath, AcceptsOnlyPlainRelativeNames) {
    struct Case {
        std::string path;
        bool safe;
    };
    // Dots are refused as a whole component, "." or "..", but not as part of a name, so "..a/b.."
    // passes. The control character's literal is split in two because "\x1fb" would be read as one
    // longer hex escape that swallows the b.
    const std::vector<Case> cases = {
        {"", false},       {"/a", false},  {"\\a", false},  {"a:b", false}, {"a//b", false},
        {"a/", false},     {"./a", false}, {"a/..", false}, {"a\\b", false}, {std::string("a\x1f" "b"), false},
        {"a/b.c", true},   {"a", true},    {"..a/b..", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(launcher::IsSafeRelativePath(c.path), c.safe);
    }
}

TEST(Sha256OfFile, MatchesPublishedVectorsAcrossPieces) {
    const fs::path folder = UniqueFolder("sha256");
    // The shift binds before the or, which gives 3145728 + 123 = 3145851 bytes. The length is odd,
    // so a reader with pieces of any even size ends on a partial one.
    std::string large(3u << 20 | 123, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = char(i * 7919 >> 3);
    struct Case {
        const char* name;
        std::string bytes;
        std::string digest;
    };
    // The first three digests are fixed texts. The large file has none, so its digest is computed
    // by the fixture from the bytes in memory and compared with the one read from disk.
    const std::vector<Case> cases = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"3 MiB and more", large, Sha256Hex(large.data(), large.size())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name doubles as the file name, so names must differ and hold no slash.
        PutFile(folder / c.name, c.bytes);
        EXPECT_EQ(launcher::Sha256OfFile(folder / c.name), c.digest);
    }
    EXPECT_EQ(launcher::Sha256OfFile(folder / "absent"), "");
    // Opens, but every read fails: that is no digest, not the digest of nothing.
    EXPECT_EQ(launcher::Sha256OfFile(folder), "");
}

// Without room for the reading thread's stack the caller's thread reads the pieces itself, and the
// digest is the same. The child first takes every thread stack it can get, the ones the process keeps
// from threads that ended included, so that no thread can start while it hashes.
TEST(Sha256OfFile, ReadsOnTheCallersThreadWhenNoThreadStarts) {
    const fs::path path = UniqueFolder("sha256-alone") / "archive";
    std::string bytes(3u << 20 | 77, '\0');
    // Takes bits 13 to 20 of the product, a pattern that repeats after 2 MiB. Neighbouring 1 MiB
    // ranges therefore differ, and pieces hashed in the wrong order would change the digest.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 2654435761u >> 13);
    PutFile(path, bytes);
    const std::string expected = Sha256Hex(bytes.data(), bytes.size());
    // The child gets 4 MiB of headroom. It reports in two ways: the exit code says whether threads
    // were really refused, and `output` carries the digest back.
    const CommandResult threadless = RunWithAddressSpaceHeadroom(4u << 20, [&path](std::string& output) {
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::vector<std::thread> holders;
        // The std::thread constructor throws std::system_error when no thread can start. That is
        // the wanted end of the loop, and `holders` keeps the threads that did start. Each of them
        // waits on its own copy of the future and so keeps its stack occupied.
        try {
            for (int i = 0; i < 64; ++i) holders.emplace_back([released] { released.wait(); });
        } catch (const std::system_error&) {
        }
        // If all 64 threads started, memory never ran out and the digest would prove nothing about
        // the fallback, so the child then exits with 1.
        const bool refused = holders.size() < 64;
        output = launcher::Sha256OfFile(path);
        // Has to come after the hashing, since threads that end give their stacks back, and before
        // the joins, which would otherwise wait forever on threads still blocked on the future.
        release.set_value();
        for (std::thread& holder : holders) holder.join();
        return refused ? 0 : 1;
    });
    EXPECT_EQ(threadless.exit_code, 0) << "threads could still start";
    EXPECT_EQ(threadless.output, expected);
}

// The files of a release as the tests build it; `kept` entries must never reach the installation.
std::vector<ArchiveFile> ReleaseFiles(const std::string& top = "") {
    // The first four entries are to be installed and the other six are not. x/y.TOML shows that
    // settings files are held back in any folder and any letter case. `top` is put before each
    // name as it stands, so it must be empty or end with a slash.
    return {{top + "StagefireLauncher", "#!/bin/sh\nnew launcher\n"},
            {top + "StagefireRecomp", "new game"},
            {top + "libgame.so", "new library"},
            {top + "data/sub/file.bin", "new data"},
            {top + "stagefire.toml", "release settings"},
            {top + "x/y.TOML", "release settings"},
            {top + "assets/default.xex", "release assets"},
            {top + "UserData/save", "release save"},
            {top + "logs/log.txt", "release log"},
            {top + "update/x", "release staging"}};
}

TEST(UpdateInstall, InstallsTheNewFilesWithRunnablePrograms) {
    // The same release is packed once with its files at the top and once below a single folder.
    // Both must install to the same places, without that folder's name.
    for (const std::string top : {"", "Stagefire-0.2.0/"}) {
        SCOPED_TRACE("top folder '" + top + "'");
        LoopbackServer server;
        const fs::path folder = UniqueFolder("install");
        PutFile(folder / "StagefireLauncher", "old launcher", 0755);
        PutFile(folder / "libgame.so", "old library", 0640);
        PutFile(folder / "stagefire.toml", "player settings");
        PutFile(folder / "assets/default.xex", "game data");
        PutFile(folder / "UserData/save", "player save");
        std::vector<ArchiveFile> files = ReleaseFiles(top);
        if (!top.empty()) files.insert(files.begin(), {top, ""});  // a folder entry of its own
        // Starts from the tree as it is before the update, and just the changed entries are
        // overwritten below. The player's settings, game data and save must therefore come out
        // with their old bytes and modes.
        TreeSnapshot expected = Snapshot(folder);

        const UpdateRun run = RunUpdate(ServeRelease(server, MakeArchive(files)), folder);

        EXPECT_EQ(run.states, (std::vector{UpdateState::Downloading, UpdateState::Verifying, UpdateState::Installing, UpdateState::Done}));
        EXPECT_EQ(run.last.error, "");
        // Each new file takes the mode of the file it replaces; a new program is runnable.
        expected["StagefireLauncher"] = {"#!/bin/sh\nnew launcher\n", 0755};
        expected["StagefireRecomp"] = {"new game", 0755};
        expected["libgame.so"] = {"new library", 0640};
        // These folders are new and have to appear. Folders of held-back entries, such as x, logs
        // and update, are missing from the map, so creating even an empty one fails the
        // comparison.
        expected["data"] = {"<folder>", 0755};
        expected["data/sub"] = {"<folder>", 0755};
        expected["data/sub/file.bin"] = {"new data", 0644};
        EXPECT_EQ(Snapshot(folder), expected);
    }
}

// One way for an update to end, with the archive's files and the expected outcome. `change` runs
// on the release after it has been served and may edit it or add routes; it is null where the
// archive's own content causes the failure.
struct FailureCase {
    const char* name;
    std::vector<ArchiveFile> files;
    std::function<void(launcher::Release&, LoopbackServer&)> change;
    UpdateState state;  // Done for a release that must verify after all
    std::string error;
    UpdateErrorKind kind = UpdateErrorKind::General;
};

TEST(UpdateInstall, FailuresBeforeTheReplacementLeaveTheInstallationUntouched) {
    // Appends to a complete release, so that the archive has both programs where they belong and
    // the added entry is what makes it fail.
    const auto with = [](std::vector<ArchiveFile> extra) {
        std::vector<ArchiveFile> files = ReleaseFiles();
        files.insert(files.end(), extra.begin(), extra.end());
        return files;
    };
    const std::vector<FailureCase> cases = {
        {"no archive address", ReleaseFiles(), [](launcher::Release& r, LoopbackServer&) { r.archive_url.clear(); },
         UpdateState::Failed, "the release has no archive"},
        {"an unsafe archive name", ReleaseFiles(), [](launcher::Release& r, LoopbackServer&) { r.archive_name = "../x.zip"; },
         UpdateState::Failed, "the release has no archive"},
        {"a missing archive", ReleaseFiles(),
         [](launcher::Release& r, LoopbackServer& s) { r.archive_url = s.Url("/missing.zip"); }, UpdateState::Failed, "HTTP 404"},
        {"a wrong digest", ReleaseFiles(), [](launcher::Release& r, LoopbackServer&) { r.sha256 = std::string(64, '0'); },
         UpdateState::Failed, "the download does not match its SHA-256", UpdateErrorKind::ChecksumMismatch},
        {"no digest at all", ReleaseFiles(), [](launcher::Release& r, LoopbackServer&) { r.sha256.clear(); },
         UpdateState::Failed, "the release gives no SHA-256 for its archive", UpdateErrorKind::NoChecksum},
        {"a digest asset in upper case with the name", ReleaseFiles(),
         [](launcher::Release& r, LoopbackServer& s) {
             // The digest file holds the digest, two spaces and the file name. The update must
             // take the digest from the front and compare it without regard to letter case.
             // Clearing r.sha256 is what sends it to the digest file.
             std::string upper = r.sha256;
             for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
             s.Route("/digest.sha256", {.body = upper + "  Stagefire-0.2.0.zip\n"});
             r.sha256.clear();
             r.sha256_url = s.Url("/digest.sha256");
         },
         UpdateState::Done, ""},
        {"a digest asset shorter than a digest", ReleaseFiles(),
         [](launcher::Release& r, LoopbackServer& s) {
             // One character short of the 64 hex digits of a SHA-256, so the file counts as giving
             // no digest, which is a different error kind from a wrong one.
             s.Route("/digest.sha256", {.body = r.sha256.substr(0, 63)});
             r.sha256.clear();
             r.sha256_url = s.Url("/digest.sha256");
         },
         UpdateState::Failed, "the release gives no SHA-256 for its archive", UpdateErrorKind::NoChecksum},
        {"a digest asset of other text", ReleaseFiles(),
         [](launcher::Release& r, LoopbackServer& s) {
             // The text is 31 characters longer than the digest it ends with, so length does not
             // rule it out as the 63-character one was. The digest is not at the front, and the
             // result is a mismatch instead of a missing checksum.
             s.Route("/digest.sha256", {.body = "SHA256 (Stagefire-0.2.0.zip) = " + r.sha256});
             r.sha256.clear();
             r.sha256_url = s.Url("/digest.sha256");
         },
         UpdateState::Failed, "the download does not match its SHA-256", UpdateErrorKind::ChecksumMismatch},
        {"an entry leaving the folder", with({{"../evil", "x"}}), nullptr, UpdateState::Failed, "unsafe path in the archive: ../evil"},
        {"an empty component", with({{"a//b", "x"}}), nullptr, UpdateState::Failed, "unsafe path in the archive: a//b"},
        {"a backslash", with({{"a\\b", "x"}}), nullptr, UpdateState::Failed, "unsafe path in the archive: a\\b"},
        {"a drive", with({{"C:/x", "x"}}), nullptr, UpdateState::Failed, "unsafe path in the archive: C:/x"},
        {"only the launcher", {{"StagefireLauncher", "x"}, {"libgame.so", "y"}}, nullptr, UpdateState::Failed,
         "the archive is not a release of this game"},
        {"the programs below a folder of their own", {{"bin/StagefireLauncher", "x"}, {"StagefireRecomp", "y"}}, nullptr,
         UpdateState::Failed, "the archive is not a release of this game"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        const fs::path folder = UniqueFolder("failure");
        PutFile(folder / "StagefireLauncher", "old launcher", 0755);
        PutFile(folder / "StagefireRecomp", "old game", 0755);
        const TreeSnapshot before = Snapshot(folder);
        // Serving comes first because `change` edits the release returned here, for instance to
        // replace a digest already filled in.
        launcher::Release release = ServeRelease(server, MakeArchive(c.files));
        // Calling an empty std::function throws, so rows with a null `change` have to be passed
        // over.
        if (c.change) c.change(release, server);

        const UpdateRun run = RunUpdate(release, folder);

        EXPECT_EQ(run.last.state, c.state);
        EXPECT_EQ(run.last.error, c.error);
        EXPECT_EQ(run.last.error_kind, c.kind);
        EXPECT_EQ(run.last.detail, "");
        EXPECT_FALSE(fs::exists(folder / "update"));
        // The one succeeding row changes the folder on purpose, so it is checked by the new game's
        // content; the failing rows must leave the snapshot equal in bytes and modes.
        if (c.state == UpdateState::Done) {
            EXPECT_EQ(ReadAll(folder / "StagefireRecomp"), "new game");
        } else {
            EXPECT_EQ(Snapshot(folder), before);
        }
    }
}

// The smallest installation for tests in which nothing may change: one program, so a new
// StagefireRecomp appearing would show in the snapshot as well as a changed launcher.
fs::path OldLauncherOnly(const std::string& stem) {
    const fs::path folder = UniqueFolder(stem);
    PutFile(folder / "StagefireLauncher", "old launcher", 0755);
    return folder;
}

TEST(UpdateInstall, AnEntryWithABadChecksumFailsWithTheReadersText) {
    LoopbackServer server;
    const fs::path folder = OldLauncherOnly("crc");
    const TreeSnapshot before = Snapshot(folder);
    // The first entry is sound and the second declares a CRC-32 that is not that of its data. The
    // failure thus comes after a good entry, and the launcher must still be the old one.
    std::vector<ZipWriterEntry> entries = {{.name = "StagefireLauncher", .data = {'n', 'e', 'w'}},
                                           {.name = "StagefireRecomp", .data = {'g'}, .crc32 = 0x12345678u}};
    const UpdateRun run = RunUpdate(ServeRelease(server, WriteZip(entries)), folder);
    EXPECT_EQ(run.last.state, UpdateState::Failed);
    EXPECT_EQ(run.last.error, "damaged zip archive (CRC): StagefireRecomp");
    EXPECT_EQ(Snapshot(folder), before);
}

TEST(UpdateInstall, ClosingDuringTheDownloadCancelsIt) {
    LoopbackServer server;
    const fs::path folder = OldLauncherOnly("cancel");
    const TreeSnapshot before = Snapshot(folder);
    launcher::Release release = ServeRelease(server, MakeArchive(ReleaseFiles()));
    // 1 MiB in pieces of 4096 bytes makes 256 pieces, and at 20 ms each the transfer takes about
    // five seconds. That leaves ample time to destroy the Update in the middle of it.
    server.Route("/slow.zip", {.body = std::string(1 << 20, 'z'), .piece = 4096, .delay = std::chrono::milliseconds(20)});
    release.archive_url = server.Url("/slow.zip");
    std::vector<UpdateState> states;
    // Starts with a text the update does not report, so an empty string at the end proves that the
    // callback ran and cleared it.
    std::string last_error = "unset";
    {
        launcher::Update update;
        // Set before Start, since the worker reports its first state through it. The callback
        // writes to `states` and `last_error`, which are declared outside the block and so outlive
        // the Update.
        update.on_state = [&](const launcher::UpdateProgress& progress) {
            states.push_back(progress.state);  // the destructor's join orders these writes before the reads below
            last_error = progress.error;
        };
        update.Start(release, folder);
        // Waits for the first bytes so that the cancel hits a running download. The ten-second
        // limit turns a transfer that never begins into a failed expectation instead of an endless
        // loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (update.Progress().received == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(update.Progress().received, 0u);
        EXPECT_EQ(update.Progress().total, 1u << 20) << "the announced length replaces the list's size";
    }
    // Leaving the block destroyed the Update in mid-download. That has to end as Cancelled with no
    // error text, not as Failed, and with the staging folder gone.
    EXPECT_EQ(states, (std::vector{UpdateState::Downloading, UpdateState::Cancelled}));
    EXPECT_EQ(last_error, "");
    EXPECT_FALSE(fs::exists(folder / "update"));
    EXPECT_EQ(Snapshot(folder), before);
}

// An installation of four files that a release replaces, and a fifth file that it adds.
struct ReplacementSet {
    // The order matters: the roll-back test pairs the k-th move with the k-th name here. The file
    // that has no installed counterpart must stay last.
    std::vector<ArchiveFile> archive = {{"StagefireLauncher", "new launcher"}, {"StagefireRecomp", "new game"},
                                        {"libgame.so", "new library"}, {"data/sub/cfg.bin", "new config"},
                                        {"data/fresh.bin", "new file"}};
    // The modes differ on purpose, down to 0600 for the config, so a roll-back that restores the
    // bytes but not the permissions is noticed by the snapshot.
    static void Install(const fs::path& folder) {
        PutFile(folder / "StagefireLauncher", "old launcher", 0755);
        PutFile(folder / "StagefireRecomp", "old game", 0755);
        PutFile(folder / "libgame.so", "old library", 0644);
        PutFile(folder / "data/sub/cfg.bin", "old config", 0600);
    }
};

TEST(UpdateInstall, EveryFailedMoveRollsBackToTheInstalledFiles) {
    const ReplacementSet set;
    struct Case {
        FileOp op;
        int call;
        int error;
        std::string text;
        UpdateErrorKind kind;
        std::string detail;
    };
    std::vector<Case> cases;
    // Four calls, because data/fresh.bin replaces nothing and has no old file to set aside. Calls
    // count from 1 and the archive from 0, so k = 4 means data/sub/cfg.bin.
    for (int k = 1; k <= 4; ++k) {
        const std::string& name = set.archive[k - 1].name;
        // EBUSY is 16 on Linux and is reported as a file in use, while EIO, 5, stays a general
        // error. Both put the file's name into `detail`, unlike a failed move into place.
        cases.push_back({FileOp::MoveAside, k, EBUSY, "cannot replace " + name + " (16)", UpdateErrorKind::FileInUse, name});
        cases.push_back({FileOp::MoveAside, k, EIO, "cannot replace " + name + " (5)", UpdateErrorKind::General, name});
    }
    // Five calls, as the added file is moved in too. At k = 5 the four replaced files are already
    // in place, so all of them have to be put back.
    for (int k = 1; k <= 5; ++k)
        cases.push_back({FileOp::MoveIntoPlace, k, EIO, "cannot write " + set.archive[k - 1].name + " (5)", UpdateErrorKind::General, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        LoopbackServer server;
        const fs::path folder = UniqueFolder("rollback");
        ReplacementSet::Install(folder);
        const TreeSnapshot before = Snapshot(folder);
        const launcher::Release release = ServeRelease(server, MakeArchive(set.archive));
        UpdateRun run;
        {
            // The fault lives in a block of its own around the update, and `run` is declared
            // outside so that its result can be checked after the fault is gone.
            const FailNthFileOp fault(c.op, c.call, c.error);
            run = RunUpdate(release, folder);
        }
        EXPECT_EQ(run.last.state, UpdateState::Failed);
        EXPECT_EQ(run.last.error, c.text);
        EXPECT_EQ(run.last.error_kind, c.kind);
        EXPECT_EQ(run.last.detail, c.detail);
        EXPECT_EQ(Snapshot(folder), before);
        EXPECT_FALSE(HasStagingOrBackups(folder));
    }
}

TEST(UpdateInstall, BackupsThatCannotGoAreListedAndRemovedAtALaterStart) {
    const ReplacementSet set;
    LoopbackServer server;
    const launcher::Release release = ServeRelease(server, MakeArchive(set.archive));
    const fs::path folder = UniqueFolder("leftovers");
    ReplacementSet::Install(folder);
    {
        // Names are matched without their folder, so "cfg.bin.old-update" also covers the backup
        // in data/sub.
        const Undeletable busy({"StagefireLauncher.old-update", "cfg.bin.old-update"});
        // A backup that cannot be deleted does not fail the update, since the new files are
        // already in place. It is written to the list instead, as a path relative to the
        // installation, with one \r\n after each.
        EXPECT_EQ(RunUpdate(release, folder).last.state, UpdateState::Done);
        EXPECT_EQ(ReadAll(folder / "update-leftovers.txt"), "StagefireLauncher.old-update\r\ndata/sub/cfg.bin.old-update\r\n");
        EXPECT_EQ(ReadAll(folder / "StagefireLauncher.old-update"), "old launcher");
        EXPECT_FALSE(fs::exists(folder / "StagefireRecomp.old-update"));
        launcher::CleanUpdateLeftovers(folder);  // the old launcher still runs
        EXPECT_EQ(ReadAll(folder / "update-leftovers.txt"), "StagefireLauncher.old-update\r\ndata/sub/cfg.bin.old-update\r\n");
    }
    // The names can be deleted again from here on, so this call removes both backups and then the
    // list, which has nothing left to name.
    launcher::CleanUpdateLeftovers(folder);
    EXPECT_FALSE(HasStagingOrBackups(folder));
    EXPECT_FALSE(fs::exists(folder / "update-leftovers.txt"));

    // A backup name held by an earlier run's file that cannot go: the next number is taken.
    const fs::path again = UniqueFolder("taken");
    ReplacementSet::Install(again);
    PutFile(again / "StagefireLauncher.old-update", "older launcher", 0755);
    {
        // The first name blocks the usual backup name, and the second keeps this run's own backup
        // from being deleted, so that it ends up in the list for the check below.
        const Undeletable busy({"StagefireLauncher.old-update", "StagefireLauncher.old-update2"});
        EXPECT_EQ(RunUpdate(release, again).last.state, UpdateState::Done);
    }
    // The list names the backup this run made. The older file under the first name is not added to
    // it and keeps its content.
    EXPECT_EQ(ReadAll(again / "update-leftovers.txt"), "StagefireLauncher.old-update2\r\n");
    EXPECT_EQ(ReadAll(again / "StagefireLauncher.old-update"), "older launcher");
    EXPECT_EQ(ReadAll(again / "StagefireLauncher.old-update2"), "old launcher");
    EXPECT_EQ(ReadAll(again / "StagefireLauncher"), "new launcher");
}

TEST(UpdateInstall, ANameTwiceInTheArchiveKeepsTheOriginal) {
    LoopbackServer server;
    const fs::path folder = UniqueFolder("twice");
    ReplacementSet::Install(folder);
    const TreeSnapshot before = Snapshot(folder);
    // The launcher's name comes again after the game. Were both entries installed in turn, the
    // second would find the first one's new file where the original had been, and that file could
    // pass for the original in a roll-back. The error text is left open; what counts is the
    // failure and the unchanged tree.
    const UpdateRun run = RunUpdate(ServeRelease(server, MakeArchive({{"StagefireLauncher", "first"},
                                                                      {"StagefireRecomp", "new game"},
                                                                      {"StagefireLauncher", "second"}})),
                                    folder);
    EXPECT_EQ(run.last.state, UpdateState::Failed);
    EXPECT_EQ(Snapshot(folder), before);
}

// What stands in the list's place and is no list is neither waited on nor read without end; it stays.
TEST(CleanUpdateLeftovers, WhatIsNoListIsLeftAloneAtOnce) {
    struct Kind {
        const char* what;
        std::function<void(const fs::path& file)> place;
    };
    // Each kind defeats a plain read in its own way: opening a FIFO for reading blocks until a
    // writer comes, /dev/zero has no end, and the sparse file is an ordinary file far too large
    // for a list.
    const Kind kinds[] = {
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"a 20 GiB sparse file",
         [](const fs::path& file) {
             // The first line names a backup that exists, so its survival shows that not even the
             // start of the oversized file was acted on. Growing the file afterwards adds a hole,
             // which takes next to no disk space.
             PutFile(file, "a.old-update\r\n");
             fs::resize_file(file, std::uintmax_t{20} << 30);
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const fs::path folder = UniqueFolder("clean_odd");
        PutFile(folder / "a.old-update", "x");
        PutFile(folder / "update" / "x", "x");
        kind.place(folder / "update-leftovers.txt");
        // symlink_status looks at the link itself. Following it would report the device behind it
        // and miss a link replaced by something else.
        const fs::file_type before = fs::symlink_status(folder / "update-leftovers.txt").type();
        stagefire::test::Promptly([&] { launcher::CleanUpdateLeftovers(folder); });
        // An unusable list must not stop the rest of the cleanup, so the staging folder goes all
        // the same.
        EXPECT_FALSE(fs::exists(folder / "update"));
        EXPECT_EQ(fs::symlink_status(folder / "update-leftovers.txt").type(), before);
        EXPECT_TRUE(fs::exists(folder / "a.old-update")) << "nothing read, nothing removed";
        fs::remove_all(folder);
    }
}

TEST(CleanUpdateLeftovers, KeepsOnlyBackupsThatCannotGoYet) {
    // `list` without a value means that no list exists before the cleanup, and `list_after`
    // without one means that none may exist afterwards. Files in `present` that are not in
    // `remaining` have to be gone.
    struct Case {
        const char* name;
        std::optional<std::string> list;
        std::vector<std::string> present;  // files made before the cleanup
        std::vector<std::string> busy;     // file names that cannot be deleted, in any folder
        std::optional<std::string> list_after;
        std::vector<std::string> remaining;
    };
    // In the mixed list the empty line, the two unsafe paths and the missing file drop out,
    // gone.old-update is deleted, and the two busy backups are written back. The last line ends in
    // a bare \n and is still read, then comes back with \r\n. One busy name holds both files, as
    // it applies in any folder.
    const std::vector<Case> cases = {
        {"a staging folder only", std::nullopt, {"update/files/StagefireLauncher"}, {}, std::nullopt, {}},
        {"lines of every kind",
         "\r\n../outside\r\n/abs\r\nmissing.old-update\r\ngone.old-update\r\nkept.old-update\r\nsub/kept.old-update\n",
         {"gone.old-update", "kept.old-update", "sub/kept.old-update", "update/x"},
         {"kept.old-update"},
         "kept.old-update\r\nsub/kept.old-update\r\n",
         {"kept.old-update", "sub/kept.old-update"}},
        {"everything deletable", "a.old-update\r\nb.old-update\r\n", {"a.old-update", "b.old-update"}, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = UniqueFolder("clean");
        PutFile(folder / "outside", "x");
        for (const std::string& file : c.present) PutFile(folder / file, "x");
        if (c.list) PutFile(folder / "update-leftovers.txt", *c.list);
        {
            // Limited to the cleanup itself, so that the checks below look at the folder after the
            // block on deletion has ended.
            const Undeletable busy(c.busy);
            launcher::CleanUpdateLeftovers(folder);
        }
        EXPECT_FALSE(fs::exists(folder / "update"));
        EXPECT_TRUE(fs::exists(folder / "outside"));
        if (c.list_after) {
            EXPECT_EQ(ReadAll(folder / "update-leftovers.txt"), *c.list_after);
        } else {
            EXPECT_FALSE(fs::exists(folder / "update-leftovers.txt"));
        }
        // Checks both directions: a busy backup that vanished fails just as a deletable one that
        // stayed.
        for (const std::string& file : c.present) {
            const bool stays = std::find(c.remaining.begin(), c.remaining.end(), file) != c.remaining.end();
            EXPECT_EQ(fs::exists(folder / file), stays) << file;
        }
    }
}

}  // namespace
