// The pipeline list file: round trips, the exact header, the reader's four errors and its tolerance
// of a cut tail, and the patch field table with patch application.
#include <gtest/gtest.h>

#include <random>

#include "pipeline_files_fixtures.h"
#include "pipeline_list.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace pipeline_files_test;

// The defaults make a valid header, and a test replaces one argument to break one field. The
// arguments start with the title, but in the file it comes after the two versions and the
// description size. Magic, four numbers and twelve zero bytes make 32 bytes.
Bytes ListHeader(std::uint32_t title = 0x51A70C3E, std::uint32_t list_version = 1, std::uint32_t record_version = 2,
                 std::uint32_t description_size = 96) {
    return std::move(
        Bytes().Text("XNPL").U32(list_version).U32(record_version).U32(description_size).U32(title).Zeros(12));
}

// A list shader record with the given patches; each patch is (index, mask, values).
std::string ShaderRecord(std::uint64_t hash, const std::vector<ShaderPatch>& patches) {
    // The game copy hash is the shader's hash with its lowest bit flipped, so the two always
    // differ and a reader that swapped them would be noticed. Without patches a record takes 24
    // bytes.
    Bytes bytes;
    bytes.U8('S').U8(0).U32(30).U64(hash).U64(hash ^ 1).U16(static_cast<std::uint16_t>(patches.size()));
    for (const ShaderPatch& patch : patches) {
        bytes.U16(patch.instruction).U16(patch.mask);
        // No count is written for the values, because a reader derives it from the mask. The
        // caller must give as many values as the mask has field bits, or the records after it
        // shift.
        for (std::uint32_t value : patch.values) bytes.U32(value);
    }
    return bytes.str();
}

struct ReadResult {
    bool result = false;
    std::string error;
    PipelineList list;
};

ReadResult Read(const fs::path& path) {
    ReadResult read;
    read.result = ReadPipelineList(read.list, path, read.error);
    return read;
}

ReadResult ReadBytesAsList(std::string_view bytes) {
    const fs::path path = FreshFolder() / "51A70C3E.pipelines.list";
    WriteBytes(path, bytes);
    return Read(path);
}

// The limit passed to next is inclusive and each group may be empty, so lists with no shaders,
// translations or pipelines occur too. Hashes and numbers use their full range, which exposes any
// field written too narrow.
PipelineList RandomList(std::mt19937& random) {
    auto next = [&](std::uint64_t limit) { return std::uniform_int_distribution<std::uint64_t>(0, limit)(random); };
    PipelineList list;
    list.title_id = static_cast<std::uint32_t>(next(0xFFFFFFFF));
    for (std::uint64_t s = next(6); s > 0; --s) {
        ListShader shader{static_cast<std::uint8_t>(next(1)), static_cast<std::uint32_t>(next(4000)), next(~0ull),
                          next(~0ull), {}};
        for (std::uint64_t p = next(4); p > 0; --p) {
            ShaderPatch patch;
            patch.instruction = static_cast<std::uint16_t>(next(0xFFFF));
            // The mask is kept to bits 0 to 13, one for each patch field, and the loop below adds
            // one value per set bit. A higher bit would have no value in the file.
            patch.mask = static_cast<std::uint16_t>(next(0x3FFF));
            for (int k = 0; k < 14; ++k) {
                if (patch.mask >> k & 1) patch.values.push_back(static_cast<std::uint32_t>(next(0xFFFFFFFF)));
            }
            shader.patches.push_back(patch);
        }
        list.shaders.push_back(shader);
    }
    for (std::uint64_t t = next(5); t > 0; --t) {
        list.translations.push_back({static_cast<std::uint8_t>(next(1)), next(~0ull), next(~0ull)});
    }
    for (std::uint64_t p = next(5); p > 0; --p) {
        PipelineKey key = MakeKey(next(~0ull), next(~0ull), static_cast<std::uint8_t>(next(255)));
        // A key comes back from the file in its stored form, without the contents of its shader
        // slots. Clearing these 16 bytes beforehand gives the random key that form, so it can
        // equal what is read.
        std::memset(reinterpret_cast<char*>(&key) + 32, 0, 16);
        list.pipelines.push_back(key);
    }
    return list;
}

