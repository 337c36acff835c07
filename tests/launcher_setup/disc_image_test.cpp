/*
 * Checks how a disc image is read, from raw sectors up to the verdict on whether it holds the
 * supported game. The image tests lay out a small volume with XdvdfsImageBuilder, write it to a
 * temporary file and hand the path to the launcher's readers. ReadXdvdfsVolume lists the tree and
 * reports 0 for a listing, 2 when no descriptor is recognised and 3 when the directories are
 * refused. RunIsoCheck has its own scale, in which a refused tree becomes 1. The last tests feed
 * byte buffers straight to XexTitleId and Crc32, the latter against a plain reference kept here.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "launcher/setup/crc32.h"
#include "launcher/setup/iso_check.h"
#include "launcher/setup/xdvdfs.h"
#include "launcher/setup/xex_title.h"
#include "support/address_space_limit.h"
#include "support/temp_folder.h"
#include "support/xex2_header_writer.h"
#include "xdvdfs_image_builder.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::DirectoryRecord;
using stagefire::test::Extent;
using stagefire::test::TreeNode;
using stagefire::test::XdvdfsImageBuilder;

// Creates the folder but not the image, so the result may name a file that does not exist; the
// tests for missing images rely on that. The same name gives the same path within a run, so a
// later image replaces an earlier one.
fs::path TempImage(const std::string& name) {
    const fs::path folder = stagefire::test::ProcessTempFolder() / "launcher_setup_disc_image";
    fs::create_directories(folder);
    return folder / (name + ".iso");
}

// Builds an image by `build` (at `partition`) and writes it as `name`; the path, empty when the write failed.
fs::path WriteImage(const std::string& name, const std::function<void(XdvdfsImageBuilder&)>& build,
                    std::int64_t partition = 0) {
    XdvdfsImageBuilder builder(partition);
    build(builder);
    const fs::path image = TempImage(name);
    return builder.Write(image) ? image : fs::path();
}

// The default title is the one the IsoCheck table expects for the supported build, so a test that
// wants a foreign game passes another.
std::vector<std::uint8_t> GameExecutable(std::uint32_t title = 0x51A70C3E) {
    return stagefire::test::WriteXex2Header({.title_id = title, .body_size = 3000});
}

TreeNode File(std::string name, std::vector<std::uint8_t> data) { return {.name = std::move(name), .data = std::move(data)}; }
// Only size and seed are given and the builder makes the bytes, which PatternBytes(seed, size)
// reproduces for comparison. Note that the two take size and seed in opposite order.
TreeNode Pattern(std::string name, std::uint64_t size, std::uint8_t seed = 1) {
    return {.name = std::move(name), .size = size, .seed = seed};
}
TreeNode Folder(std::string name, std::vector<TreeNode> children) {
    return {.name = std::move(name), .folder = true, .children = std::move(children)};
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Keeps the order of the listing, so comparing the result also checks the order in which the walk
// visits entries.
std::vector<std::string> Paths(const launcher::XdvdfsVolume& volume) {
    std::vector<std::string> paths;
    for (const auto& file : volume.files) paths.push_back(file.path);
    return paths;
}

// The table rows fill these fields by position, so partition has to be written out even when it is
// 0, and a new field in the middle would shift every row.
struct WalkCase {
    const char* name;
    std::function<void(XdvdfsImageBuilder&)> build;
    std::int64_t partition = 0;
    int status;
    std::vector<std::string> files;                      // checked when status is 0
    // A plain {} in a row leaves this without a value and the folders unchecked; an empty vector
    // would instead demand that there are none.
    std::optional<std::vector<std::string>> folders{};  // checked when given
};

TEST(XdvdfsWalk, ListsAndRefusesAsTheImageDeserves) {
    const std::vector<WalkCase> cases = {
        {"root A with left B and right C: entry, right, then left",
         [](XdvdfsImageBuilder& b) {
             // Left and right are positions in this vector, not offsets in the directory. Data is
             // added first because a record needs the sector its file landed on.
             std::vector<DirectoryRecord> r{{.name = "A", .sector = b.AddPattern(10, 1), .size = 10, .left = 1, .right = 2},
                                            {.name = "B", .sector = b.AddPattern(10, 2), .size = 10},
                                            {.name = "C", .sector = b.AddPattern(10, 3), .size = 10}};
             b.SetRoot(b.AddDirectory(r));
         },
         0, 0, {"A", "C", "B"}, {}},
        {"a folder's contents follow the folder",
         [](XdvdfsImageBuilder& b) {
             b.SetRoot(b.AddTree({Folder("D", {Pattern("x", 5), Folder("E", {Pattern("y", 6)})}), Pattern("z", 7)}));
         },
         0, 0, {"D/x", "D/E/y", "z"}, std::vector<std::string>{"D", "D/E"}},
        {"descriptor at the second partition offset",
         [](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({Pattern("only", 100)})); }, 0xFD90000, 0, {"only"}, {}},
        {"an entry pointing back at a visited one is listed once",
         [](XdvdfsImageBuilder& b) {
             // The links run a to b to c, and c leads back to record 1, which is b. The walk has
             // to remember what it has visited, or it would go round b and c for ever; the repeat
             // is not an error, as the status stays 0.
             std::vector<DirectoryRecord> r{{.name = "a", .right = 1}, {.name = "b", .right = 2}, {.name = "c", .left = 1}};
             b.SetRoot(b.AddDirectory(r));
         },
         0, 0, {"a", "b", "c"}, {}},
        {"padding records are skipped",
         [](XdvdfsImageBuilder& b) {
             // The padding record is reached through the right link of "a" like a real entry, so
             // the walk must recognise it there and leave it out of the listing.
             std::vector<DirectoryRecord> r{{.name = "a", .right = 1}, {.name = "pad", .padding = true}};
             b.SetRoot(b.AddDirectory(r));
         },
         0, 0, {"a"}, {}},
        {"Latin-1 byte 0xE9 becomes C3 A9",
         [](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({Pattern("caf\xE9", 3)})); }, 0, 0, {"caf\xC3\xA9"}, {}},
        {"32 nested folders are read",
         [](XdvdfsImageBuilder& b) {
             // Each turn wraps the tree in one more folder, so the leaf ends up below 32 of them
             // and its path is "d/" 32 times and then "leaf". This is the deepest tree accepted;
             // the next case adds a single level.
             TreeNode node = Pattern("leaf", 1);
             for (int i = 0; i < 32; ++i) node = Folder("d", {node});
             b.SetRoot(b.AddTree({node}));
         },
         0, 0, {Repeat("d/", 32) + "leaf"}, {}},
        {"33 nested folders exceed the depth", [](XdvdfsImageBuilder& b) {
             TreeNode node = Pattern("leaf", 1);
             for (int i = 0; i < 33; ++i) node = Folder("d", {node});
             b.SetRoot(b.AddTree({node}));
         }, 0, 3, {}, {}},
        {"trailing magic broken", [](XdvdfsImageBuilder& b) {
             b.SetRoot(b.AddTree({Pattern("x", 1)}));
             b.break_trailing_magic = true;
         }, 0, 2, {}, {}},
        {"image too short for the descriptor sector", [](XdvdfsImageBuilder& b) {
             b.SetRoot(b.AddTree({Pattern("x", 1)}));
             // The descriptor occupies the 2048 bytes from 0x10000 to 0x10800, so this length
             // lacks just its last byte. The answer is 2, as for a broken magic, and not a read
             // error of its own.
             b.image_size = 0x10800 - 1;
         }, 0, 2, {}, {}},
        {"a subdirectory pointing at its parent", [](XdvdfsImageBuilder& b) {
             // 32 MiB each: read again at every level this would hold about a gigabyte at once.
             const std::uint32_t size = 32u << 20;
             const std::uint32_t root = b.Reserve(size);
             // The record gives the root's own sector and size, so the directory contains itself.
             // The image is then made long enough for the whole extent, which leaves the loop as
             // the reason for the refusal and not a directory past the end.
             std::vector<DirectoryRecord> r{{.name = "loop", .sector = root, .size = size, .directory = true}};
             b.PutDirectory(root, r);
             b.SetRoot({root, size});
             b.image_size = b.EndOfData() + size;
         }, 0, 3, {}, {}},
        {"a file extent past the end of the image", [](XdvdfsImageBuilder& b) {
             // The root is reserved before the file's data so that the data comes last. Cutting
             // one byte off the image then shortens only the file's 4096 bytes and leaves the
             // directory whole.
             const std::uint32_t root = b.Reserve(2048);
             std::vector<DirectoryRecord> r{{.name = "x", .sector = b.AddPattern(4096, 1), .size = 4096}};
             b.SetRoot(b.PutDirectory(root, r));
             b.image_size = b.EndOfData() - 1;
         }, 0, 3, {}, {}},
        {"a volume without files", [](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({Folder("empty", {})})); }, 0, 3, {}, {}},
        {"a root directory of zero bytes", [](XdvdfsImageBuilder& b) { b.SetRoot({40, 0}); }, 0, 3, {}, {}},
        {"a directory over 64 MiB", [](XdvdfsImageBuilder& b) { b.SetRoot({b.Reserve(16), 0x4000001}); }, 0, 3, {}, {}},
        {"an entry head past the directory", [](XdvdfsImageBuilder& b) {
             // raw_right goes into the link as it is instead of being worked out from a record's
             // position. Links count in units of four bytes, so 0x100 means byte 1024, far beyond
             // the one short record.
             std::vector<DirectoryRecord> r{{.name = "a", .raw_right = 0x100}};
             b.SetRoot(b.AddDirectory(r));
         }, 0, 3, {}, {}},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = WriteImage("walk", c.build, c.partition);
        ASSERT_FALSE(image.empty());
        launcher::XdvdfsVolume volume;
        EXPECT_EQ(launcher::ReadXdvdfsVolume(image, volume), c.status);
        if (c.status == 0) {
            // What was listed is compared only after success; for a refused image the status alone
            // is checked.
            EXPECT_EQ(volume.partition_offset, c.partition);
            EXPECT_EQ(Paths(volume), c.files);
            if (c.folders) {
                EXPECT_EQ(volume.folders, *c.folders);
            }
        }
        fs::remove(image);
    }
}

TEST(XdvdfsWalk, RefusesEveryNameThatCouldLeaveTheTarget) {
    const char* const names[] = {"trail.", "trail ", "c:", "ctl\x01", "..", ".", "a/b", "a\\b", "q?", "s*", "p|", "<", ">", "\""};
    for (const std::string name : names) {
        SCOPED_TRACE(name);
        XdvdfsImageBuilder builder;
        // A good executable stands beside the bad name, and without that name the check would get
        // as far as comparing the CRC. A status of 1 therefore shows that one bad name refuses the
        // whole image instead of being skipped.
        builder.SetRoot(builder.AddTree({File("default.xex", GameExecutable()), Pattern(name, 8)}));
        const fs::path image = TempImage("names");
        ASSERT_TRUE(builder.Write(image));
        EXPECT_EQ(launcher::RunIsoCheck(image, 0).status, 1);
    }
    XdvdfsImageBuilder builder;
    // The record is written directly and the walk is called by itself, so the expected status is
    // the walk's 3 and not the 1 that RunIsoCheck would make of it.
    std::vector<DirectoryRecord> empty_name{{.name = ""}};
    builder.SetRoot(builder.AddDirectory(empty_name));
    const fs::path image = TempImage("empty_name");
    ASSERT_TRUE(builder.Write(image));
    launcher::XdvdfsVolume volume;
    EXPECT_EQ(launcher::ReadXdvdfsVolume(image, volume), 3);
}

TEST(XdvdfsWalk, EntryLimitCountsFoldersAndFiles) {
    // A directory addresses only 256 KiB of records, so the entries are spread over ten folders.
    constexpr int kFolders = 10;
    // The limit is 100001 entries with folders included: ten folders and 99991 files pass, and one
    // more file is refused.
    for (const auto& [count, status] : {std::pair{100001, 0}, std::pair{100002, 3}}) {
        SCOPED_TRACE(count);
        XdvdfsImageBuilder builder;
        // All files share this single byte of data, so the image grows only by its directory
        // records.
        const std::uint32_t data = builder.AddPattern(1, 0);
        std::vector<DirectoryRecord> folders;
        int files_left = count - kFolders;
        for (int f = 0; f < kFolders; ++f) {
            // Each folder takes an even share of what is left and the last takes the rest. For
            // 99991 files that is 9999 in each of the first nine folders and 10000 in the tenth.
            const int files = f + 1 < kFolders ? files_left / (kFolders - f) : files_left;
            files_left -= files;
            std::vector<DirectoryRecord> records;
            for (int i = 0; i < files; ++i) {
                // The records form one long chain of right links, ended by -1, so the walk also
                // has to cope with a tree that has no balance at all.
                records.push_back({.name = "f" + std::to_string(i), .sector = data, .size = 1, .right = i + 1 < files ? i + 1 : -1});
            }
            const Extent extent = builder.AddDirectory(records);
            folders.push_back({.name = "d" + std::to_string(f), .sector = extent.sector, .size = extent.size,
                               .directory = true, .right = f + 1 < kFolders ? f + 1 : -1});
        }
        builder.SetRoot(builder.AddDirectory(folders));
        const fs::path image = TempImage("many");
        ASSERT_TRUE(builder.Write(image));
        launcher::XdvdfsVolume volume;
        EXPECT_EQ(launcher::ReadXdvdfsVolume(image, volume), status);
        // A refused walk keeps what it had listed up to the limit, so the total is 100001 in both
        // cases. Callers must go by the status and not by whether the volume looks filled.
        EXPECT_EQ(volume.folders.size() + volume.files.size(), std::size_t(std::min(count, 100001)));
    }
}

// Crafted directory trees that would make the walk hold one large directory per level (about 2 GiB):
// each is refused, and the walk's peak memory stays small. Measured in a child process, whose peak
// resident size belongs to the walk alone.
TEST(XdvdfsWalk, OverlappingNestedAndOversizedTreesAreRefusedInBoundedMemory) {
    constexpr std::uint32_t kLarge = 0x4000000;  // the largest directory allowed
    // A link is 16 bits wide and counts four-byte units, so the last entry can start at 65535 * 4
    // = 262140. With 14 bytes of fixed fields and a name of up to 255 bytes, nothing beyond 262409
    // bytes can belong to an entry.
    constexpr std::uint32_t kAddressable = 0xFFFF * 4 + 14 + 255;  // as far as an entry reaches
    struct Case {
        const char* name;
        std::function<void(XdvdfsImageBuilder&)> build;
    };
    // A folder record at offset 0 of `sector` that leads on to a directory at `next`.
    const auto link = [](XdvdfsImageBuilder& b, std::uint32_t sector, std::uint32_t next, std::uint32_t size) {
        b.PutDirectory(sector, {{.name = "d", .sector = next, .size = size, .directory = true}});
    };
    const Case cases[] = {
        {"each directory one sector past the last, all overlapping",
         [&](XdvdfsImageBuilder& b) {
             // Directory k starts k sectors in and each is 64 MiB long. The extra 40 sectors make
             // room for the last one, so every extent lies inside the reserved range and differs
             // from its neighbour by 2048 bytes.
             const std::uint32_t first = b.Reserve(std::uint64_t(kLarge) + 40 * 2048);
             for (std::uint32_t k = 0; k < 40; ++k) link(b, first + k, first + k + 1, kLarge);
             b.SetRoot({first, kLarge});
             b.image_size = b.EndOfData() + kLarge;
         }},
        {"a directory that holds itself",
         [&](XdvdfsImageBuilder& b) {
             const std::uint32_t first = b.Reserve(kLarge);
             link(b, first, first, kLarge);
             b.SetRoot({first, kLarge});
             b.image_size = b.EndOfData() + kLarge;
         }},
        {"forty levels, each directory apart",
         [&](XdvdfsImageBuilder& b) {
             std::vector<std::uint32_t> sectors;
             for (int k = 0; k <= 40; ++k) sectors.push_back(b.Reserve(kLarge));
             for (int k = 0; k < 40; ++k) link(b, sectors[k], sectors[k + 1], kLarge);
             // The deepest directory holds a file, because a volume without files would be refused
             // with the same status 3 and hide what this case is about.
             b.PutDirectory(sectors[40], {{.name = "f", .sector = sectors[0], .size = 1}});
             b.SetRoot({sectors[0], kLarge});
             b.image_size = b.EndOfData() + kLarge;
         }},
        {"siblings that together exceed the directory bytes",
         [&](XdvdfsImageBuilder& b) {
             std::vector<DirectoryRecord> folders;
             for (int k = 0; k < 300; ++k) {
                 // Each directory is small by itself, but 300 * 262409 comes to 78722700 bytes,
                 // more than the 64 MiB allowed for a single one. The limit therefore has to apply
                 // to the sum. Each file points into its own directory's sector, which saves
                 // laying out any data.
                 const std::uint32_t sector = b.Reserve(kAddressable);
                 b.PutDirectory(sector, {{.name = "f", .sector = sector, .size = 1}});
                 folders.push_back({.name = "d" + std::to_string(k), .sector = sector, .size = kAddressable,
                                    .directory = true, .right = k + 1 < 300 ? k + 1 : -1});
             }
             b.SetRoot(b.AddDirectory(folders));
             b.image_size = b.EndOfData() + kAddressable;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = WriteImage("crafted", c.build);
        ASSERT_FALSE(image.empty());
        std::uint64_t peak = 0;
        // The walk's status is passed out as the child's exit code and the measured growth through
        // peak. The listing itself stays in the child.
        const auto run = stagefire::test::RunMeasuringPeakResidentGrowth(
            [&](std::string&) {
                launcher::XdvdfsVolume volume;
                return launcher::ReadXdvdfsVolume(image, volume);
            },
            peak);
        EXPECT_EQ(run.exit_code, 3) << "the walk's failure status";
        // The bound equals one directory of kLarge bytes, so a walk that read even a single one of
        // them whole into memory would fail here.
        EXPECT_LT(peak, 64u << 20) << "peak resident growth of the walk: " << (peak >> 20) << " MiB";
        EXPECT_EQ(launcher::RunIsoCheck(image, 0).status, 1);
        fs::remove(image);
    }
}

TEST(XdvdfsFile, ReadsWholeFilesAndRefusesOversizedOnes) {
    XdvdfsImageBuilder builder;
    builder.SetRoot(builder.AddTree({Pattern("data", 100000, 7), Pattern("empty", 0)}));
    const fs::path image = TempImage("file");
    ASSERT_TRUE(builder.Write(image));
    launcher::XdvdfsVolume volume;
    ASSERT_EQ(launcher::ReadXdvdfsVolume(image, volume), 0);
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(launcher::ReadXdvdfsFile(image, volume.files[0], bytes));
    EXPECT_EQ(bytes, stagefire::test::PatternBytes(7, 100000));
    // The vector still holds the 100000 bytes of the previous read, so this also checks that
    // reading an empty file clears it and counts as success.
    EXPECT_TRUE(launcher::ReadXdvdfsFile(image, volume.files[1], bytes));
    EXPECT_TRUE(bytes.empty());

    launcher::XdvdfsFile past_end = volume.files[0];
    // Only 10 bytes remain after this offset while the size still says 100000. The read has to
    // fail instead of returning the part that is there.
    past_end.offset = fs::file_size(image) - 10;
    EXPECT_FALSE(launcher::ReadXdvdfsFile(image, past_end, bytes));
    EXPECT_FALSE(launcher::ReadXdvdfsFile(TempImage("missing"), volume.files[0], bytes));
}

struct CheckCase {
    const char* name;
    std::function<void(XdvdfsImageBuilder&)> build;
    // When false, the expected value is the real CRC with its lowest bit flipped, which cannot
    // match.
    bool inject_crc;  // compare against the executable's own CRC-32
    int status;
    // Expected title, 0 where the check ends before a title could be read.
    std::uint32_t title;
};

// The statuses follow the order of the checks: 2 without a volume, 1 when something cannot be read
// or is too large, 3 unless the root has exactly one entry called default.xex in any case, 4 for a
// wrong or unreadable title, 5 for the right title with another CRC, and 0 for a match.
TEST(IsoCheck, StatusFollowsTheImageAndItsExecutable) {
    const std::vector<std::uint8_t> game = GameExecutable();
    const std::uint32_t game_crc = launcher::Crc32(game.data(), game.size(), 0);
    const std::vector<CheckCase> cases = {
        {"the supported build", [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({Pattern("a", 9), File("default.xex", game)})); },
         true, 0, 0x51A70C3E},
        {"the right title with another CRC", [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({File("default.xex", game)})); },
         false, 5, 0x51A70C3E},
        {"the name in capitals in the root", [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({File("DEFAULT.XEX", game)})); },
         true, 0, 0x51A70C3E},
        {"no default.xex in the root", [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({File("other.xex", game)})); },
         true, 3, 0},
        {"the name twice in the root, in two cases",
         [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({File("default.xex", game), File("Default.XEX", game)})); }, true, 3, 0},
        {"a root folder of the name beside the file",
         [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({File("default.xex", game), Folder("DEFAULT.xex", {Pattern("a", 9)})})); },
         true, 3, 0},
        {"default.xex only in a subfolder",
         [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({Folder("sub", {File("default.xex", game)})})); }, true, 3, 0},
        {"another title", [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({File("default.xex", GameExecutable(0x41560817))})); },
         true, 4, 0x41560817},
        {"not an XEX2 file", [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({Pattern("default.xex", 500)})); }, true, 4, 0},
        {"no execution information",
         [&](XdvdfsImageBuilder& b) {
             b.SetRoot(b.AddTree({File("default.xex", stagefire::test::WriteXex2Header({.execution_info = false}))}));
         },
         true, 4, 0},
        {"an executable over 256 MiB",
         [&](XdvdfsImageBuilder& b) { b.SetRoot(b.AddTree({Pattern("default.xex", 0x10000001)})); }, true, 1, 0},
        {"no volume at any offset", [&](XdvdfsImageBuilder& b) {
             b.SetRoot(b.AddTree({File("default.xex", game)}));
             b.break_trailing_magic = true;
         }, true, 2, 0},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path image = WriteImage("check", c.build);
        ASSERT_FALSE(image.empty());
        const launcher::IsoCheck check = launcher::RunIsoCheck(image, c.inject_crc ? game_crc : game_crc ^ 1);
        EXPECT_EQ(check.status, c.status);
        EXPECT_EQ(check.title_id, c.title);
        // Path and size are filled in for failures as well, so they can be shown whatever the
        // status.
        EXPECT_EQ(check.image, image);
        EXPECT_EQ(check.size, std::int64_t(fs::file_size(image)));
        // This covers status 5 too: the CRC reported is the one measured, not the one expected.
        if (c.title == 0x51A70C3E) {
            EXPECT_EQ(check.crc, game_crc);
        }
        fs::remove(image);
    }
}

TEST(IsoCheck, MissingImageIsUnreadableWithUnknownSize) {
    const launcher::IsoCheck check = launcher::RunIsoCheck(TempImage("does_not_exist"));
    EXPECT_EQ(check.status, 1);
    // The size is -1 and not 0, which keeps a missing image apart from an empty file.
    EXPECT_EQ(check.size, -1);
    EXPECT_EQ(check.crc, 0u);
}

TEST(XexTitleId, ReadsOnlyWhatTheHeaderHolds) {
    const std::vector<std::uint8_t> good = stagefire::test::WriteXex2Header({.title_id = 0x12345678, .entry_point = 0x82000000});
    std::vector<std::uint8_t> other_magic = good;
    other_magic[3] = '1';
    std::vector<std::uint8_t> short_block = good;
    short_block.resize(short_block.size() - 9);  // the title id's last bytes are cut off
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::uint32_t title;
    };
    // A title of 0 stands for every header that cannot be read. The short buffer has 23 bytes, one
    // less than the fixed part needs, and the others break one later step each: the magic, the
    // header count, the search for the execution block, and its bounds.
    const Case cases[] = {
        {"a good header", good, 0x12345678},
        {"fewer than 24 bytes", std::vector<std::uint8_t>(good.begin(), good.begin() + 23), 0},
        {"another magic", other_magic, 0},
        {"a count beyond the data", stagefire::test::WriteXex2Header({.execution_info = false, .extra_header_count = 1000}), 0},
        {"no execution information", stagefire::test::WriteXex2Header({.entry_point = 1, .execution_info = false}), 0},
        {"the execution block past the end", stagefire::test::WriteXex2Header({.execution_info_past_end = true}), 0},
        {"offset + 16 past the end", short_block, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(launcher::XexTitleId(c.bytes.data(), c.bytes.size()), c.title);
    }
}

// A plain table implementation, the reference the routine must agree with.
std::uint32_t ReferenceCrc32(const std::uint8_t* data, std::size_t length) {
    std::uint32_t table[256];
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Runs one byte value through eight steps of the reflected CRC-32 polynomial. For n = 128,
        // seven shifts bring it down to 1 and the eighth yields the polynomial itself, 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    // The low byte of the running value, mixed with the next data byte, picks the table entry. The
    // inversion before and after the loop cancels out for empty input, which gives 0.
    for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

TEST(Crc32, MatchesTheStandardAndContinues) {
    // The published check value of CRC-32, which ties the routine to the standard and not just to
    // the reference above.
    EXPECT_EQ(launcher::Crc32("123456789", 9, 0), 0xCBF43926u);
    // With no bytes the running value comes back unchanged and the null pointer must not be read.
    EXPECT_EQ(launcher::Crc32(nullptr, 0, 0x1234ABCDu), 0x1234ABCDu);
    EXPECT_EQ(launcher::Crc32("x", 0, 0xCBF43926u), 0xCBF43926u);

    // Lengths on both sides of each step of the folded form (64-byte blocks, then 16-byte ones, then
    // the bytes left over), from every start within a 16-byte line.
    std::mt19937 random(24);
    // 191, for example, is two 64-byte blocks, three 16-byte ones and 15 bytes over, so it passes
    // through all three steps.
    for (const std::size_t size : {1u, 7u, 15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 191u, 1000u, 65537u}) {
        for (const std::size_t start : {0u, 1u, 3u, 8u, 15u}) {
            SCOPED_TRACE(::testing::Message() << size << " bytes from " << start);
            std::vector<std::uint8_t> buffer(start + size);
            for (auto& byte : buffer) byte = std::uint8_t(random());
            const std::uint8_t* data = buffer.data() + start;
            const std::uint32_t whole = launcher::Crc32(data, size, 0);
            EXPECT_EQ(whole, ReferenceCrc32(data, size));
            // For a size of 1 the splits are 0, 1 and 0, so an empty first or second part is
            // covered as well.
            for (const std::size_t split : {size / 2, std::size_t{1}, size - 1}) {
                EXPECT_EQ(launcher::Crc32(data + split, size - split, launcher::Crc32(data, split, 0)), whole);
            }
        }
    }
    // All ones and all zeros, where a wrong fold factor still leaves some remainders right.
    for (const std::uint8_t fill : {std::uint8_t{0}, std::uint8_t{0xFF}}) {
        // 4096 + 48 bytes make 64 large blocks and three 16-byte ones with nothing left over, so
        // the result rests on the folding alone.
        const std::vector<std::uint8_t> data(4096 + 48, fill);
        EXPECT_EQ(launcher::Crc32(data.data(), data.size(), 0), ReferenceCrc32(data.data(), data.size()));
    }
}

}  // namespace
