// The pipeline storage file: what Open returns, repairs and keeps, what the adds queue and Flush
// appends, and the read-only reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pipeline_files_fixtures.h"
#include "state_programs.h"
#include "storage.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace pipeline_files_test;

// Hand-assembled records, as the format lays them out.
std::string ShaderRecord(std::uint8_t type, std::uint64_t hash, const std::vector<std::uint32_t>& words) {
    // 14 bytes come before the microcode: tag 1, type 1, word count 4 and hash 8. The count is in
    // words, not bytes, and the words go in as they are, without a byte swap.
    Bytes bytes;
    bytes.U8('S').U8(type).U32(static_cast<std::uint32_t>(words.size())).U64(hash);
    for (std::uint32_t word : words) bytes.U32(word);
    return bytes.str();
}
std::string TranslationRecord(std::uint8_t type, std::uint64_t hash, std::uint64_t modification) {
    return Bytes().U8('T').U8(type).U64(hash).U64(modification).str();
}
// The tag and the 128 bytes of the key. The shader slots are zeroed here because the file holds
// them so, whatever the caller's key had in them.
std::string PipelineRecord(const PipelineKey& key) { return Bytes().U8('P').Append(StoredKeyBytes(key)).str(); }

const std::vector<std::uint32_t> kWords = {0x11223344u, 0x55667788u, 0x99AABBCCu};
// Must stay below kWords: both are set up at program start in the order they stand in this file,
// and the hash reads the words.
const std::uint64_t kHash = MicrocodeHash(kWords.data(), 3);

// Open fills lists passed by reference and returns a separate flag; the two are kept together so
// that a test can check both from one call.
struct Opened {
    bool result = false;
    Records records;
};

Opened OpenStorage(PipelineStorage& storage, const fs::path& path) {
    Opened opened;
    opened.result = storage.Open(path, opened.records.shaders, opened.records.translations, opened.records.pipelines);
    return opened;
}

// The expected bytes come from the record builders above and not from the storage, so a change of
// the format fails here even if writer and reader change together. Kinds are mixed on purpose: the
// file must follow the order of the adds, not group records by kind.
TEST(StorageGolden, FlushedRecordsEqualTheHandAssembledFile) {
    const fs::path path = FreshFolder() / "51A70C3E.pipelines";
    PipelineStorage storage;
    ASSERT_TRUE(OpenStorage(storage, path).result);
    // Seed 9 leaves the shader slots non-zero, for example byte 32 is 9 + 32 * 7 + 1 = 234, so a
    // writer that failed to zero them would be noticed.
    const PipelineKey key = MakeKey(0x1111, 0x2222, 9, 3, 4);
    storage.AddTranslation(1, 0xABCDEF, 0x0123456789ABCDEFull);
    storage.AddShader(0, kHash, kWords.data(), 3);
    storage.AddPipeline(key);
    // A count of 1 stores just the first of the three words. The hash 0x77 is made up and is
    // written as given.
    storage.AddShader(1, 0x77, kWords.data(), 1);
    storage.Flush();

    const std::string expected = StorageHeader().str() + TranslationRecord(1, 0xABCDEF, 0x0123456789ABCDEFull) +
                                 ShaderRecord(0, kHash, kWords) + PipelineRecord(key) +
                                 ShaderRecord(1, 0x77, {kWords[0]});
    EXPECT_EQ(ReadBytes(path), expected);
    EXPECT_EQ(ShaderRecord(0, kHash, kWords).size(), 14u + 4 * 3);
    EXPECT_EQ(TranslationRecord(1, 0, 0).size(), 18u);
    EXPECT_EQ(PipelineRecord(key).size(), 129u);

    // A second open reads back what was written, shader slots zero.
    PipelineStorage again;
    // The file is 16 + 18 + 26 + 129 + 18 = 207 bytes here and ends exactly at a record, so Open
    // has nothing to repair.
    const Opened read = OpenStorage(again, path);
    ASSERT_TRUE(read.result);
    ASSERT_EQ(read.records.shaders.size(), 2u);
    EXPECT_EQ(read.records.shaders[0].microcode, kWords);
    EXPECT_EQ(read.records.shaders[0].hash, kHash);
    EXPECT_EQ(read.records.shaders[1].type, 1);
    ASSERT_EQ(read.records.translations.size(), 1u);
    EXPECT_EQ(read.records.translations[0].modification, 0x0123456789ABCDEFull);
    ASSERT_EQ(read.records.pipelines.size(), 1u);
    EXPECT_EQ(KeyBytes(read.records.pipelines[0]), StoredKeyBytes(key));
    EXPECT_EQ(ReadBytes(path), expected) << "a whole file is not touched by Open";
}

