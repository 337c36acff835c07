/*
 * Tests installing STFS packages through the content manager of a real runtime. Each test
 * describes a package's entries in memory, the fixture writes them out as a package file and
 * installs it, and the test then looks at the status, the log and the folders below the runtime's
 * user folder. A good package must come out byte for byte with a header file beside it; a refused
 * one must leave neither. The fixture is built anew for each test, so changes to its package
 * header last only to the end of that test, but cases looped over inside one test share the user
 * folder and clear it where leftovers would matter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "kernel_test_support.h"
#include "runtime/content/content_manager.h"
#include "runtime/kernel/kernel_state.h"
#include "runtime/runtime.h"
#include "support/stfs_content_writer.h"

namespace {

using stagefire::test::PatternBytes;
using stagefire::test::StfsContent;
using stagefire::test::StfsEntry;
using stagefire::test::StfsFile;
using stagefire::test::StfsFolder;
using stagefire::test::StfsPackage;

// Takes a well-formed entry by value and lets the change spoil a copy, so a case differs from a
// valid entry only in what its lambda sets.
template <typename Change>
StfsEntry Broken(StfsEntry entry, Change change) {
    change(entry);
    return entry;
}

StfsContent Holding(std::vector<StfsEntry> entries) {
    StfsContent content;
    content.entries = std::move(entries);
    return content;
}

// Going through iterators keeps zero bytes, and converting each char to an unsigned byte wraps
// negative ones, so a char of -1 compares as 0xFF.
std::vector<std::uint8_t> Bytes(const std::filesystem::path& path) {
    const std::string text = kernel_test::ReadText(path);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

class Content : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = kernel_test::FreshFolder();
        runtime_ = std::make_unique<rex::Runtime>(folder_ / "game", folder_ / "user", "", "", "");
        ASSERT_EQ(runtime_->Setup({}), rex::X_STATUS_SUCCESS);
        // The first name is empty on purpose: the header file is expected to carry the first name
        // that has text, not simply the one at index 0.
        header_.display_names = {u"", u"Song Pack \u00e9"};
    }
    // The package's file name becomes the name of the installed folder, so two calls with the same
    // name install over each other. The path stays in package_ for tests that look for it in the
    // log.
    rex::X_STATUS Install(const StfsContent& content, const std::string& name = "pack1") {
        package_ = folder_ / "in" / name;
        kernel_test::WriteBytes(package_, stagefire::test::WriteStfsPackage(header_, content));
        return runtime_->kernel_state()->content_manager()->InstallContent(package_);
    }
    // The levels below the user folder are sixteen zeros, the title id and the content type, both
    // as eight hex digits, then the package's file name.
    std::filesystem::path Installed(const std::string& name = "pack1") const {
        return folder_ / "user" / "0000000000000000" / "51A70C3E" / "00000002" / name;
    }
    // The header file lies in a separate Headers tree beside the content type's folder, not within
    // the installed package, so a test that expects nothing left behind has to check both places.
    std::filesystem::path HeaderFile(const std::string& name = "pack1") const {
        return folder_ / "user" / "0000000000000000" / "51A70C3E" / "Headers" / "00000002" / (name + ".header");
    }

    std::filesystem::path folder_;
    std::filesystem::path package_;
    std::unique_ptr<rex::Runtime> runtime_;
    StfsPackage header_;
};

TEST_F(Content, FilesComeOutWholeInBothTableLayouts) {
    for (const bool one_table : {true, false}) {
        SCOPED_TRACE(one_table ? "one table per level" : "two tables per level");
        StfsContent content;
        content.one_table_per_level = one_table;
        // The last argument of an entry is the index of its parent in this list: large.bin names
        // 2, which is deep, and deep names 1, which is songs, giving songs/deep/large.bin.
        // Inserting an entry shifts these indices and the ones used in the checks below.
        content.entries = {
            StfsFile("small.dat", PatternBytes(100, 1)),
            StfsFolder("songs"),
            StfsFolder("deep", 1),
            StfsFile("large.bin", PatternBytes(180 * 4096 + 17, 2), 2),  // past the first hash table
            Broken(StfsFile("scattered.bin", PatternBytes(5 * 4096 + 3, 3), 1),
                   [](StfsEntry& e) { e.fragmented = true; }),
            StfsFile("empty.txt", {}),
        };
        ASSERT_EQ(Install(content), rex::X_STATUS_SUCCESS);
        EXPECT_EQ(Bytes(Installed() / "small.dat"), content.entries[0].data);
        EXPECT_EQ(Bytes(Installed() / "songs" / "deep" / "large.bin"), content.entries[3].data);
        EXPECT_EQ(Bytes(Installed() / "songs" / "scattered.bin"), content.entries[4].data);
        // With no data to compare, an empty file is checked for being there and for its size
        // instead.
        EXPECT_TRUE(std::filesystem::is_regular_file(Installed() / "empty.txt"));
        EXPECT_EQ(std::filesystem::file_size(Installed() / "empty.txt"), 0u);
    }
}

TEST_F(Content, HeaderFileHoldsTypeTitleAndTheFirstDisplayName) {
    ASSERT_EQ(Install(Holding({StfsFile("a", PatternBytes(10, 4))})), rex::X_STATUS_SUCCESS);
    const std::vector<std::uint8_t> header = Bytes(HeaderFile());
    // 4 bytes of type, 4 of title id and 256 for the name, which is room for 128 UTF-16 units.
    ASSERT_EQ(header.size(), 264u);
    EXPECT_EQ(std::vector<std::uint8_t>(header.begin(), header.begin() + 8),
              (std::vector<std::uint8_t>{0, 0, 0, 2, 0x51, 0xA7, 0x0C, 0x3E}));
    std::u16string name;
    // The name is big-endian UTF-16 and ends at the first zero pair: the bytes 00 E9 give 0x00E9,
    // the accented letter. A zero high byte alone does not end it, since both bytes must be zero.
    for (std::size_t i = 8; i + 1 < header.size() && (header[i] || header[i + 1]); i += 2)
        name.push_back(char16_t(header[i] << 8 | header[i + 1]));
    EXPECT_EQ(name, u"Song Pack \u00e9");

    // Without any display name the name's bytes stay zero.
    header_.display_names.clear();
    ASSERT_EQ(Install(Holding({StfsFile("a", PatternBytes(10, 4))}), "unnamed"), rex::X_STATUS_SUCCESS);
    const std::vector<std::uint8_t> unnamed = Bytes(HeaderFile("unnamed"));
    ASSERT_EQ(unnamed.size(), 264u);
    EXPECT_TRUE(std::all_of(unnamed.begin() + 8, unnamed.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Content, RefusedPackagesLeaveNothing) {
    struct Case {
        const char* name;
        StfsEntry entry;
    };
    const std::vector<std::uint8_t> data = PatternBytes(10, 5);
    // Each entry goes in at index 1, behind a valid first.dat at index 0. Parent 5 therefore names
    // no entry at all, and parent 0 names a file where a folder is needed.
    const Case kCases[] = {
        {"climbs out", StfsFile("../evil", data)},
        {"holds a slash", StfsFile("a/b", data)},
        {"holds a backslash", StfsFile("a\\b", data)},
        {"parent folder", StfsFile("..", data)},
        {"this folder", StfsFolder(".")},
        {"empty name", StfsFile("", data)},
        {"embedded NUL", StfsFile(std::string("a\0b", 3), data)},
        {"parent is no earlier folder", StfsFile("x", data, 5)},
        {"parent is a file", StfsFile("x", data, 0)},
        {"block beyond the file", Broken(StfsFile("x", data), [](StfsEntry& e) { e.start_block = 0x7FFFF; })},
        {"looping chain", Broken(StfsFile("x", PatternBytes(3 * 4096, 5)), [](StfsEntry& e) {
             // The data is exactly three blocks long, so there is a chain of blocks that can loop.
             e.fragmented = true;
             e.looping_chain = true;
         })},
        {"larger than its blocks",
         Broken(StfsFile("x", PatternBytes(4096, 5)), [](StfsEntry& e) { e.size = 3 * 4096; })},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Every case installs under the same name, so anything an earlier one left would be blamed
        // on this one.
        std::filesystem::remove_all(folder_ / "user");
        // The valid file comes first, so an installer that wrote entries as it met them would
        // already have put first.dat on disk when it reached the bad one.
        const StfsContent content = Holding({StfsFile("first.dat", PatternBytes(10, 6)), c.entry});
        EXPECT_TRUE(rex::XFailed(Install(content)));
        EXPECT_FALSE(std::filesystem::exists(Installed()));
        EXPECT_FALSE(std::filesystem::exists(HeaderFile()));
        // Where "../evil" would land if it were followed: one step up from the pack1 folder.
        EXPECT_FALSE(std::filesystem::exists(folder_ / "user" / "0000000000000000" / "51A70C3E" / "00000002" / "evil"));
    }
}

TEST_F(Content, TruncatedOrForeignFilesAreRefused) {
    const StfsContent content = Holding({StfsFile("big", PatternBytes(20 * 4096, 8))});
    package_ = folder_ / "in" / "cut";
    std::vector<std::uint8_t> bytes = stagefire::test::WriteStfsPackage(header_, content);
    // The package's last 12288 bytes go, while its tables still describe a file of 20 blocks.
    bytes.resize(bytes.size() - 3 * 4096);
    kernel_test::WriteBytes(package_, bytes);
    auto* manager = runtime_->kernel_state()->content_manager();
    EXPECT_TRUE(rex::XFailed(manager->InstallContent(package_)));
    EXPECT_FALSE(std::filesystem::exists(Installed("cut")));

    header_.magic[0] = 'X';
    EXPECT_TRUE(rex::XFailed(Install(content, "foreign")));
    EXPECT_FALSE(std::filesystem::exists(Installed("foreign")));
    // A missing package has a status of its own, while the refusals above are only required to
    // fail.
    EXPECT_EQ(manager->InstallContent(folder_ / "in" / "missing"), rex::X_STATUS_NO_SUCH_FILE);
}

TEST_F(Content, ReinstallReplacesThePreviousFiles) {
    ASSERT_EQ(Install(Holding({StfsFile("old.dat", PatternBytes(10, 9))})), rex::X_STATUS_SUCCESS);
    ASSERT_EQ(Install(Holding({StfsFile("new.dat", PatternBytes(10, 9))})), rex::X_STATUS_SUCCESS);
    EXPECT_FALSE(std::filesystem::exists(Installed() / "old.dat"));
    EXPECT_TRUE(std::filesystem::exists(Installed() / "new.dat"));
    EXPECT_TRUE(std::filesystem::exists(HeaderFile()));
}

TEST_F(Content, WriteFailureTakesTheInstallationBack) {
    // A file where the title's folder belongs makes every write fail.
    kernel_test::WriteText(folder_ / "user" / "0000000000000000" / "51A70C3E", "in the way");
    EXPECT_TRUE(rex::XFailed(Install(Holding({StfsFile("a", PatternBytes(10, 9))}))));
    EXPECT_FALSE(std::filesystem::exists(HeaderFile()));
}

TEST_F(Content, PackageOfAnotherTitleOrWithRepeatedNamesWritesNothing) {
    // Sets the running title that a package's own title id is compared with.
    runtime_->kernel_state()->set_title_id(0x51A70C3E);
    const std::vector<std::uint8_t> data = PatternBytes(10, 7);
    struct Case {
        const char* name;
        std::uint32_t title;
        std::vector<StfsEntry> entries;
        const char* line;  // empty: installed
    };
    // Names are compared without regard to case and within their folder. In the case-only pair the
    // message quotes the later entry as it is spelled, and a clash inside a folder is reported
    // with its path, as in songs/x.
    const Case cases[] = {
        {"this title", 0x51A70C3E, {StfsFile("a.dat", data)}, ""},
        {"another title", 0x41560817, {StfsFile("a.dat", data)},
         "refused: it is content of title 41560817, not of this title 51A70C3E"},
        {"two files of one name", 0x51A70C3E, {StfsFile("a.dat", data), StfsFile("b.dat", data), StfsFile("a.dat", data)},
         "refused: two of its entries are named a.dat"},
        {"names that differ only in case", 0x51A70C3E, {StfsFile("Song.mid", data), StfsFile("song.MID", data)},
         "refused: two of its entries are named song.MID"},
        {"a folder and a file of one name", 0x51A70C3E, {StfsFolder("songs"), StfsFile("songs", data)},
         "refused: two of its entries are named songs"},
        {"two files of one name in a folder", 0x51A70C3E,
         {StfsFolder("songs"), StfsFile("x", data, 0), StfsFile("x", data, 0)}, "refused: two of its entries are named songs/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case installs successfully; without this its files would fail the check that
        // later cases wrote nothing.
        std::filesystem::remove_all(folder_ / "user");
        header_.title_id = c.title;
        kernel_test::LogCapture log;
        const rex::X_STATUS status = Install(Holding(c.entries));
        const std::filesystem::path user = folder_ / "user" / "0000000000000000";
        if (*c.line == 0) {
            EXPECT_EQ(status, rex::X_STATUS_SUCCESS);
            EXPECT_NE(log.text().find("installed for title 51A70C3E: 1 entries in " + Installed().string()), std::string::npos)
                << log.text();
            continue;
        }
        EXPECT_TRUE(rex::XFailed(status));
        EXPECT_NE(log.text().find(package_.string() + " " + c.line), std::string::npos) << log.text();
        // Looks at the folder above all titles, so files put under the other title's id would be
        // noticed too.
        EXPECT_FALSE(std::filesystem::exists(user)) << "nothing written for any title";
    }
}

TEST_F(Content, PackageThatIsNoRegularFileIsRefusedWithoutWaiting) {
    const std::filesystem::path fifo = folder_ / "in" / "pipe.pkg";
    std::filesystem::create_directories(fifo.parent_path());
    // mkfifo does not create parent folders, so the folder has to be there first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(folder_ / "in" / "folder.pkg");
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {fifo, "a FIFO, not a regular file"},
        {folder_ / "in" / "folder.pkg", "a folder"},
        {"/dev/null", "a device, not a regular file"},
    };
    for (const auto& [package, what] : cases) {
        SCOPED_TRACE(package.string());
        kernel_test::LogCapture log;
        // An open that waits for a writer would hang the test; a late writer ends that wait and the
        // test then fails on the flag instead.
        std::atomic<bool> done{false}, rescued{false};
        std::thread rescue([&] {
            // Polls for at most 3000 times 10 ms, about 30 seconds, and leaves early once the
            // install has returned.
            for (int i = 0; i < 3000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (done.load()) return;
            rescued = true;
            // With O_NONBLOCK this open fails at once if nobody has the FIFO open for reading, so
            // the rescue thread cannot get stuck itself. If the installer is waiting in its open,
            // the writer's arrival lets it go on, and the close then gives it end of file.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        });
        const rex::X_STATUS status = runtime_->kernel_state()->content_manager()->InstallContent(package);
        // Must come before the join, or the thread would poll out its full time and report a
        // rescue that was not needed.
        done = true;
        rescue.join();
        EXPECT_FALSE(rescued.load()) << "the installer waited on the package";
        EXPECT_TRUE(rex::XFailed(status));
        EXPECT_NE(log.text().find(package.string() + " refused: it is " + what), std::string::npos)
            << log.text();
        EXPECT_FALSE(std::filesystem::exists(folder_ / "user" / "0000000000000000"));
    }
}

}  // namespace
