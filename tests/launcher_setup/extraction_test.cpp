/*
 * Runs the copy of a disc image's files into a game folder and checks what is left on disk after
 * success, failure and cancellation. The fixture writes an image, lists it with the real walk, and
 * starts GameFilesExtraction, which works in the background while the test polls its progress. A
 * hook called for each piece lets a test look at the folder in mid-run or hold the run until it is
 * cancelled. The rule behind most checks is that files are written under a ".part" name first, the
 * executable takes its place last, and a run that does not finish removes what it added.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "launcher/setup/data_root.h"
#include "launcher/setup/game_files_extraction.h"
#include "launcher/setup/iso_check.h"
#include "support/temp_folder.h"
#include "support/xex2_header_writer.h"
#include "xdvdfs_image_builder.h"

namespace {

namespace fs = std::filesystem;
using launcher::ExtractionState;
using stagefire::test::PatternBytes;
using stagefire::test::ReadWholeFile;
using stagefire::test::TreeNode;
using stagefire::test::XdvdfsImageBuilder;

// At 20 MiB and 12345 bytes this takes three pieces: 8 MiB, 8 MiB and the remaining 4 MiB and
// 12345 bytes.
constexpr std::uint64_t kBig = (20u << 20) + 12345;  // crosses two 8 MiB pieces

TreeNode Pattern(std::string name, std::uint64_t size, std::uint8_t seed) {
    return {.name = std::move(name), .size = size, .seed = seed};
}
TreeNode Folder(std::string name, std::vector<TreeNode> children) {
    return {.name = std::move(name), .folder = true, .children = std::move(children)};
}

// Creates missing parents, so writing to "blocked.bin/inside" turns blocked.bin into a folder;
// several tests block a path that way. The stream is a temporary and closes at the end of its
// statement, so the text is on disk when this returns.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const fs::path& path) {
    const auto bytes = ReadWholeFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Gives paths relative to the folder, sorted because directory iteration has no fixed order.
// Folders are left out, so a leftover empty folder does not show here and needs its own check. A
// missing folder gives an empty list.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder));
    }
    std::sort(files.begin(), files.end());
    return files;
}

class Extraction : public testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests do not meet in one folder, and what an
        // aborted run left there is cleared first.
        root_ = stagefire::test::ProcessTempFolder() / ("launcher_setup_extraction_" +
                                                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        image_ = root_ / "game.iso";
        // Only named here, not created, so a test can tell whether a refused run made any folder
        // at all.
        target_ = root_ / "launcher" / "assets";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Uses EXPECT and not ASSERT because an ASSERT can only return from a function without a
    // result. After a failed write the test goes on with an empty or partial listing.
    launcher::XdvdfsVolume BuildImage(const std::vector<TreeNode>& tree) {
        XdvdfsImageBuilder builder;
        builder.SetRoot(builder.AddTree(tree));
        EXPECT_TRUE(builder.Write(image_));
        launcher::XdvdfsVolume volume;
        EXPECT_EQ(launcher::ReadXdvdfsVolume(image_, volume), 0);
        return volume;
    }

    // Runs to the end and returns the final progress.
    launcher::ExtractionProgress Run(const launcher::XdvdfsVolume& volume) {
        extraction_.Start(image_, volume, target_);
        return WaitForEnd();
    }

    // Must be used before looking at the files of a run that may fail, since the state can already
    // say Failed while files are still being removed. The limit ends the polling of a run that
    // hangs, and Cancel then asks it to stop.
    launcher::ExtractionProgress WaitForEnd() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (extraction_.Progress().state == ExtractionState::Running && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // A failure is recorded before the roll-back runs; joining waits for the roll-back too. The
        // run has ended, so the stop request changes nothing.
        extraction_.Cancel();
        return extraction_.Progress();
    }

    fs::path root_, image_, target_;
    // One object serves all runs of a test, and a hook stays set from one run to the next until it
    // is replaced.
    launcher::GameFilesExtraction extraction_;
};

TEST_F(Extraction, CopiesEveryFileAndRenamesTheExecutableLast) {
    const std::vector<std::uint8_t> executable = stagefire::test::WriteXex2Header({.body_size = 5000});
    // The executable's data comes first in the image, the other files after it.
    const auto volume = BuildImage({TreeNode{.name = "default.xex", .data = executable}, Pattern("one.bin", kBig, 1),
                                    Folder("media", {Pattern("two.bin", kBig, 2), Pattern("empty.bin", 0, 3)}),
                                    Pattern("three.bin", kBig, 4)});
    // The hook writes these plain variables during the run. They are read only after Run has
    // returned, by which time the worker has been joined.
    int pieces_without_executable = 0;
    bool executable_seen_early = false;
    bool others_missing_at_executable = false;
    extraction_.SetPieceHook([&](std::size_t, const std::atomic<bool>&) {
        executable_seen_early |= fs::exists(target_ / "default.xex");
        // While the executable's own piece is being copied, every other file must already stand
        // under its final name, the empty one included.
        if (extraction_.Progress().file == "default.xex") {
            for (const char* other : {"one.bin", "media/two.bin", "media/empty.bin", "three.bin"}) {
                others_missing_at_executable |= !fs::exists(target_ / other);
            }
        } else {
            ++pieces_without_executable;
        }
    });
    const auto progress = Run(volume);
    EXPECT_EQ(progress.state, ExtractionState::Done);
    EXPECT_EQ(progress.done, progress.total);
    EXPECT_EQ(progress.total, executable.size() + 3 * kBig);
    EXPECT_TRUE(progress.file.empty());
    EXPECT_FALSE(executable_seen_early);
    EXPECT_FALSE(others_missing_at_executable);
    // The empty file adds nothing to the count, as it has no piece to copy.
    EXPECT_EQ(pieces_without_executable, 9);  // three files of three pieces each

    EXPECT_EQ(ReadWholeFile(target_ / "default.xex"), executable);
    EXPECT_EQ(ReadWholeFile(target_ / "one.bin"), PatternBytes(1, kBig));
    EXPECT_EQ(ReadWholeFile(target_ / "media" / "two.bin"), PatternBytes(2, kBig));
    EXPECT_EQ(ReadWholeFile(target_ / "three.bin"), PatternBytes(4, kBig));
    EXPECT_EQ(FilesBelow(target_), (std::vector<fs::path>{"default.xex", "media/empty.bin", "media/two.bin", "one.bin",
                                                           "three.bin"}));
}

TEST_F(Extraction, VolumeWithoutFilesIsDoneAtOnceWithItsFolders) {
    launcher::XdvdfsVolume volume;
    // Filled in by hand because the walk refuses a volume without files, so BuildImage could not
    // produce this listing.
    volume.folders = {"a", "a/b"};
    WriteText(image_, "not read: there is nothing to copy");
    const auto progress = Run(volume);
    EXPECT_EQ(progress.state, ExtractionState::Done);
    EXPECT_TRUE(fs::is_directory(target_ / "a" / "b"));
}

TEST_F(Extraction, ReplacesTheImagesFilesAndKeepsOthers) {
    WriteText(target_ / "keep.txt", "mine");
    WriteText(target_ / "one.bin", "old copy");
    WriteText(target_ / "default.xex", "old executable");
    const auto volume = BuildImage({Pattern("one.bin", 1000, 1), Pattern("default.xex", 64, 2)});
    // The executable in place is always a whole one: the old until the new one is complete.
    bool other_executable_seen = false;
    extraction_.SetPieceHook([&](std::size_t, const std::atomic<bool>&) {
        // Runs for the executable's own piece as well, so writing the new one straight over the
        // old would be noticed here.
        other_executable_seen |= ReadText(target_ / "default.xex") != "old executable";
    });
    EXPECT_EQ(Run(volume).state, ExtractionState::Done);
    EXPECT_FALSE(other_executable_seen);
    EXPECT_EQ(ReadText(target_ / "keep.txt"), "mine");
    EXPECT_EQ(ReadWholeFile(target_ / "one.bin"), PatternBytes(1, 1000));
    EXPECT_EQ(ReadWholeFile(target_ / "default.xex"), PatternBytes(2, 64));
}

TEST_F(Extraction, CancelDuringTheThirdFileTakesTheRunBack) {
    // Both files are there before the run, one unknown to the image and one that the image would
    // replace. The roll-back has to keep both.
    WriteText(target_ / "keep.txt", "mine");
    WriteText(target_ / "default.xex", "old executable");
    const auto volume = BuildImage({Folder("sub", {Folder("deeper", {Pattern("f1", kBig, 1), Pattern("f2", kBig, 2),
                                                                     Pattern("f3", kBig, 3)})}),
                                    Pattern("default.xex", 64, 4)});
    std::promise<void> reached;
    bool signalled = false;
    extraction_.SetPieceHook([&](std::size_t index, const std::atomic<bool>& stop) {
        // A file of this size brings several calls, and a second set_value on the same promise
        // would throw, hence the flag.
        if (index != 2 || signalled) return;
        signalled = true;
        reached.set_value();
        while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    extraction_.Start(image_, volume, target_);
    // The hook holds the worker until the stop flag is set, so from here on the run is certainly
    // inside the third file. Without that, a fast copy could finish before Cancel is called.
    reached.get_future().wait();
    EXPECT_FALSE(extraction_.Cancel());
    // Read without waiting, since Cancel returns only when the run and its roll-back are over.
    const auto progress = extraction_.Progress();
    EXPECT_EQ(progress.state, ExtractionState::Cancelled);
    EXPECT_EQ(FilesBelow(target_), (std::vector<fs::path>{"default.xex", "keep.txt"}));
    EXPECT_EQ(ReadText(target_ / "default.xex"), "old executable");
    // The run made both "sub" and "sub/deeper", so both go. The target was there before and stays.
    EXPECT_FALSE(fs::exists(target_ / "sub"));
    EXPECT_TRUE(fs::is_directory(target_));
}

// A second extraction over a working installation that fails part-way, or is cancelled while the new
// executable is being written: the installed executable stays as it was, no file the installation
// had goes missing, and the game's files still count as ready.
TEST_F(Extraction, ReextractionThatFailsOrIsCancelledKeepsTheInstallationReady) {
    const std::vector<std::uint8_t> installed = stagefire::test::WriteXex2Header({.body_size = 3000});
    const std::vector<std::uint8_t> replacement = stagefire::test::WriteXex2Header({.body_size = 5000});
    const TreeNode media = Folder("media", {Pattern("one.bin", kBig, 1), Pattern("two.bin", 5000, 2)});
    enum class End { BlockedPath, CancelInExecutable };
    for (const End end : {End::BlockedPath, End::CancelInExecutable}) {
        SCOPED_TRACE(end == End::BlockedPath ? "a path that cannot be written" : "cancelled in the executable");
        fs::remove_all(target_);
        // Installs a complete game first, so that the second run has something to lose.
        ASSERT_EQ(Run(BuildImage({media, TreeNode{.name = "default.xex", .data = installed}})).state, ExtractionState::Done);
        WriteText(target_ / "saved.txt", "the player's");

        // fresh.bin is new to the installation and is listed before blocked.bin, so its removal at
        // the end shows that a failure also takes back added files that had been completed.
        const auto volume = BuildImage({media, Pattern("fresh.bin", 3000, 5), Pattern("blocked.bin", 100, 6),
                                        TreeNode{.name = "default.xex", .data = replacement}});
        if (end == End::BlockedPath) {
            WriteText(target_ / "blocked.bin" / "inside", "a folder in the way");
            const auto progress = Run(volume);
            EXPECT_EQ(progress.state, ExtractionState::Failed);
            EXPECT_EQ(progress.path, (target_ / "blocked.bin").string());
        } else {
            std::promise<void> reached;
            bool signalled = false;
            extraction_.SetPieceHook([&](std::size_t, const std::atomic<bool>& stop) {
                // Picks the moment by the file name in the progress and not by the index, because
                // the executable is copied last wherever it stands in the listing.
                if (signalled || extraction_.Progress().file != "default.xex") return;
                signalled = true;
                reached.set_value();
                while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
            // Run cannot be used here: it would wait for an end that the hook holds back until
            // someone cancels.
            extraction_.Start(image_, volume, target_);
            reached.get_future().wait();
            EXPECT_TRUE(fs::exists(target_ / "default.xex.part")) << "the new one is written beside the old";
            extraction_.Cancel();
            // The hook refers to reached and signalled, which end with this block, so it has to be
            // dropped before then. Cancel comes first so that the worker is no longer inside it.
            extraction_.SetPieceHook(nullptr);
            EXPECT_EQ(extraction_.Progress().state, ExtractionState::Cancelled);
        }
        EXPECT_EQ(ReadWholeFile(target_ / "default.xex"), installed);
        EXPECT_EQ(launcher::FindGameDataRoot(target_.parent_path()), target_);
        // Both images hold the same bytes for the media files, so this shows that they are present
        // and whole, not which run wrote them.
        EXPECT_EQ(ReadWholeFile(target_ / "media" / "one.bin"), PatternBytes(1, kBig));
        EXPECT_EQ(ReadWholeFile(target_ / "media" / "two.bin"), PatternBytes(2, 5000));
        EXPECT_EQ(ReadText(target_ / "saved.txt"), "the player's");
        EXPECT_FALSE(fs::exists(target_ / "fresh.bin")) << "what the run added goes";
        EXPECT_FALSE(fs::exists(target_ / "default.xex.part"));
    }
}

TEST_F(Extraction, FailedRenameOfTheExecutableRemovesTheRun) {
    // A folder with a file in it cannot be replaced by renaming a file onto it, so the run gets
    // through all the copying and fails at its very last step.
    WriteText(target_ / "default.xex" / "inside", "a folder in the way");
    const auto volume = BuildImage({Pattern("a.bin", 5000, 1), Pattern("default.xex", 64, 2)});
    const auto progress = Run(volume);
    EXPECT_EQ(progress.state, ExtractionState::Failed);
    EXPECT_EQ(progress.path, (target_ / "default.xex").string());
    // The system's own text for the error, so the wording depends on the platform.
    EXPECT_EQ(progress.message, "Is a directory");
    EXPECT_EQ(FilesBelow(target_), std::vector<fs::path>{"default.xex/inside"});
}

TEST_F(Extraction, ImageGoneAfterTheCheckCreatesNothing) {
    const auto volume = BuildImage({Pattern("default.xex", 64, 2)});
    // The listing is already in memory, so the run starts as usual and fails on opening the image.
    // That has to happen before any folder is made, as the last check shows.
    fs::remove(image_);
    const auto progress = Run(volume);
    EXPECT_EQ(progress.state, ExtractionState::Failed);
    EXPECT_EQ(progress.path, image_.string());
    EXPECT_EQ(progress.message, "No such file or directory");
    EXPECT_FALSE(fs::exists(target_));
}

TEST_F(Extraction, ImageCutShortAfterTheCheckReportsTheEndOfTheFile) {
    const auto volume = BuildImage({Pattern("a.bin", 100000, 1), Pattern("default.xex", 64, 2)});
    // Leaves 500 of the 100000 bytes of a.bin. A read at the end of a file is no system error and
    // has no error text to pass on, so the message is the extraction's own.
    fs::resize_file(image_, volume.files[0].offset + 500);
    const auto progress = Run(volume);
    EXPECT_EQ(progress.state, ExtractionState::Failed);
    EXPECT_EQ(progress.path, image_.string());
    EXPECT_EQ(progress.message, "Reached the end of the file");
    EXPECT_TRUE(FilesBelow(target_).empty());
}

TEST_F(Extraction, AFileNamedLikeAnotherFilesTemporaryArrivesIntact) {
    // The temporary name of "x" would be "x.part", which the image also uses for a real file
    // listed earlier. Writing "x" through that name would overwrite the finished file and then
    // rename it away.
    const auto volume = BuildImage({Pattern("x.part", 3000, 1), Pattern("x", 2000, 2), Pattern("default.xex", 64, 3)});
    EXPECT_EQ(Run(volume).state, ExtractionState::Done);
    EXPECT_EQ(ReadWholeFile(target_ / "x.part"), PatternBytes(1, 3000));
    EXPECT_EQ(ReadWholeFile(target_ / "x"), PatternBytes(2, 2000));
    EXPECT_EQ(FilesBelow(target_), (std::vector<fs::path>{"default.xex", "x", "x.part"}));
}

// What stands at a part's name and is not a part of an earlier run (a link to the player's file, a
// FIFO) is neither written through nor waited on: the run fails at once and leaves it as it was. A
// regular part that a cut-short run left is replaced.
TEST_F(Extraction, WhatStandsAtAPartsNameIsNeverWrittenThroughNorWaitedOn) {
    const auto volume = BuildImage({Pattern("a.bin", 3000, 1), Pattern("default.xex", 64, 3)});
    struct Case {
        const char* what;
        std::function<void(const fs::path& part, const fs::path& elsewhere)> place;
        // Whether the run is expected to finish; false means that it must fail and leave the
        // obstacle in place.
        bool done;
    };
    const Case cases[] = {
        {"a link to another file", [](const fs::path& part, const fs::path& elsewhere) { fs::create_symlink(elsewhere, part); },
         false},
        {"a FIFO", [](const fs::path& part, const fs::path&) { ASSERT_EQ(::mkfifo(part.c_str(), 0644), 0); }, false},
        {"a part left by a cut-short run", [](const fs::path& part, const fs::path&) { WriteText(part, "half"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(target_);
        // Lies outside the target, so clearing the target between cases does not touch it, and its
        // text shows whether anything was written through the link.
        const fs::path elsewhere = root_ / "players_file.txt";
        WriteText(elsewhere, "the player's own words");
        fs::create_directories(target_);
        c.place(target_ / "a.bin.part", elsewhere);
        const auto started = std::chrono::steady_clock::now();
        const auto progress = Run(volume);
        // Opening a FIFO for writing normally blocks until a reader comes, and none ever does
        // here, so a run that simply opened it would hang.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no wait";
        EXPECT_EQ(progress.state, c.done ? ExtractionState::Done : ExtractionState::Failed);
        EXPECT_EQ(ReadText(elsewhere), "the player's own words") << "the file a link names is untouched";
        if (c.done) {
            EXPECT_EQ(ReadWholeFile(target_ / "a.bin"), PatternBytes(1, 3000));
            // symlink_status looks at the name itself, where a plain exists would follow a link
            // and answer for its target.
            EXPECT_FALSE(fs::exists(fs::symlink_status(target_ / "a.bin.part")));
        } else {
            EXPECT_EQ(progress.path, (target_ / "a.bin").string());
            EXPECT_TRUE(fs::exists(fs::symlink_status(target_ / "a.bin.part"))) << "what stood there stays";
            EXPECT_FALSE(fs::exists(target_ / "a.bin"));
        }
    }
}

TEST_F(Extraction, ExecutableInCapitalsArrivesUnderTheNameTheGameLooksFor) {
    const auto volume = BuildImage({Pattern("DEFAULT.XEX", 64, 3), Folder("Media", {Pattern("Song.BIN", 10, 4)})});
    EXPECT_EQ(Run(volume).state, ExtractionState::Done);
    // Only the executable in the root is renamed; "Media/Song.BIN" keeps its capitals. It comes
    // first in the list because capitals sort before small letters.
    EXPECT_EQ(FilesBelow(target_), (std::vector<fs::path>{"Media/Song.BIN", "default.xex"}));
    EXPECT_EQ(launcher::FindGameDataRoot(target_.parent_path()), target_);
}

TEST_F(Extraction, ListingWithTwoExecutablesOfOneNameWritesNothing) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder of the name" : "a file of the name");
        std::vector<TreeNode> tree = {Pattern("a.bin", 100, 1), Pattern("DEFAULT.XEX", 64, 2)};
        // The walk accepts two names that differ only in case, but both would end up as
        // default.xex in the target. The run has to refuse the listing before it writes a.bin, or
        // the target would exist.
        tree.push_back(folder ? Folder("default.xex", {Pattern("x", 5, 3)}) : Pattern("default.xex", 64, 4));
        const auto progress = Run(BuildImage(tree));
        EXPECT_EQ(progress.state, ExtractionState::Failed);
        EXPECT_EQ(progress.path, (target_ / "default.xex").string());
        EXPECT_FALSE(fs::exists(target_));
    }
}

TEST_F(Extraction, ListingThatLeavesTheTargetWritesNothing) {
    const auto volume = BuildImage({Pattern("default.xex", 64, 3)});
    // Besides paths that climb out with "..", the list has an absolute one, which would replace
    // the target when joined to it, and two with an empty part, which are refused although they
    // would not leave the folder.
    for (const std::string escape : {"../evil", "/abs", "a/../../evil", "a//b", ""}) {
        SCOPED_TRACE(escape);
        launcher::XdvdfsVolume crafted = volume;
        // Offset and size are those of a real file, so the path is the only thing wrong with this
        // entry.
        crafted.files.push_back({escape, volume.files[0].offset, 64});
        const auto progress = Run(crafted);
        EXPECT_EQ(progress.state, ExtractionState::Failed);
        // Starts again from the good listing, so that the bad folder is tested without the bad
        // file.
        crafted = volume;
        crafted.folders.push_back(escape);
        EXPECT_EQ(Run(crafted).state, ExtractionState::Failed);
    }
    EXPECT_FALSE(fs::exists(root_ / "launcher"));
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(Extraction, NewStartBeginsAgainFromRunning) {
    const auto volume = BuildImage({Pattern("default.xex", 64, 3)});
    EXPECT_EQ(extraction_.Progress().state, ExtractionState::Idle);
    EXPECT_EQ(Run(volume).state, ExtractionState::Done);
    EXPECT_EQ(Run(volume).state, ExtractionState::Done);
    // 64 and not 128: the second run counts from zero instead of adding to the first.
    EXPECT_EQ(extraction_.Progress().done, 64u);
}

TEST(FreeSpaceRule, StartsWithEnoughOrUnknownSpace) {
    constexpr std::uint64_t kTotal = 5'000'000'000;
    constexpr std::uint64_t kMargin = 64u << 20;
    struct Case {
        std::uint64_t free;
        bool start;
    };
    // Free space must cover the total and a margin of 64 MiB, here 5067108864 bytes, and one byte
    // less is refused. A 0 stands for unknown and lets the run start, while 1 is a real and far
    // too small amount.
    const Case cases[] = {{kTotal + kMargin, true}, {kTotal + kMargin - 1, false}, {0, true}, {1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.free);
        EXPECT_EQ(launcher::EnoughSpaceToExtract(c.free, kTotal), c.start);
    }
    EXPECT_GT(launcher::FreeDiskSpace(stagefire::test::ProcessTempFolder()), 0u);
    // A folder that cannot be queried gives the same 0 that EnoughSpaceToExtract takes as unknown,
    // so the two functions have to change together.
    EXPECT_EQ(launcher::FreeDiskSpace("/no/such/folder/anywhere"), 0u);
}

}  // namespace
