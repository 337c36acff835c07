// Content packages without a window: the header reader and its texts, the scan of a chosen folder,
// the listing of installed content and its removal.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <tuple>

#include "dlc_fixture.h"

namespace launcher::dlc_test {
namespace {

// Checks the file side of content packages: reading a header, finding packages in a folder,
// listing what is installed and removing it. The tests lay out files under chosen_ and content_,
// call one of these functions and compare the result with the disk. The two folders are tied
// together by name: a package file counts as installed when the content folder holds a real folder
// of the same name. FileNames() cuts a scan down to its file names, so that membership and order
// are compared at once.
std::vector<std::string> FileNames(const std::vector<DlcPackage>& packages) {
    std::vector<std::string> names;
    for (const DlcPackage& package : packages) names.push_back(package.file_name);
    return names;
}

TEST(DlcTexts, BigEndianUtf16BecomesValidUtf8) {
    struct Case {
        const char* what;
        std::u16string text;
        std::string expected;
    };
    // EF BF BD is U+FFFD in UTF-8, which takes the place of a lone surrogate; its literal is split
    // because a "B" right after \xBD would be read as part of the escape. U+1F3B8 is stored as the
    // pair D83C DFB8 and must come out as one four-byte character. The length 8 in the last row
    // keeps the 0 and "Rest" in the string.
    const Case kCases[] = {
        {"plain", u"Pack One", "Pack One"},
        {"trailing blanks removed", u"Padded   ", "Padded"},
        {"leading blanks kept", u"  Lead", "  Lead"},
        {"beyond ASCII", u"Über \u00e9\u4e2d", "Über é中"},
        {"a surrogate pair", u"\U0001F3B8!", "\xF0\x9F\x8E\xB8!"},
        {"an unpaired high surrogate", std::u16string(u"A") + char16_t(0xD800) + u"B", "A\xEF\xBF\xBD" "B"},
        {"an unpaired low surrogate at the end", std::u16string(u"A") + char16_t(0xDC00), "A\xEF\xBF\xBD"},
        {"ends at the first 0", std::u16string(u"Cut\0Rest", 8), "Cut"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The name starts at byte 8, and a field of 128 bytes holds 64 code units; the unused ones
        // stay 0 and end the text.
        std::vector<std::uint8_t> bytes = HeaderFileBytes(c.text, 8 + 128);
        EXPECT_EQ(ReadUtf16BeText(bytes.data() + 8, 128), c.expected);
    }
    // Twelve bytes leave room for "A" in bytes 8 and 9 and "B" in 10 and 11. No 0 follows, so the
    // length passed in is all that stops the reader.
    const std::vector<std::uint8_t> full = HeaderFileBytes(u"ABCD", 8 + 4);
    EXPECT_EQ(ReadUtf16BeText(full.data() + 8, 4), "AB") << "the field's end ends the text";
}

std::vector<std::u16string> LastSlotOnly() {
    // Seventeen empty slots put the name at index 17, the last of 18.
    std::vector<std::u16string> slots(17, u"");
    slots.push_back(u"Last");
    return slots;
}

TEST_F(DlcFolders, TheHeaderGivesFieldsAndTheFirstNonEmptyDisplayName) {
    struct Case {
        const char* what;
        std::vector<std::u16string> slots;
        std::string display_name;
    };
    // A slot is skipped when nothing is left of it after its trailing blanks are removed, so three
    // blanks give way to "Real". The file name is used once all 18 slots are empty.
    const Case kCases[] = {
        {"the first slot", {u"First", u"Second"}, "First"},
        {"the third when the first two are empty", {u"", u"", u"Third"}, "Third"},
        {"the last of 18", LastSlotOnly(), "Last"},
        {"the file name when all are empty", std::vector<std::u16string>(18, u""), "named.pkg"},
        {"blanks only count as empty", {u"   ", u"Real"}, "Real"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        stagefire::test::StfsPackage package;
        // The magic is four bytes without a closing 0, hence the copy by length.
        std::memcpy(package.magic, "PIRS", 4);
        package.display_names = c.slots;
        package.title_name = u"The Game  ";
        package.content_type = 2;
        package.content_size = 0x123456789AULL;
        package.title_id = 0x51A70C3E;
        const fs::path file = chosen_ / "named.pkg";
        WriteFile(file, stagefire::test::WriteStfsHeader(package));
        DlcPackage read;
        ASSERT_TRUE(ReadDlcPackageHeader(file, read));
        EXPECT_EQ(read.display_name, c.display_name);
        EXPECT_EQ(read.file_name, "named.pkg");
        EXPECT_EQ(read.path, file);
        EXPECT_EQ(read.title_name, "The Game");
        EXPECT_EQ(read.content_type, 2u);
        // The size needs more than 32 bits: a reader that kept the low half would give 0x3456789A.
        EXPECT_EQ(read.content_size, 0x123456789AULL);
        EXPECT_EQ(read.title_id, 0x51A70C3Eu);
    }
}

TEST_F(DlcFolders, OnlyPackagesOfAtLeastTheHeaderSizeAreRead) {
    std::vector<std::uint8_t> header = PackageBytes(u"Short");
    std::memcpy(header.data(), "CON ", 4);
    struct Case {
        const char* what;
        std::size_t size;
        const char* magic;
        bool read;
    };
    // The smallest size is inclusive, so 5,904 and 5,905 differ by the one byte that decides. "CON
    // " has a blank as its fourth byte, and "CONX" differs from it there alone, which shows that
    // all four bytes are compared.
    constexpr Case kCases[] = {
        {"5,904 bytes", 5904, "CON ", false}, {"5,905 bytes", 5905, "CON ", true},
        {"LIVE", 5905, "LIVE", true},         {"PIRS", 5905, "PIRS", true},
        {"another magic", 5905, "CONX", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The written header has to be at least 5,905 bytes long, or this range would run past its
        // end.
        std::vector<std::uint8_t> bytes(header.begin(), header.begin() + c.size);
        std::memcpy(bytes.data(), c.magic, 4);
        const fs::path file = chosen_ / "cut.pkg";
        WriteFile(file, bytes);
        DlcPackage read;
        EXPECT_EQ(ReadDlcPackageHeader(file, read), c.read);
    }
    const fs::path fifo = chosen_ / "fifo.pkg";
    // No one opens the other end, so an ordinary blocking open for reading would wait here for a
    // writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    DlcPackage read;
    EXPECT_FALSE(ReadDlcPackageHeader(fifo, read)) << "a FIFO is no package, and reading it would never end";
}

TEST_F(DlcFolders, TheScanFindsPackagesFiveFoldersDeepAndNothingElse) {
    WriteFile(chosen_ / "a.pkg", PackageBytes(u"alpha"));
    // Longer than a header, so it is the missing magic that rules this file out; small.con below
    // has the magic and is too short.
    WriteFile(chosen_ / "notes.txt", std::vector<std::uint8_t>(10000, 'x'));
    std::vector<std::uint8_t> small(4096, 0);
    std::memcpy(small.data(), "CON ", 4);
    WriteFile(chosen_ / "small.con", small);
    // Were the link followed, the same package would be listed twice.
    fs::create_symlink(chosen_ / "a.pkg", chosen_ / "link.pkg");
    fs::create_directories(chosen_ / "x.pkg");
    // The link may be made before its target, which the next line creates together with the
    // package behind it.
    fs::create_directory_symlink(root_ / "elsewhere", chosen_ / "linked_folder");
    WriteFile(root_ / "elsewhere" / "behind_link.pkg", PackageBytes(u"Behind a link"));
    WriteFile(chosen_ / "1" / "2" / "3" / "4" / "5" / "five.pkg", PackageBytes(u"Five deep"));
    // One folder deeper than five.pkg, just past the depth the scan goes to.
    WriteFile(chosen_ / "1" / "2" / "3" / "4" / "5" / "6" / "six.pkg", PackageBytes(u"Six deep"));
    // Sorted by UTF-8 bytes: "F", "Z", "a", then "É".
    WriteFile(chosen_ / "z.pkg", PackageBytes(u"Zed"));
    // É is C3 89 in UTF-8, above any ASCII byte, so "Écho" sorts after "alpha" although its file
    // name would put it earlier.
    WriteFile(chosen_ / "e.pkg", PackageBytes(u"\u00c9cho"));
    // Installed: a real folder of the file's name; a link of that name is not.
    fs::create_directories(content_ / "a.pkg");
    fs::create_directories(root_ / "target");
    // The link leads to a real folder, so a check that followed it would take z.pkg for installed.
    fs::create_directory_symlink(root_ / "target", content_ / "z.pkg");

    const std::vector<DlcPackage> found = ScanDlcPackages(chosen_, launcher_);
    EXPECT_EQ(FileNames(found), (std::vector<std::string>{"five.pkg", "z.pkg", "a.pkg", "e.pkg"}));
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].display_name, "Five deep");
    EXPECT_EQ(found[2].display_name, "alpha");
    EXPECT_EQ(found[3].display_name, "\u00c9cho");
    EXPECT_FALSE(found[0].installed);
    EXPECT_FALSE(found[1].installed) << "a link in the content folder is no installed package";
    EXPECT_TRUE(found[2].installed);

    SCOPED_TRACE("a single file chosen");
    // A path to a file is scanned as that one file. A file that is no package and a path that does
    // not exist both give an empty list.
    const std::vector<DlcPackage> one = ScanDlcPackages(chosen_ / "z.pkg", launcher_);
    EXPECT_EQ(FileNames(one), (std::vector<std::string>{"z.pkg"}));
    EXPECT_TRUE(ScanDlcPackages(chosen_ / "notes.txt", launcher_).empty());
    EXPECT_TRUE(ScanDlcPackages(chosen_ / "missing", launcher_).empty());
}

TEST_F(DlcFolders, AWalkEndsAfterTwentyThousandEntriesWithWhatItFound) {
    // Hard links are regular files each, so every entry of the walk is a package.
    const fs::path first = chosen_ / "p00000.pkg";
    WriteFile(first, PackageBytes(u"Many"));
    // With the first file this makes 20,100 entries, 100 more than the walk takes. Which ones are
    // left out depends on the folder's order, so the test checks the count alone.
    for (int i = 1; i < 20100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%05d.pkg", i);
        ASSERT_EQ(::link(first.c_str(), (chosen_ / name).c_str()), 0);
    }
    EXPECT_EQ(ScanDlcPackages(chosen_, launcher_).size(), 20000u);
}

TEST_F(DlcFolders, TheListingNamesSizesAndSortsInstalledPackages) {
    Install("b.pkg", 300, u"Bravo Pack");
    Install("a.pkg", 100);  // no header file: the folder name
    Install("c.pkg", 50);
    // One byte short of the 264 the header file has, so its name is not used and the folder name
    // stands in.
    WriteFile(DlcHeaderPath(launcher_, "c.pkg"), HeaderFileBytes(u"Cut short", 263));
    // An empty display name makes Install() write no header file; the next line adds one whose
    // name is empty.
    Install("d.pkg", 10, u"");
    WriteFile(DlcHeaderPath(launcher_, "d.pkg"), HeaderFileBytes(u""));  // an empty name: the folder name
    // A link to a large file below a package adds nothing; a link in the content folder is no package.
    WriteFile(root_ / "large.bin", std::vector<std::uint8_t>(100000, 1));
    // Following this link would make the size 100300 instead of 300.
    fs::create_symlink(root_ / "large.bin", content_ / "b.pkg" / "large_link.bin");
    fs::create_directory_symlink(content_ / "b.pkg", content_ / "linked.pkg");
    WriteFile(content_ / "stray.file", {1, 2, 3});

    const std::vector<InstalledDlc> installed = ListInstalledDlc(launcher_);
    ASSERT_EQ(installed.size(), 4u);
    // The order is by display name in bytes, not by folder: "B" is 42 and "a" is 61, so "Bravo
    // Pack" comes before "a.pkg".
    const std::vector<std::tuple<std::string, std::string, std::uint64_t>> expected = {
        {"b.pkg", "Bravo Pack", 300}, {"a.pkg", "a.pkg", 100}, {"c.pkg", "c.pkg", 50}, {"d.pkg", "d.pkg", 10}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(installed[i].name, std::get<0>(expected[i]));
        EXPECT_EQ(installed[i].display_name, std::get<1>(expected[i]));
        EXPECT_EQ(installed[i].size, std::get<2>(expected[i]));
    }
    EXPECT_EQ(FolderSize(content_ / "b.pkg"), 300u);
    fs::remove_all(DlcContentFolder(launcher_));
    EXPECT_TRUE(ListInstalledDlc(launcher_).empty()) << "no content folder: nothing installed";
}

TEST_F(DlcFolders, RemovalStaysInsideTheContentFolder) {
    Install("kept.pkg", 10, u"Kept");
    Install("gone.pkg", 20, u"Gone");
    // Gives the refused name "a/b" a real folder to point at, so that a removal wrongly carried
    // out would be seen.
    fs::create_directories(content_ / "a" / "b");
    const std::vector<InstalledDlc> before = ListInstalledDlc(launcher_);
    // An empty name or "." would mean the content folder itself, and ".." its parent. A missing
    // folder counts as removed, so false here can come from nothing but the check of the name.
    for (const std::string name : {"", ".", "..", "a:b", "a/b", "a\\b", "../00000002"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(RemoveInstalledDlc(launcher_, name));
    }
    EXPECT_EQ(ListInstalledDlc(launcher_).size(), before.size()) << "nothing deleted";
    EXPECT_TRUE(fs::exists(content_ / "a" / "b"));

    EXPECT_TRUE(RemoveInstalledDlc(launcher_, "gone.pkg"));
    // symlink_status does not follow links, so even a dangling link left under this name would
    // count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(content_ / "gone.pkg")));
    EXPECT_FALSE(fs::exists(DlcHeaderPath(launcher_, "gone.pkg")));
    EXPECT_TRUE(fs::exists(content_ / "kept.pkg" / "data" / "content.bin"));
    EXPECT_TRUE(fs::exists(DlcHeaderPath(launcher_, "kept.pkg")));
    EXPECT_TRUE(RemoveInstalledDlc(launcher_, "never.pkg")) << "a missing folder counts as removed";

    SCOPED_TRACE("a removed package scans as not installed");
    WriteFile(chosen_ / "kept.pkg", PackageBytes(u"Kept"));
    // Shows that the package was installed before its removal, so the false at the end is a change
    // and not how it began.
    ASSERT_TRUE(ScanDlcPackages(chosen_, launcher_).at(0).installed);
    EXPECT_TRUE(RemoveInstalledDlc(launcher_, "kept.pkg"));
    EXPECT_FALSE(ScanDlcPackages(chosen_, launcher_).at(0).installed);
}

}  // namespace
}  // namespace launcher::dlc_test