// The sizes are asserted before the loops, since a shorter second list would otherwise be indexed
// past its end. Such a failure leaves this function but not the test that called it.
void ExpectEqualLists(const PipelineList& a, const PipelineList& b) {
    EXPECT_EQ(a.title_id, b.title_id);
    ASSERT_EQ(a.shaders.size(), b.shaders.size());
    for (std::size_t i = 0; i < a.shaders.size(); ++i) {
        EXPECT_EQ(a.shaders[i].type, b.shaders[i].type);
        EXPECT_EQ(a.shaders[i].word_count, b.shaders[i].word_count);
        EXPECT_EQ(a.shaders[i].hash, b.shaders[i].hash);
        EXPECT_EQ(a.shaders[i].game_copy_hash, b.shaders[i].game_copy_hash);
        EXPECT_EQ(a.shaders[i].patches, b.shaders[i].patches);
    }
    ASSERT_EQ(a.translations.size(), b.translations.size());
    for (std::size_t i = 0; i < a.translations.size(); ++i) {
        EXPECT_EQ(a.translations[i].type, b.translations[i].type);
        EXPECT_EQ(a.translations[i].shader_hash, b.translations[i].shader_hash);
        EXPECT_EQ(a.translations[i].modification, b.translations[i].modification);
    }
    ASSERT_EQ(a.pipelines.size(), b.pipelines.size());
    for (std::size_t i = 0; i < a.pipelines.size(); ++i) EXPECT_TRUE(SameKeys(a.pipelines[i], b.pipelines[i])) << i;
}

TEST(ListFile, RandomListsComeBackEqual) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(52);
    const fs::path folder = FreshFolder();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const PipelineList list = RandomList(random);
        // The path is the same in each round, so from the second round on the writer also has to
        // replace an existing list, and nothing of a longer earlier one may remain.
        const fs::path path = folder / "51A70C3E.pipelines.list";
        ASSERT_TRUE(WritePipelineList(list, path));
        EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
        const ReadResult read = Read(path);
        ASSERT_TRUE(read.result) << read.error;
        ExpectEqualLists(read.list, list);
    }
}

TEST(ListFile, WritesTheHeaderAndGroupsExactly) {
    PipelineList list;
    list.title_id = 0x51A70C3E;
    list.pipelines.push_back(MakeKey(1, 0, 2));
    list.translations.push_back({1, 0x42, 0x43});
    ShaderPatch patch{3, (1u << 11) | (1u << 12), {16, 0x7FFFFF}};
    list.shaders.push_back({0, 30, 0x99, 0x98, {patch}});
    const fs::path path = FreshFolder() / "51A70C3E.pipelines.list";
    ASSERT_TRUE(WritePipelineList(list, path));
    // Shaders, translations and pipelines follow the header in this order, each record with its
    // own tag. The mask 0x1800 is bits 11 and 12, and each value takes four bytes even though its
    // field is narrower. Comparing the whole file also rules out extra bytes at its end.
    const std::string expected = ListHeader().str() +
                                 Bytes().U8('S').U8(0).U32(30).U64(0x99).U64(0x98).U16(1).U16(3).U16(0x1800).U32(16)
                                     .U32(0x7FFFFF).str() +
                                 Bytes().U8('T').U8(1).U64(0x42).U64(0x43).str() +
                                 Bytes().U8('P').Append(StoredKeyBytes(MakeKey(1, 0, 2))).str();
    EXPECT_EQ(ReadBytes(path), expected);
}

TEST(ListFile, ReaderErrors) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    // Each case breaks one thing. The first is one byte short of the 32-byte header. In the last,
    // a complete translation comes before the unknown tag, so the damage is reported even after a
    // good record and is not taken for a cut tail.
    const Case kCases[] = {
        {"31 bytes", ListHeader().str().substr(0, 31), "not a pipeline list"},
        {"another magic", Bytes().Text("XNPS").Append(ListHeader().str().substr(4)).str(), "not a pipeline list"},
        {"list version 2", ListHeader(1, 2).str(), "made for another DevuvoZAvezirod version"},
        {"record version 3", ListHeader(1, 1, 3).str(), "made for another DevuvoZAvezirod version"},
        {"description size 95", ListHeader(1, 1, 2, 95).str(), "made for another DevuvoZAvezirod version"},
        {"unknown tag", ListHeader().str() + Bytes().U8('T').U8(0).U64(1).U64(2).str() + "X", "damaged"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ReadResult read = ReadBytesAsList(c.bytes);
        EXPECT_FALSE(read.result);
        EXPECT_EQ(read.error, c.error);
    }
    const ReadResult missing = Read(FreshFolder() / "none.pipelines.list");
    EXPECT_FALSE(missing.result);
    EXPECT_EQ(missing.error, "missing");
}

