/*
 * Checks the launcher's zip reader against archives built by WriteZip and by the zip tool, written
 * as files under the process's temp folder. A test opens an archive, walks its entries and reads
 * each one back. OpenAndReadAll turns a failure into text starting with "open: " or "read: ", so
 * an expected text also fixes the stage at which an archive is refused. The last test feeds in
 * damaged bytes and asks just that a failure come with an error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "launcher/update/zip_archive.h"
#include "support/promptly.h"
#include "support/temp_folder.h"
#include "zip_writer.h"

namespace {

namespace fs = std::filesystem;
using stagefire::test::WriteZip;
using stagefire::test::ZipWriterEntry;
using stagefire::test::ZipWriterOptions;

// Gives the same bytes for the same size and seed. The pattern repeats over 97 bytes and shifts
// every 512, so it is compressible without being uniform. With seed 1, index 0 gives 1 and index 1
// gives 32; index 512 gives (27 * 31 + 1) ^ 1 = 839, kept as 71.
std::vector<std::uint8_t> Bytes(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = std::uint8_t(((i % 97) * 31 + seed) ^ (i >> 9));
    return data;
}

// Files with the same name overwrite each other, so a test has to finish with one archive before
// it writes the next under that name.
fs::path WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path path = stagefire::test::ProcessTempFolder() / ("launcher_update_zip_" + name);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Opens an archive and reads every entry; the first failure's text, or empty.
std::string OpenAndReadAll(const fs::path& path, std::vector<std::vector<std::uint8_t>>* contents = nullptr) {
    launcher::ZipArchive archive;
    std::string error;
    if (!archive.Open(path, error)) return "open: " + error;
    // Stops at the first entry that fails, so entries after it are not read and contents holds
    // just those before it.
    for (const auto& entry : archive.entries()) {
        std::vector<std::uint8_t> out;
        if (!archive.ReadEntry(entry, out, error)) return "read: " + error;
        if (contents) contents->push_back(out);
    }
    return "";
}

TEST(ZipArchive, ReadsStoredDeflatedEmptyAndDescribedEntries) {
    const auto program = Bytes(300000, 1);
    const auto notes = Bytes(1000, 2);
    // Entries without a method take the writer's default of 8, deflate. That covers the program,
    // the second empty file and the streamed one.
    const fs::path path = WriteFile("good.zip", WriteZip({
        {.name = "Stagefire/", .data = {}, .method = 0},
        {.name = "Stagefire/StagefireLauncher", .data = program},
        {.name = "Stagefire/notes.txt", .data = notes, .method = 0},
        {.name = "Stagefire/empty-stored", .data = {}, .method = 0},
        {.name = "Stagefire/empty-deflated", .data = {}},
        {.name = "Stagefire/streamed", .data = notes, .data_descriptor = true},
    }, {.comment = "release archive"}));
    launcher::ZipArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(path, error)) << error;
    // The folder counts as an entry of its own. This must stop the test on a mismatch, because the
    // loop below indexes entries by the expected list.
    ASSERT_EQ(archive.entries().size(), 6u);
    const std::vector<std::vector<std::uint8_t>> expected = {{}, program, notes, {}, {}, notes};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const launcher::ZipEntry& entry = archive.entries()[i];
        SCOPED_TRACE(entry.name);
        // Starts with two bytes so that a read which appends to the buffer, or leaves it alone for
        // an empty entry, fails the comparison.
        std::vector<std::uint8_t> out{9, 9};
        ASSERT_TRUE(archive.ReadEntry(entry, out, error)) << error;
        EXPECT_EQ(out, expected[i]);
    }
    EXPECT_EQ(archive.entries()[1].method, 8);
    EXPECT_EQ(archive.entries()[1].uncompressed_size, program.size());
    // The CRC-32 of no bytes is 0, and a deflated empty entry still has a few compressed bytes.
    EXPECT_EQ(archive.entries()[4].crc32, 0u);
}

TEST(ZipArchive, ReadsEveryStreamZlibWrites) {
    // Random, low-entropy and text-like data at every compression level: streams whose last code ends
    // in the final bytes are common, and each must read back.
    std::mt19937 random(14103);
    // The generator's seed is fixed and the standard defines mt19937's output, so a failing entry
    // number points to the same data on the next run.
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint8_t> data(random() % 20000);
        // The index picks the kind of data: entry 0 gets full random bytes, entry 1 values from 0
        // to 3, entry 2 letters from a to c, and entry 3 starts over. Sizes run from 0 to 19,999
        // bytes, so an empty entry is possible too.
        for (auto& byte : data) byte = std::uint8_t(i % 3 == 0 ? random() : i % 3 == 1 ? random() % 4 : 'a' + random() % 3);
        entries.push_back({.name = "entry" + std::to_string(i), .data = data});
    }
    std::vector<std::vector<std::uint8_t>> contents;
    EXPECT_EQ(OpenAndReadAll(WriteFile("streams.zip", WriteZip(entries)), &contents), "");
    // Contents would be shorter than entries after a failed read, and the loop below would index
    // past its end.
    ASSERT_EQ(contents.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(contents[i], entries[i].data) << entries[i].name;
}

TEST(ZipArchive, RefusesWhatItCannotTrust) {
    const auto data = Bytes(5000, 3);
    std::vector<std::uint8_t> no_end = WriteZip({{.name = "a", .data = data}});
    // Without a comment the end record is the last 22 bytes. Cutting it off leaves the entry and
    // the directory whole but nothing that points to them.
    no_end.resize(no_end.size() - 22);
    // One byte less than the smallest end record, so no archive can fit.
    std::vector<std::uint8_t> twenty_one(21, 0);
    // An empty failure means that the archive must open and read whole.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> archive;
        std::string failure;  // "open: …" or "read: …"
    };
    // The comment length has 16 bits. 65,535 fits, but 65,536 is written as 0 with all its bytes
    // following, so the end record lies further back than a comment can reach. A size of
    // 0xFFFFFFFF is the ZIP64 marker and refused on opening, while 0xFFFFFFF0 passes as an
    // ordinary size and has to fail on reading. A directory of 1000 bytes is forged over a real
    // one of 47. Local offset 7 points into the middle of the first header.
    const std::vector<Case> cases = {
        {"a comment of 65,535 bytes", WriteZip({{.name = "a", .data = data}}, {.comment = std::string(65535, 'c')}), ""},
        {"a comment of 65,536 bytes", WriteZip({{.name = "a", .data = data}}, {.comment = std::string(65536, 'c')}),
         "open: not a zip archive"},
        {"21 bytes", twenty_one, "open: not a zip archive"},
        {"no end record", no_end, "open: not a zip archive"},
        {"an encrypted entry", WriteZip({{.name = "plain", .data = data}, {.name = "secret", .data = data, .flags = 1}}),
         "open: unsupported zip entry (encrypted or ZIP64): secret"},
        {"ZIP64 entry count", WriteZip({{.name = "a", .data = data}}, {.entry_count = 0xFFFF}), "open: unsupported zip archive (ZIP64)"},
        {"ZIP64 directory offset", WriteZip({{.name = "a", .data = data}}, {.directory_offset = 0xFFFFFFFF}),
         "open: unsupported zip archive (ZIP64)"},
        {"a directory reaching into the end record", WriteZip({{.name = "a", .data = data}}, {.directory_size = 1000}),
         "open: unsupported zip archive (ZIP64)"},
        {"ZIP64 entry size", WriteZip({{.name = "big", .data = data, .uncompressed_size = 0xFFFFFFFF}}),
         "open: unsupported zip entry (encrypted or ZIP64): big"},
        {"ZIP64 local offset", WriteZip({{.name = "far", .data = data, .local_header_offset = 0xFFFFFFFF}}),
         "open: unsupported zip entry (encrypted or ZIP64): far"},
        {"a prepended stub with uncorrected offsets",
         WriteZip({{.name = "a", .data = data}}, {.stub = std::vector<std::uint8_t>(4096, 0x90)}), "open: damaged zip archive"},
        {"a wrong CRC", WriteZip({{.name = "bad", .data = data, .crc32 = 1234}}), "read: damaged zip archive (CRC): bad"},
        {"a wrong stored CRC", WriteZip({{.name = "bad", .data = data, .method = 0, .crc32 = 1234}}),
         "read: damaged zip archive (CRC): bad"},
        {"another method", WriteZip({{.name = "lzma", .data = data, .method = 14}}), "read: unsupported compression in lzma"},
        {"stored sizes that differ", WriteZip({{.name = "s", .data = data, .method = 0, .uncompressed_size = 4999}}),
         "read: damaged zip archive: s"},
        {"2 GiB claimed from a few bytes", WriteZip({{.name = "bomb", .data = Bytes(100, 4), .uncompressed_size = 0x7FFFFFF0}}),
         "read: damaged zip archive: bomb"},
        {"4 GiB claimed", WriteZip({{.name = "bomb", .data = Bytes(100, 4), .uncompressed_size = 0xFFFFFFF0}}),
         "read: damaged zip archive: bomb"},
        {"a deflated size that is too small", WriteZip({{.name = "short", .data = data, .uncompressed_size = 4000}}),
         "read: damaged zip archive: short"},
        {"a deflated size that is too large", WriteZip({{.name = "long", .data = data, .uncompressed_size = 6000}}),
         "read: damaged zip archive: long"},
        {"a local header out of place", WriteZip({{.name = "moved", .data = data, .local_header_offset = 7}}),
         "read: damaged zip archive: moved"},
        {"data past the end", WriteZip({{.name = "cut", .data = data, .compressed_size = 0x00FFFFFF}}),
         "read: damaged zip archive: cut"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The encrypted case fails on opening although a plain entry comes first: one unsupported
        // entry refuses the whole archive.
        EXPECT_EQ(OpenAndReadAll(WriteFile("case.zip", c.archive)), c.failure);
    }
    // No test here writes this name, so the file does not exist.
    EXPECT_EQ(OpenAndReadAll(stagefire::test::ProcessTempFolder() / "launcher_update_zip_missing.zip"), "open: cannot open the archive");
}

// What stands at the archive's name and is no archive file the launcher can read whole ends the open at
// once with what it is: nothing waits on a FIFO, and nothing reads a device or a huge file into memory.
TEST(ZipArchive, WhatIsNoArchiveFileEndsTheOpenPromptlyWithWhatItIs) {
    // The place function puts the odd thing at the path it is given, which is empty by then.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> place;
        std::string failure;
    };
    const Case cases[] = {
        {"a folder", [](const fs::path& path) { fs::create_directories(path / "inside"); },
         "cannot open the archive: it is a folder"},
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "cannot open the archive: it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "cannot open the archive: it is a device, not a regular file"},
        {"a 20 GiB sparse file",
         [](const fs::path& path) {
             // The file holds two real bytes and is then stretched to 20 << 30 = 21,474,836,480
             // bytes. Where the file system keeps holes, that takes hardly any disk space.
             std::ofstream(path, std::ios::binary) << "PK";
             fs::resize_file(path, std::uint64_t{20} << 30);
         },
         "cannot open the archive: it is larger than 2 GiB (21474836480 bytes)"},
        {"a link to nothing", [](const fs::path& path) { fs::create_symlink("gone.zip", path); }, "cannot open the archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = stagefire::test::ProcessTempFolder() / "launcher_update_zip_odd";
        // Clears what an interrupted run left behind, since mkfifo and create_symlink fail on a
        // name that exists. For a link, remove_all deletes the link and not its target.
        fs::remove_all(path);
        c.place(path);
        launcher::ZipArchive archive;
        std::string error;
        // Starts as true so that an Open which does not return a result cannot pass as a refusal.
        bool opened = true;
        stagefire::test::Promptly([&] { opened = archive.Open(path, error); });
        EXPECT_FALSE(opened);
        EXPECT_EQ(error, c.failure);
        // A refused archive must not leave entries behind that a caller could go on to read.
        EXPECT_TRUE(archive.entries().empty());
        fs::remove_all(path);
    }
}

// Needs a shell with the zip command. Without it the first std::system call returns non-zero and
// the test fails there.
TEST(ZipArchive, ReadsArchivesMadeByTheZipTool) {
    const fs::path folder = stagefire::test::ProcessTempFolder() / "launcher_update_zip_tool";
    fs::remove_all(folder);
    fs::create_directories(folder / "Stagefire" / "data");
    const auto program = Bytes(200000, 5);
    // These unnamed streams close at the end of their statements, so the files are complete before
    // zip reads them.
    std::ofstream(folder / "Stagefire" / "StagefireLauncher", std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
    std::ofstream(folder / "Stagefire" / "data" / "empty");
    std::ofstream(folder / "Stagefire" / "data" / "text.txt") << "hello from the tool\n";
    // The quotes keep a folder path with spaces in one piece.
    const std::string cd = "cd '" + folder.string() + "' && ";
    ASSERT_EQ(std::system((cd + "zip -q -r deflated.zip Stagefire").c_str()), 0);
    // With -0 the tool stores the files without compressing them, which covers the other method on
    // the same tree.
    ASSERT_EQ(std::system((cd + "zip -q -r -0 stored.zip Stagefire").c_str()), 0);
    // Reading from a pipe, the tool cannot know size and CRC when it writes the local header, so
    // they follow the data.
    ASSERT_EQ(std::system((cd + "printf 'streamed data' | zip -q streamed.zip -").c_str()), 0);  // data descriptor
    // With -z the tool takes the archive's comment from standard input, here the line in text.txt,
    // so the end record is not the last thing in the file.
    ASSERT_EQ(std::system((cd + "zip -q -z commented.zip Stagefire/data/text.txt < Stagefire/data/text.txt").c_str()), 0);

    for (const char* name : {"deflated.zip", "stored.zip", "commented.zip"}) {
        SCOPED_TRACE(name);
        // This checks that the entries read without an error. Contents are compared below for the
        // deflated program and the streamed text.
        EXPECT_EQ(OpenAndReadAll(folder / name), "");
    }
    launcher::ZipArchive archive;
    std::string error;
    ASSERT_TRUE(archive.Open(folder / "deflated.zip", error)) << error;
    // Without this flag a missing or renamed entry would skip the comparisons and let the test
    // pass.
    bool found = false;
    for (const auto& entry : archive.entries()) {
        if (entry.name != "Stagefire/StagefireLauncher") continue;
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(archive.ReadEntry(entry, out, error)) << error;
        EXPECT_EQ(out, program);
        EXPECT_EQ(entry.method, 8);
        found = true;
    }
    EXPECT_TRUE(found);
    std::vector<std::vector<std::uint8_t>> contents;
    EXPECT_EQ(OpenAndReadAll(folder / "streamed.zip", &contents), "");
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(std::string(contents[0].begin(), contents[0].end()), "streamed data");
    fs::remove_all(folder);
}

TEST(ZipArchive, SurvivesTruncationsAndFlippedBytes) {
    // One deflated entry, one stored and one with a data descriptor, plus a comment, so the damage
    // can hit each kind of record.
    const std::vector<std::uint8_t> good = WriteZip({{.name = "one", .data = Bytes(3000, 6)},
                                                     {.name = "two", .data = Bytes(500, 7), .method = 0},
                                                     {.name = "three", .data = Bytes(2000, 8), .data_descriptor = true}},
                                                    {.comment = "c"});
    const fs::path path = stagefire::test::ProcessTempFolder() / "launcher_update_zip_fuzz.zip";
    // Damage may land where it does no harm, such as a header's time field, so opening and reading
    // may still succeed. What is checked is that failures carry a text and that the reader gets
    // through without crashing.
    const auto attempt = [&](const std::vector<std::uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        launcher::ZipArchive archive;
        std::string error;
        if (!archive.Open(path, error)) {
            EXPECT_FALSE(error.empty());
            return;
        }
        for (const auto& entry : archive.entries()) {
            std::vector<std::uint8_t> out;
            // A failed entry does not end the loop: the entries after it are read too, which tests
            // the archive object after an error.
            if (!archive.ReadEntry(entry, out, error)) {
                EXPECT_FALSE(error.empty());
            }
        }
    };
    // Tries each cut from an empty file up to one byte short of the whole.
    for (std::size_t length = 0; length < good.size(); ++length) {
        attempt(std::vector<std::uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(length)));
    }
    std::mt19937 random(25);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> bytes = good;
        const int flips = 1 + int(random() % 4);
        // The value is between 1 and 255 and never 0, so each XOR changes its byte. Two of the one
        // to four flips may still hit the same place.
        for (int i = 0; i < flips; ++i) bytes[random() % bytes.size()] ^= std::uint8_t(1 + random() % 255);
        attempt(bytes);
    }
}

}  // namespace
