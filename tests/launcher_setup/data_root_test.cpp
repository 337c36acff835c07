/*
 * Checks, on real files in a temporary folder, where the launcher puts its data, when it finds the
 * game's files, and how it reads files that others may have changed. Most tests share a fixture
 * that builds an empty tree and removes it again; each sets the folder variables it needs before
 * asking for a path, since the answer depends on them. The lookup tries "userdata" beside the
 * launcher by writing a probe file, and falls back to the documents folder when that fails. Files
 * of the wrong kind or size must end a read quickly and stay as they were.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/setup/data_root.h"
#include "launcher/setup/package_thumbnail.h"
#include "launcher/setup/pipelines.h"
#include "launcher/shell/picture.h"
#include "support/promptly.h"
#include "support/scoped_environment.h"
#include "support/stfs_package_writer.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The folder variables that the data root's fallback reads.
class ScopedEnvironment : public stagefire::test::ScopedEnvironment {
public:
    // The three names are fixed here so that a test states just the values it wants. One that is
    // left out counts as not set, which the case without a home folder relies on. The object has
    // to live as long as the calls that read the variables.
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values)
        : stagefire::test::ScopedEnvironment({"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}, values) {}
};

class DataRoot : public testing::Test {
protected:
    // Clears the tree first, since a run that was cut short may have left one behind. The
    // documents folder is named but not created, which lets a test check that the lookup does not
    // create it either.
    void SetUp() override {
        root_ = stagefire::test::ProcessTempFolder() / "launcher_setup_data_root";
        fs::remove_all(root_);
        folder_ = root_ / "launcher";
        fs::create_directories(folder_);
        documents_ = root_ / "Documents";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Searches the whole tree for the probe's file name, so a probe forgotten in the fallback
    // folder would be found as well as one in "userdata".
    bool ProbeLeftAnywhere() const {
        for (const auto& entry : fs::recursive_directory_iterator(root_)) {
            if (entry.path().filename() == ".write_test") return true;
        }
        return false;
    }

    fs::path root_, folder_, documents_;
};

TEST_F(DataRoot, WritableFolderHoldsTheDataRoot) {
    ScopedEnvironment env({{"HOME", root_.string()}, {"XDG_DOCUMENTS_DIR", documents_.string()}});
    // The folder does not exist yet: the lookup creates it in order to try writing there.
    EXPECT_EQ(launcher::ResolveDataRoot(folder_), folder_ / "userdata");
    EXPECT_TRUE(fs::is_directory(folder_ / "userdata"));
    EXPECT_FALSE(ProbeLeftAnywhere());
}

// What stands at the probe's name and is not a probe: a link is never written through (the file it
// names keeps its bytes) and a FIFO never waited on; the probe fails and leaves either as it was. A
// probe that a cut-short run left is a file of our own, replaced and removed.
TEST_F(DataRoot, WhatStandsAtTheProbesNameIsLeftAloneWithoutAWait) {
    // "writable" is the expected verdict on the folder, and it also decides whether the thing at
    // the probe's name should be gone afterwards.
    struct Case {
        const char* what;
        std::function<void(const fs::path& probe, const fs::path& elsewhere)> place;
        bool writable;
    };
    // Opening a FIFO to write normally waits until something reads it, which is why the time is
    // measured below. The ASSERT inside the lambda leaves just the lambda, not the test.
    const Case cases[] = {
        {"a link to another file", [](const fs::path& probe, const fs::path& elsewhere) { fs::create_symlink(elsewhere, probe); },
         false},
        {"a FIFO", [](const fs::path& probe, const fs::path&) { ASSERT_EQ(::mkfifo(probe.c_str(), 0644), 0); }, false},
        {"a probe left behind", [](const fs::path& probe, const fs::path&) { std::ofstream(probe) << "left"; }, true},
    };
    ScopedEnvironment env({{"HOME", root_.string()}, {"XDG_DOCUMENTS_DIR", documents_.string()}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each round with an empty "userdata", so nothing placed by the round before can
        // decide this one.
        fs::remove_all(folder_ / "userdata");
        fs::create_directories(folder_ / "userdata");
        const fs::path elsewhere = root_ / "players_file.txt";
        std::ofstream(elsewhere) << "the player's own words";
        const fs::path probe = folder_ / "userdata" / ".write_test";
        c.place(probe, elsewhere);
        const auto started = std::chrono::steady_clock::now();
        const fs::path resolved = launcher::ResolveDataRoot(folder_, {"launcher"});
        // The time limit is generous, so a slow machine passes. It can report a slow return but
        // cannot interrupt a call that never comes back.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << "no wait";
        EXPECT_EQ(resolved, c.writable ? folder_ / "userdata" : documents_ / "stagefire");
        std::ifstream in(elsewhere);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the player's own words");
        // symlink_status looks at the link itself and not at its target, so a link left in place
        // counts as existing.
        EXPECT_EQ(fs::exists(fs::symlink_status(probe)), !c.writable) << "what stood there stays; ours goes";
    }
}

// Threads of one launcher resolve the folder at the same time (the page and its background reads):
// each finds the same writable folder, whoever's probe stands at the name just then.
TEST_F(DataRoot, ProbesAtTheSameTimeAllFindTheFolderWritable) {
    ScopedEnvironment env({{"HOME", root_.string()}, {"XDG_DOCUMENTS_DIR", documents_.string()}});
    // Eight threads make 200 lookups each, 1600 in all, and add up the wrong answers here; the
    // counter is atomic because they share it. They are joined before the variables are restored,
    // so no thread reads the environment while it changes.
    std::atomic<int> elsewhere{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (launcher::ResolveDataRoot(folder_, {"launcher"}) != folder_ / "userdata") ++elsewhere;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_FALSE(ProbeLeftAnywhere());
}

TEST_F(DataRoot, UnwritableCandidateFallsBackToDocuments) {
    // A file where the folder should be: no folder can be made and no probe opened in it.
    std::ofstream(folder_ / "userdata") << "in the way";
    {
        ScopedEnvironment env({{"HOME", root_.string()}, {"XDG_DOCUMENTS_DIR", documents_.string()}});
        EXPECT_EQ(launcher::ResolveDataRoot(folder_), documents_ / "stagefire");
        EXPECT_FALSE(fs::exists(documents_ / "stagefire"));  // the fallback is not created here
        // The content folder hangs below whichever root was resolved, so it moves to the documents
        // folder along with it.
        EXPECT_EQ(launcher::DlcContentFolder(folder_), documents_ / "stagefire/0000000000000000/51A70C3E/00000002");
    }
    {
        ScopedEnvironment env({});
        EXPECT_EQ(launcher::ResolveDataRoot(folder_), folder_ / "userdata");  // no home: the candidate stays
    }
    EXPECT_FALSE(ProbeLeftAnywhere());
}

TEST_F(DataRoot, TheFolderGivenToTheGameIsTheLaunchersToo) {
    ScopedEnvironment env({{"HOME", root_.string()}, {"XDG_DOCUMENTS_DIR", documents_.string()}});
    struct Case {
        std::vector<std::string> arguments;
        fs::path root;
    };
    // The switch has to stand at the start of an argument and have a value; an empty one, or one
    // with text in front of it, leaves the usual folder in place. A path that is given is returned
    // as it stands: the test creates neither "/srv/saves" nor "/b".
    const Case cases[] = {
        {{"launcher", "--user_data_root=/srv/saves"}, "/srv/saves"},
        {{"launcher", "--user_data_root=/a", "--user_data_root=/b"}, "/b"},  // the last wins, as in the game
        {{"launcher", "--user_data_root="}, folder_ / "userdata"},
        {{"launcher", "--game_data_root=/g", "x--user_data_root=/no"}, folder_ / "userdata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(launcher::ResolveDataRoot(folder_, c.arguments), c.root);
    }
}

TEST_F(DataRoot, ContentFolderUsesTheFixedTitleAndCreatesNothing) {
    ScopedEnvironment env({{"HOME", root_.string()}});
    EXPECT_EQ(launcher::DlcContentFolder(folder_), folder_ / "userdata/0000000000000000/51A70C3E/00000002");
    // "userdata" itself may appear, because the lookup tries writing there, but the levels below
    // it must not be created by asking for the path.
    EXPECT_FALSE(fs::exists(folder_ / "userdata/0000000000000000"));
}

TEST_F(DataRoot, GameFilesNeedTheExecutableOrTheSwitch) {
    // An "assets" folder alone is not enough; the lookup wants "default.xex" inside it, which is
    // added further down.
    fs::create_directories(folder_ / "assets");
    EXPECT_TRUE(launcher::FindGameDataRoot(folder_).empty());
    struct Case {
        std::vector<std::string> arguments;
        bool ready;
    };
    // Here the switch is found as text anywhere within one argument, unlike the one for the data
    // root. Case matters, and a name split over two arguments does not count.
    const Case cases[] = {
        {{"launcher"}, false},
        {{"launcher", "--game_data_root=/x"}, true},
        {{"launcher", "--x--game_data_root_extra"}, true},
        {{"launcher", "--GAME_DATA_ROOT=/x"}, false},
        {{"launcher", "--game_data", "_root"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        EXPECT_EQ(launcher::GameFilesReady(folder_, c.arguments), c.ready);
    }
    EXPECT_FALSE(launcher::GameFilesReady(folder_));  // this test runs without the switch

    // One byte will do, since these checks go by the file being there and not by what it contains.
    std::ofstream(folder_ / "assets" / "default.xex") << "x";
    EXPECT_EQ(launcher::FindGameDataRoot(folder_), folder_ / "assets");
    EXPECT_TRUE(launcher::GameFilesReady(folder_, {"launcher"}));
    EXPECT_TRUE(launcher::GameFilesReady(folder_));
}

TEST(PackageThumbnail, TakesTheTitlePictureThenTheContentPicture) {
    const fs::path file = stagefire::test::ProcessTempFolder() / "launcher_setup_package.bin";
    const auto content = stagefire::test::FakePng(100, 0x11);
    // The fill byte differs from the content picture's, 0x22 against 0x11, so the bytes returned
    // show which of the two was taken.
    const auto title_of = [](std::size_t size) { return stagefire::test::FakePng(size, 0x22); };
    struct Case {
        const char* name;
        stagefire::test::StfsPackage package;
        std::size_t file_size;  // 0: the whole header
        std::vector<std::uint8_t> expected;
    };
    std::vector<std::uint8_t> unsigned_title = title_of(100);
    // A PNG file begins with the byte 0x89, so changing that one byte spoils the signature and
    // leaves the rest intact.
    unsigned_title[0] = 0x88;
    // A picture qualifies from 9 bytes, one more than the 8 of the PNG signature, up to 16384. At
    // 8 bytes, at a claimed 16385 or with a wrong signature, the title picture is passed over and
    // the content picture is used. An unknown magic or a file that is too short gives nothing at
    // all.
    const std::vector<Case> cases = {
        {"title picture of 9 bytes", {.content_picture = content, .title_picture = title_of(9)}, 0, title_of(9)},
        {"title picture of 16384 bytes", {.content_picture = content, .title_picture = title_of(16384)}, 0, title_of(16384)},
        {"title picture of 8 bytes", {.content_picture = content, .title_picture = title_of(8)}, 0, content},
        {"title picture claiming 16385 bytes",
         {.content_picture = content, .title_picture = title_of(16384), .title_picture_size = 16385}, 0, content},
        {"title picture without the PNG signature", {.content_picture = content, .title_picture = unsigned_title}, 0, content},
        {"neither picture qualifies", {.content_picture = title_of(8)}, 0, {}},
        {"a CON package", {.magic = {'C', 'O', 'N', ' '}, .title_picture = title_of(50)}, 0, title_of(50)},
        {"a PIRS package", {.magic = {'P', 'I', 'R', 'S'}, .title_picture = title_of(50)}, 0, title_of(50)},
        {"another magic", {.magic = {'X', 'E', 'X', '2'}, .title_picture = title_of(50)}, 0, {}},
        {"a file of 38,681 bytes", {.title_picture = title_of(50)}, 38681, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = stagefire::test::WriteStfsHeader(c.package);
        if (c.file_size) bytes.resize(c.file_size);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        EXPECT_EQ(launcher::ReadPackageThumbnail(file), c.expected);
    }
    // A missing file gives an empty result and no exception, the same answer as a package without
    // a picture.
    EXPECT_TRUE(launcher::ReadPackageThumbnail(file.string() + ".missing").empty());
}

// The launcher's readers of files that anyone may replace (the preparation stamp, read on the UI thread,
// a package's picture, a picture the player picks): what stands in a file's place ends each read at
// once, reads as nothing (the stamp says why) and stays as it was.
TEST_F(DataRoot, OddThingsInPlaceOfTheFilesReadFromOutsideEndPromptly) {
    struct Kind {
        const char* what;
        std::function<void(const fs::path& file)> place;
    };
    // Each kind would trouble a plain read in its own way: a FIFO waits for a writer, /dev/zero
    // never ends, and the sparse file would have to be read through 20 GiB.
    const Kind kinds[] = {
        {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0); }},
        {"a link to /dev/zero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"a dangling link", [](const fs::path& file) { fs::create_symlink("nothing-here", file); }},
        {"a 20 GiB sparse file",
         [](const fs::path& file) {
             std::ofstream(file, std::ios::binary) << "devuvo_z_avezirod prepared 1\n";
             // The wide type matters: 20 shifted left by 30 is 21,474,836,480, too large for a
             // 32-bit integer. The added length is a hole, which takes almost no disk space where
             // the file system supports sparse files.
             fs::resize_file(file, std::uintmax_t{20} << 30);
         }},
    };
    const fs::path install = root_ / "install";
    const fs::path cache = launcher::PipelineCacheFolder(install);
    // The pipeline list and the cache folder are put in order first, so that the stamp is the one
    // thing wrong when the check asks for a new preparation.
    fs::create_directories(launcher::PipelineListPath(install).parent_path());
    std::ofstream(launcher::PipelineListPath(install)) << "list";
    fs::create_directories(cache);
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const fs::path stamp = cache / "51A70C3E.prepared";
        const fs::path package = root_ / "package";
        const fs::path picture = root_ / "picture.png";
        for (const fs::path& file : {stamp, package, picture}) {
            fs::remove_all(file);
            kind.place(file);
        }
        // All three paths hold the same kind of thing, so the type of one stands for the others.
        // It is read without following links, so a link counts as a link.
        const fs::file_type before = fs::symlink_status(stamp).type();
        launcher::PipelineStampCheck check;
        stagefire::test::Promptly([&] { check = launcher::CheckPipelineStamp(install, cache, {"driver"}); });
        EXPECT_TRUE(check.needed);
        EXPECT_FALSE(check.reason.empty());
        // Starts with one byte in it, so finding it empty afterwards proves that the read assigned
        // its result.
        std::vector<std::uint8_t> thumbnail{1};
        stagefire::test::Promptly([&] { thumbnail = launcher::ReadPackageThumbnail(package); });
        EXPECT_TRUE(thumbnail.empty());
        std::optional<launcher::Picture> loaded;
        stagefire::test::Promptly([&] { loaded = launcher::LoadPicture(picture); });
        EXPECT_FALSE(loaded.has_value());
        for (const fs::path& file : {stamp, package, picture}) EXPECT_EQ(fs::symlink_status(file).type(), before);
        // Clears the three paths for the next kind. For a link, remove_all takes away the link and
        // not what it points to.
        for (const fs::path& file : {stamp, package, picture}) fs::remove_all(file);
    }
}

}  // namespace