// Two kinds of repair are told apart: a header that is not the expected one starts the file again
// and loses its records, while a good header keeps the whole records up to the first one that
// cannot be read. In both Open succeeds and leaves the storage enabled.
TEST(StorageOpen, DamagedAndForeignFilesAreRepairedAndReported) {
    // 26 + 18 + 129 = 173 bytes, and with the 16 of the header the 189 that the messages name.
    const std::string whole = ShaderRecord(0, kHash, kWords) + TranslationRecord(0, kHash, 5) +
                              PipelineRecord(MakeKey(kHash, 0, 1));
    // The record announces three words and holds two: 14 + 8 = 22 bytes, the count in the message.
    const std::string cut_shader = ShaderRecord(1, 0x42, {1, 2, 3}).substr(0, 14 + 8);
    struct Case {
        const char* name;
        std::string file;  // empty: no file at all
        bool exists;
        std::string expected_file;
        const char* message;  // null: none
        std::size_t shaders, translations, pipelines;
    };
    // Missing and empty files give the same fresh header and no message, as nothing was lost.
    // After the unknown tag a good translation follows, but the tag gives no length to skip by, so
    // it goes too: 1 + 18 = 19 bytes dropped.
    const Case kCases[] = {
        {"missing", "", false, StorageHeader().str(), nullptr, 0, 0, 0},
        {"empty", "", true, StorageHeader().str(), nullptr, 0, 0, 0},
        {"ten bytes", Bytes().Text("XNPS").U32(2).U16(96).str(), true, StorageHeader().str(), "another version, started again", 0, 0, 0},
        {"version 3", StorageHeader(3).str() + whole, true, StorageHeader().str(), "another version, started again", 0,
         0, 0},
        {"last shader without its final word", StorageHeader().str() + whole + cut_shader, true,
         StorageHeader().str() + whole, "a record cut short at the end, dropped (22 bytes after the 189 bytes of whole "
         "records)", 1, 1, 1},
        {"unknown tag", StorageHeader().str() + whole + "Q" + TranslationRecord(0, 1, 2), true,
         StorageHeader().str() + whole, "a record cut short at the end, dropped (19 bytes after the 189 bytes of whole "
         "records)", 1, 1, 1},
        {"pipeline cut short", StorageHeader().str() + whole + PipelineRecord(MakeKey(1, 2, 3)).substr(0, 128), true,
         StorageHeader().str() + whole, "a record cut short at the end, dropped (128 bytes after the 189 bytes of "
         "whole records)", 1, 1, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The "sub" folder is created only for the cases with a file, so the missing case also
        // shows that Open creates the parent folder.
        const fs::path path = FreshFolder() / "sub" / "51A70C3E.pipelines";
        if (c.exists) {
            fs::create_directories(path.parent_path());
            WriteBytes(path, c.file);
        }
        // The capture starts before Open, which is where the repair is reported.
        CoreLog log;
        PipelineStorage storage;
        const Opened opened = OpenStorage(storage, path);
        EXPECT_TRUE(opened.result);
        EXPECT_TRUE(storage.enabled());
        EXPECT_EQ(ReadBytes(path), c.expected_file);
        // The repair works through a file named with ".tmp"; none may be left behind once Open has
        // succeeded.
        EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
        EXPECT_EQ(opened.records.shaders.size(), c.shaders);
        EXPECT_EQ(opened.records.translations.size(), c.translations);
        EXPECT_EQ(opened.records.pipelines.size(), c.pipelines);
        if (c.message) {
            EXPECT_TRUE(log.Has(fmt::format("[devuvo_z_avezirod] pipeline storage {}: {}", path.string(), c.message)))
                << testing::PrintToString(log.Lines());
        } else {
            // Asks for no line at all, so an unexpected message of any wording on this log fails
            // the case.
            EXPECT_EQ(log.Count(), 0u) << testing::PrintToString(log.Lines());
        }
    }
}

TEST(StorageOpen, AppendsAfterWhatTheListsHold) {
    const fs::path path = FreshFolder() / "51A70C3E.pipelines";
    WriteBytes(path, StorageHeader().str() + ShaderRecord(1, 0x42, {7}));
    Records records;
    // An entry that is not in the file stands in for what a caller gathered earlier. Open must add
    // behind it and not clear the list.
    records.shaders.push_back({0, 1, {}});
    PipelineStorage storage;
    ASSERT_TRUE(storage.Open(path, records.shaders, records.translations, records.pipelines));
    ASSERT_EQ(records.shaders.size(), 2u);
    EXPECT_EQ(records.shaders[0].hash, 1u);
    EXPECT_EQ(records.shaders[1].hash, 0x42u);
    EXPECT_EQ(records.shaders[1].microcode, std::vector<std::uint32_t>{7});
}

TEST(StorageOpen, NonZeroReservedWordIsAcceptedAndTheFileLeftAlone) {
    const fs::path path = FreshFolder() / "51A70C3E.pipelines";
    const std::string bytes = StorageHeader(2, 0xDEADBEEF).str() + ShaderRecord(0, 0, {}) + TranslationRecord(0, 0, 0);
    WriteBytes(path, bytes);
    // Set an hour back because comparing the bytes alone would miss a rewrite with the same
    // content; any write would move the time forward.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(path, old_time);
    CoreLog log;
    PipelineStorage storage;
    const Opened opened = OpenStorage(storage, path);
    ASSERT_TRUE(opened.result);
    EXPECT_EQ(ReadBytes(path), bytes);
    EXPECT_EQ(fs::last_write_time(path), old_time);
    EXPECT_EQ(log.Count(), 0u);
    // A shader of zero words is a 14-byte record and comes back empty.
    ASSERT_EQ(opened.records.shaders.size(), 1u);
    EXPECT_TRUE(opened.records.shaders[0].microcode.empty());
    EXPECT_EQ(opened.records.translations.size(), 1u);
}

// A record is a repeat if it was read by Open or already added, and the test takes both in turn.
// The identity of a shader is its type and hash, that of a translation also its modification, and
// that of a pipeline its key without the shader slots.
TEST(StorageWrites, RepeatsQueueNothing) {
    const fs::path path = FreshFolder() / "51A70C3E.pipelines";
    const PipelineKey key = MakeKey(1, 2, 3);
    WriteBytes(path, StorageHeader().str() + ShaderRecord(0, kHash, kWords) + TranslationRecord(0, kHash, 9) +
                         PipelineRecord(key));
    PipelineStorage storage;
    ASSERT_TRUE(OpenStorage(storage, path).result);
    const std::string opened = ReadBytes(path);

    // What Open read is in the file already.
    storage.AddShader(0, kHash, kWords.data(), 3);
    storage.AddTranslation(0, kHash, 9);
    PipelineKey other_slots = key;
    // Bytes 32 to 47 are the shader slots, which are zero in the file. A comparison of the full
    // key would take this one for new and append it.
    std::memset(reinterpret_cast<char*>(&other_slots) + 32, 0x5A, 16);
    storage.AddPipeline(other_slots);
    storage.Flush();
    EXPECT_EQ(ReadBytes(path), opened);

    // A new shader added twice, the same shader hash as a pixel shader, and two keys differing only in
    // their shader slots.
    storage.AddShader(0, 0x99, kWords.data(), 2);
    storage.AddShader(0, 0x99, kWords.data(), 2);
    // The hash is in the file already, but for type 0; as type 1 it is a new record and must be
    // written.
    storage.AddShader(1, kHash, kWords.data(), 3);
    const PipelineKey fresh = MakeKey(5, 6, 7);
    PipelineKey fresh_other_slots = fresh;
    std::memset(reinterpret_cast<char*>(&fresh_other_slots) + 32, 0, 16);
    storage.AddPipeline(fresh);
    storage.AddPipeline(fresh_other_slots);
    storage.AddTranslation(0, kHash, 10);
    storage.AddTranslation(0, kHash, 10);
    storage.Flush();
    // Of the seven adds four remain, each in the place of its first add.
    EXPECT_EQ(ReadBytes(path), opened + ShaderRecord(0, 0x99, {kWords[0], kWords[1]}) + ShaderRecord(1, kHash, kWords) +
                                   PipelineRecord(fresh) + TranslationRecord(0, kHash, 10));
    EXPECT_EQ(KeyBytes(fresh), KeyBytes(MakeKey(5, 6, 7))) << "the caller's key is not changed";

    // Nothing pending: the file is not touched, not even made again.
    fs::remove(path);
    storage.Flush();
    EXPECT_FALSE(fs::exists(path));
}

// Each write that fails says why: a read-only folder, a full disc and a FIFO at the ".tmp" do not all
// give the same line.
TEST(StorageWrites, UnwritableFilesAreReportedWithTheirReasonAndSwitchTheStorageOff) {
    struct Case {
        const char* name;
        bool parent_is_a_file;  // else a FIFO stands at the ".tmp" of a file with a damaged tail
        const char* reason;     // after the path, "{}" for it
    };
    constexpr Case kCases[] = {
        {"the parent folder is a regular file", true, "cannot look at {}: Not a directory"},
        {"a FIFO at the temporary name", false, "{}.tmp is a FIFO, not a file: left as it is, nothing written"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = FreshFolder() / "devuvo_z_avezirod";
        const fs::path path = folder / "51A70C3E.pipelines";
        // The tail forces Open to repair, and it is the repair that needs the temporary name. A
        // whole file is left alone, so the FIFO would not come into play.
        const std::string damaged = StorageHeader().str() + ShaderRecord(0, kHash, kWords) + "garbage";
        if (c.parent_is_a_file) {
            WriteBytes(folder, "not a folder");
        } else {
            fs::create_directories(folder);
            WriteBytes(path, damaged);
            // Opening a FIFO for writing normally waits for a reader. The storage has to notice
            // what stands there before it opens it, or this test would hang.
            ASSERT_EQ(::mkfifo((path.string() + ".tmp").c_str(), 0600), 0);
        }
        CoreLog log;
        PipelineStorage storage;
        EXPECT_FALSE(OpenStorage(storage, path).result);
        EXPECT_FALSE(storage.enabled());
        // The reason is picked from the table at run time, so the format string cannot be checked
        // at compile time and needs fmt::runtime.
        const std::string reason = fmt::format(fmt::runtime(c.reason), path.string());
        EXPECT_TRUE(log.Has(fmt::format("[devuvo_z_avezirod] pipeline storage: cannot write {} ({})", path.string(),
                                        reason)))
            << testing::PrintToString(log.Lines());
        if (c.parent_is_a_file) {
            EXPECT_EQ(ReadBytes(folder), "not a folder");
        } else {
            EXPECT_EQ(ReadBytes(path), damaged);
        }
    }
    {
        SCOPED_TRACE("the path becomes a folder after Open");
        const fs::path path = FreshFolder() / "51A70C3E.pipelines";
        PipelineStorage storage;
        // Open has to succeed first, so that the failure falls to the append. Flush opens the file
        // by its path again, which is why swapping the file for a folder reaches it.
        ASSERT_TRUE(OpenStorage(storage, path).result);
        fs::remove(path);
        fs::create_directory(path);
        CoreLog log;
        storage.AddShader(0, kHash, kWords.data(), 3);
        storage.Flush();
        EXPECT_TRUE(log.Has(fmt::format(
            "[devuvo_z_avezirod] pipeline storage: cannot append to {} (cannot open {}: Is a directory); not stored any "
            "more",
            path.string(), path.string())))
            << testing::PrintToString(log.Lines());
        EXPECT_FALSE(storage.enabled());
        // Later records are neither queued nor written, even once the file could be written again.
        fs::remove(path);
        // These records are new to the storage, so their absence from the disc comes from the
        // switched-off state and not from the check for repeats.
        storage.AddShader(1, kHash, kWords.data(), 3);
        storage.AddTranslation(1, kHash, 0);
        storage.AddPipeline(MakeKey(1, 2, 3));
        storage.Flush();
        EXPECT_FALSE(fs::exists(path));
    }
}

// A storage of 1 MiB at most: the append that would pass it is refused, said once, and the file stays
// one its reader takes, with everything appended before.
TEST(StorageWrites, AppendsStopBeforeTheFileWouldPassWhatItsReaderAccepts) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 20;
    const fs::path path = FreshFolder() / "51A70C3E.pipelines";
    PipelineStorage storage(kLimit);
    ASSERT_TRUE(OpenStorage(storage, path).result);
    // A header and a shader record that leave 102 bytes: room for a translation (18), not then for a
    // pipeline (129).
    const std::vector<std::uint32_t> words((kLimit - 16 - 14 - 102) / 4, 0x01020304u);
    storage.AddShader(0, 1, words.data(), static_cast<std::uint32_t>(words.size()));
    storage.Flush();
    ASSERT_EQ(fs::file_size(path), kLimit - 102);
    storage.AddTranslation(0, 1, 2);
    storage.Flush();
    ASSERT_EQ(fs::file_size(path), kLimit - 84);
    const std::string before = ReadBytes(path);

    CoreLog log;
    // 84 bytes are left after the translation and the record needs 129. It must be refused whole,
    // since a part of it would be a cut record for the next Open.
    storage.AddPipeline(MakeKey(1, 2, 3));
    storage.Flush();
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_FALSE(storage.enabled());
    // These 18 bytes would fit into the 84 left. They are still not written, because the refusal
    // has switched the storage off for good.
    storage.AddTranslation(0, 1, 3);
    storage.Flush();
    EXPECT_EQ(ReadBytes(path), before);
    // The whole list is compared, so the second Flush must not repeat the message.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{fmt::format(
                               "[devuvo_z_avezirod] pipeline storage {}: full ({} bytes, and 129 more would pass the 1 "
                               "MiB it may hold); not stored any more",
                               path.string(), kLimit - 84)});
    EXPECT_EQ(storage.appended().shaders, 1u);
    EXPECT_EQ(storage.appended().translations, 1u);
    // The refused pipeline was queued but does not count: the numbers cover what reached the file.
    EXPECT_EQ(storage.appended().pipelines, 0u);

    // Opened with the same limit, the file must come back with both records and unchanged, which
    // shows that the refusal left no damage to repair.
    PipelineStorage next(kLimit);
    const Opened opened = OpenStorage(next, path);
    EXPECT_TRUE(opened.result);
    EXPECT_EQ(opened.records.shaders.size(), 1u);
    EXPECT_EQ(opened.records.translations.size(), 1u);
    EXPECT_EQ(ReadBytes(path), before);
}