TEST(ListFile, ReaderAcceptsShortTailsAndAnyOrder) {
    {
        SCOPED_TRACE("header only");
        const ReadResult read = ReadBytesAsList(ListHeader(0x1234ABCD).str());
        EXPECT_TRUE(read.result);
        EXPECT_EQ(read.list.title_id, 0x1234ABCDu);
        EXPECT_TRUE(read.list.shaders.empty() && read.list.translations.empty() && read.list.pipelines.empty());
    }
    {
        SCOPED_TRACE("a second patch cut after its mask");
        const ShaderPatch first{1, 1u << 11, {16}};
        const ShaderPatch second{2, (1u << 11) | (1u << 12), {20, 5}};
        const std::string whole = ShaderRecord(0x10, {first});
        const std::string cut = ShaderRecord(0x20, {first, second});
        // Removing eight bytes takes both values of the last patch and leaves its index and mask.
        // The unfinished record is dropped as a whole, including its complete first patch, while
        // the record before it stays and the read succeeds.
        const ReadResult read = ReadBytesAsList(ListHeader().str() + whole + cut.substr(0, cut.size() - 8));
        EXPECT_TRUE(read.result) << read.error;
        ASSERT_EQ(read.list.shaders.size(), 1u);
        EXPECT_EQ(read.list.shaders[0].hash, 0x10u);
        EXPECT_EQ(read.list.shaders[0].patches, std::vector<ShaderPatch>{first});
    }
    {
        SCOPED_TRACE("mask bits 15, 12 and 0 carry exactly two values");
        // The mask 0x9001 has three bits set, but bit 15 belongs to no field and so has no value.
        // A reader counting it would take four bytes of the translation record as a third value
        // and lose its place.
        const std::string bytes = ListHeader().str() +
                                  Bytes().U8('S').U8(0).U32(30).U64(0x10).U64(0x11).U16(1).U16(5).U16(0x9001).U32(7)
                                      .U32(9).str() +
                                  Bytes().U8('T').U8(1).U64(0x10).U64(3).str();
        const ReadResult read = ReadBytesAsList(bytes);
        EXPECT_TRUE(read.result) << read.error;
        ASSERT_EQ(read.list.shaders.size(), 1u);
        ASSERT_EQ(read.list.shaders[0].patches.size(), 1u);
        EXPECT_EQ(read.list.shaders[0].patches[0].values, (std::vector<std::uint32_t>{7, 9}));
        ASSERT_EQ(read.list.translations.size(), 1u) << "the next record is read from the right place";
        EXPECT_EQ(read.list.translations[0].modification, 3u);
    }
    {
        SCOPED_TRACE("a translation before any shader, a pipeline with shader slots");
        // The key is written with KeyBytes, so its slots reach the file as they are, and the
        // reader has to bring it into the stored form itself. The translation refers to a shader
        // that comes later, which shows that the reader does not need shaders first.
        const PipelineKey key = MakeKey(4, 5, 6);
        const std::string bytes = ListHeader().str() + Bytes().U8('P').Append(KeyBytes(key)).str() +
                                  Bytes().U8('T').U8(0).U64(4).U64(0).str() + ShaderRecord(4, {});
        const ReadResult read = ReadBytesAsList(bytes);
        EXPECT_TRUE(read.result) << read.error;
        EXPECT_EQ(read.list.translations.size(), 1u);
        EXPECT_EQ(read.list.shaders.size(), 1u);
        ASSERT_EQ(read.list.pipelines.size(), 1u);
        EXPECT_EQ(KeyBytes(read.list.pipelines[0]), StoredKeyBytes(key));
    }
}