TEST(RepairSafety, AFailedRepairKeepsTheOldFileByteForByte) {
    const fs::path path = FreshFolder() / "51A70C3E.pipelines";
    const std::string damaged = StorageHeader().str() + ShaderRecord(0, kHash, kWords) + "garbage";
    WriteBytes(path, damaged);
    // A folder at the temporary name makes the repair fail before it can replace anything. The
    // damaged file still holds a whole shader record, so losing it would be worse than leaving the
    // tail.
    fs::create_directory(path.string() + ".tmp");
    CoreLog log;
    PipelineStorage storage;
    EXPECT_FALSE(OpenStorage(storage, path).result);
    EXPECT_FALSE(storage.enabled());
    EXPECT_TRUE(log.Has(fmt::format("[devuvo_z_avezirod] pipeline storage: cannot write {} ({}.tmp is a folder, not a "
                                    "file: left as it is, nothing written)",
                                    path.string(), path.string())))
        << testing::PrintToString(log.Lines());
    EXPECT_EQ(ReadBytes(path), damaged);
    // After the failed Open an append would land behind the garbage, where no reader would reach
    // it, so the add must have no effect.
    storage.AddShader(1, 5, kWords.data(), 1);
    storage.Flush();
    EXPECT_EQ(ReadBytes(path), damaged);
}

TEST(WrapAround, AShaderCountNearTwoToThe32IsACutRecord) {
    const fs::path path = FreshFolder() / "51A70C3E.pipelines";
    // 14 + 4n wraps to 18 in 32 bits; only 4 bytes follow.
    const std::string head = StorageHeader().str() + TranslationRecord(0, 1, 2);
    // The count times 4 is 0x100000004, which 32 bits cut to 4. The wrapped length of 18 is
    // exactly what is left in the file, so a 32-bit check would accept the record and then read
    // over a billion words. The length has to be worked out in a wider type.
    WriteBytes(path, head + Bytes().U8('S').U8(0).U32(0x40000001u).U64(7).U32(0xCAFEF00Du).str());
    Records read;
    // The read-only reader goes first, as Open below cuts the bad record off and would leave it
    // nothing to refuse.
    EXPECT_TRUE(ReadPipelineStorage(path, read.shaders, read.translations, read.pipelines));
    EXPECT_TRUE(read.shaders.empty());
    EXPECT_EQ(read.translations.size(), 1u);

    CoreLog log;
    PipelineStorage storage;
    const Opened opened = OpenStorage(storage, path);
    EXPECT_TRUE(opened.result);
    EXPECT_TRUE(opened.records.shaders.empty());
    EXPECT_TRUE(log.Has(
        fmt::format("[devuvo_z_avezirod] pipeline storage {}: a record cut short at the end, dropped (18 bytes after "
                    "the 34 bytes of whole records)",
                    path.string())));
    EXPECT_EQ(ReadBytes(path), head);
}