TEST(ListFile, WritingIntoAMissingFolderFailsAndRenamesNothing) {
    // FreshFolder supplies the parent, but this folder inside it is never created. The writer must
    // report the failure and must not create the folder itself.
    const fs::path folder = FreshFolder() / "missing";
    EXPECT_FALSE(WritePipelineList(PipelineList{}, folder / "51A70C3E.pipelines.list"));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(PatchFields, FieldsAndUnpatchedBitsCoverTheInstructionOnce) {
    // The bits no patch may change: opcode, source register and its relative bit, bits 18 and 19 and
    // the source swizzle of word 0; word 1 bits 22, 23 and predicated; word 2 predicate condition.
    std::array<std::uint32_t, 3> never = {0x00000FFFu | (3u << 18) | (3u << 30), (3u << 22) | (1u << 31), 1u << 31};
    // Counts how many fields claim each bit of the three words. Together with the bits listed as
    // never patched, each must come to exactly 1: 0 means a forgotten bit, and 2 an overlap
    // between fields or with a protected bit.
    int covered[3][32] = {};
    for (const ShaderPatchField& field : ShaderPatchFields) {
        // These checks come before the counting loop because a field outside the three words or
        // past bit 31 would write outside the array.
        ASSERT_LT(field.word, 3);
        ASSERT_LE(field.shift + field.width, 32);
        for (int bit = field.shift; bit < field.shift + field.width; ++bit) ++covered[field.word][bit];
    }
    for (int word = 0; word < 3; ++word) {
        for (int bit = 0; bit < 32; ++bit) {
            SCOPED_TRACE(testing::Message() << "word " << word << " bit " << bit);
            EXPECT_EQ(covered[word][bit] + static_cast<int>(never[word] >> bit & 1), 1);
        }
    }
    // The mask the code provides must match the one written out by hand above, since the loops
    // have checked the field table against that one only.
    EXPECT_EQ(UnpatchedFetchBits(), never);
}

std::vector<std::uint32_t> Guest(std::initializer_list<std::uint32_t> values) { return GuestWords(values); }

TEST(PatchFields, ApplyingReplacesOnlyTheFieldBits) {
    {
        SCOPED_TRACE("Offset to all ones beside a set predicate condition and stride 16");
        // Instruction 1 covers words 3 to 5, and the offset fills bits 8 to 30 of its last word.
        // All ones there add 0x7FFFFF00 to 0x80000010, which gives 0xFFFFFF10 with the condition
        // bit and the stride unchanged.
        std::vector<std::uint32_t> words = Guest({0, 0, 0, 0xAAAAAAAA, 0x55555555, 0x80000010u});
        ApplyShaderPatches(words.data(), 6, {{1, 1u << 12, {0x7FFFFF}}});
        EXPECT_EQ(words, Guest({0, 0, 0, 0xAAAAAAAA, 0x55555555, 0xFFFFFF10u}));
    }
    {
        SCOPED_TRACE("values are used one per set field in ascending order and cut to the field's width");
        // Starting from all ones shows that a field is cleared before its value goes in. Clearing
        // bits 12-17 and 20-24 leaves 0xFE0C0FFF, and the 3 at bit 20 makes it 0xFE3C0FFF. The
        // value 0xFABC loses its top digit in a 12-bit field.
        std::vector<std::uint32_t> words = Guest({0xFFFFFFFF, 0, 0});
        ApplyShaderPatches(words.data(), 3, {{0, (1u << 0) | (1u << 3) | (1u << 13), {0x3, 0xFABC, 0}}});
        // Field 0 (bits 20-24) = 3, field 3 (word 1, bits 0-11) = 0xABC, field 13 (bits 12-17) = 0.
        EXPECT_EQ(words, Guest({0xFE3C0FFFu, 0xABC, 0}));
    }
    {
        SCOPED_TRACE("a patch past the words, a field past them and a missing value are skipped");
        // With five words, instruction 2 would start at word 6 and is skipped. Instruction 1 still
        // gets 0x123 in word 4, but its stride would be in word 5, outside the buffer. Instruction
        // 0 has a mask bit without a value, so its word 2 remains 3.
        std::vector<std::uint32_t> words = Guest({1, 2, 3, 4, 5});
        ApplyShaderPatches(words.data(), 5,
                           {{2, 1u << 11, {0x77}}, {1, (1u << 3) | (1u << 11), {0x123, 0x44}}, {0, 1u << 11, {}}});
        EXPECT_EQ(words, Guest({1, 2, 3, 4, 0x123}));
    }
}

}  // namespace