TEST(ReadPipelineStorage, ReadsWithoutChangingAndRefusesBadHeaders) {
    const fs::path folder = FreshFolder();
    // The "g" is no hexadecimal digit, so the escape ends after \x01 and the tail is that byte
    // followed by the word.
    const std::string garbage_file = StorageHeader().str() + ShaderRecord(1, 3, {4, 5}) + "\x01garbage";
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool result;
        std::size_t shaders;
    };
    // A bad header makes this reader return false and leave the file alone, where Open would start
    // it again; a bad tail still gives true and the records before it. 15 bytes is one short of
    // the header.
    const Case kCases[] = {
        {"valid header and garbage", garbage_file, true, 1},
        {"missing", std::nullopt, false, 0},
        {"15 bytes", StorageHeader().str().substr(0, 15), false, 0},
        {"version 3", StorageHeader(3).str() + ShaderRecord(1, 3, {4, 5}), false, 0},
        {"another description size", Bytes().Text("XNPS").U32(2).U32(95).U32(0).str(), false, 0},
        {"another magic", Bytes().Text("XNPL").U32(2).U32(96).U32(0).str(), false, 0},
    };
    int index = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / (std::to_string(index++) + ".pipelines");
        if (c.file) WriteBytes(path, *c.file);
        CoreLog log;
        Records read;
        EXPECT_EQ(ReadPipelineStorage(path, read.shaders, read.translations, read.pipelines), c.result);
        EXPECT_EQ(read.shaders.size(), c.shaders);
        // The missing case must stay missing: reading may not create the file.
        EXPECT_EQ(fs::exists(path), c.file.has_value());
        if (c.file) {
            EXPECT_EQ(ReadBytes(path), *c.file);
        }
        // This reader reports through its result alone, so even the garbage tail, which Open would
        // log, gives no line.
        EXPECT_EQ(log.Count(), 0u);
    }
}

}  // namespace
