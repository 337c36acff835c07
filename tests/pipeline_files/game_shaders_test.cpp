// The game's shader files: plain and chunked files, the chunk chain's checks, the container scan and
// the lookups by length and hash.
#include <gtest/gtest.h>

#include "game_shaders.h"
#include "pipeline_files_fixtures.h"
#include "state_programs.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace pipeline_files_test;

// Checks how GameShaders turns shader files into a list of containers and finds microcode in that
// list. LoadFiles writes byte strings to a fresh folder and runs Load on them; the tests then
// compare the result, the containers and the log lines. Damaged and overlapping chunks go through
// that whole path, while the container scan is also run directly on words in memory. Counting
// fills containers with consecutive numbers, so a word taken from the wrong place shows up in a
// comparison.
std::vector<std::uint32_t> Counting(std::uint32_t count, std::uint32_t first) {
    std::vector<std::uint32_t> words(count);
    for (std::uint32_t i = 0; i < count; ++i) words[i] = first + i;
    return words;
}

// Keeps the folder and the names beside the result, so that a test can rebuild the full paths the
// log lines quote.
struct Loaded {
    fs::path folder;
    std::vector<std::string> names;
    bool result = false;
};

// Writes the files into a fresh folder and loads them by name, in order; a null file is left missing.
Loaded LoadFiles(GameShaders& shaders, const std::vector<std::optional<std::string>>& files) {
    Loaded loaded;
    loaded.folder = FreshFolder();
    fs::create_directories(loaded.folder / "shaders");
    std::vector<const char*> names;
    // All names are made before the first c_str() is taken in the next loop. A vector that grows
    // moves its strings, which can leave pointers taken earlier dangling.
    for (std::size_t i = 0; i < files.size(); ++i) loaded.names.push_back("shaders/file" + std::to_string(i) + ".fxc");
    for (std::size_t i = 0; i < files.size(); ++i) {
        // A null entry still gets a name and is still passed to Load, which is how a test asks for
        // a missing file; an empty string makes a real file of no bytes.
        if (files[i]) WriteBytes(loaded.folder / loaded.names[i], *files[i]);
        names.push_back(loaded.names[i].c_str());
    }
    loaded.result = shaders.Load(loaded.folder, names.data(), static_cast<std::uint32_t>(names.size()));
    return loaded;
}

// The pointer carries no length, so the count must not exceed the container's words; the tests
// check the number of containers before they come here.
std::vector<std::uint32_t> WordsAt(const std::uint32_t* words, std::uint32_t count) {
    return std::vector<std::uint32_t>(words, words + count);
}

TEST(GameShaderFiles, PlainEmptyAndMissingFiles) {
    const std::vector<std::uint32_t> vertex = GuestWords(Counting(6, 0x100));
    const std::vector<std::uint32_t> pixel = GuestWords(Counting(3, 0x200));
    // A container is 12 header bytes and then its words. The 4 bytes of "head" put the vertex
    // container at 4 and the pixel container at 4 + 12 + 24 = 40, both multiples of 4, as the scan
    // requires.
    const std::string plain = "head" + ContainerBytes(kVertexMarker, vertex) + ContainerBytes(kPixelMarker, pixel);
    CoreLog log;
    GameShaders shaders;
    const Loaded loaded = LoadFiles(shaders, {plain, std::nullopt, std::string()});
    // One missing file among three does not fail the load. The two loads at the end of this test
    // show the edge: a single empty file is enough for success, and only missing files are not.
    EXPECT_TRUE(loaded.result);
    ASSERT_EQ(shaders.containers().size(), 2u);
    EXPECT_EQ(shaders.containers()[0].type, 0);
    EXPECT_EQ(WordsAt(shaders.containers()[0].words, 6), vertex);
    EXPECT_EQ(shaders.containers()[1].type, 1);
    EXPECT_EQ(WordsAt(shaders.containers()[1].words, 3), pixel);
    const auto path = [&](int i) { return (loaded.folder / loaded.names[i]).string(); };
    EXPECT_TRUE(log.Has(fmt::format("[devuvo_z_avezirod] pipeline list: 2 shader containers in {}", path(0))));
    EXPECT_TRUE(log.Has(fmt::format("[devuvo_z_avezirod] pipeline list: the game's shader file {} is missing", path(1))));
    EXPECT_TRUE(log.Has(fmt::format("[devuvo_z_avezirod] pipeline list: 0 shader containers in {}", path(2))));

    GameShaders only_empty;
    EXPECT_TRUE(LoadFiles(only_empty, {std::string()}).result) << "an empty file counts as read";
    GameShaders none;
    EXPECT_FALSE(LoadFiles(none, {std::nullopt, std::nullopt}).result);
}

TEST(GameShaderFiles, DamagedChunkChainsFailTheirFile) {
    // 12 header bytes and 8 words make 44 bytes. The cases below count from that: the stream
    // claimed one byte too long says 45, the one claimed too short says 43, and the chunk laid at
    // 64 MiB - 44 + 4 ends 4 bytes past the limit.
    const std::string raw = ContainerBytes(kPixelMarker, GuestWords(Counting(8, 1)));
    const std::string stream = Deflated(raw);
    const std::uint32_t size = static_cast<std::uint32_t>(raw.size());
    struct Case {
        const char* name;
        std::string file;
    };
    // The values are the stream, its raw size, its output offset, a zero and, where given, the
    // header size and the compressed size. The replace calls overwrite the big-endian header size
    // at byte 4 with 127 or 4096; their explicit length of 4 is needed because the literals
    // contain zero bytes. In the wrapping case 0 + 128 + 0xFFFFFF80 is 0 in 32 bits, which would
    // pass a bounds check done in that width.
    const Case kCases[] = {
        {"100 bytes", ChunkBytes({stream, size, 0, 0}).substr(0, 100)},
        {"raw size above 64 MiB", ChunkBytes({stream, 0x4000001, 0, 0})},
        {"output offset above 256 MiB", ChunkBytes({stream, size, 0x10000001, 0})},
        {"stream one byte short of its raw size", ChunkBytes({stream, size + 1, 0, 0})},
        {"stream longer than its raw size", ChunkBytes({stream, size - 1, 0, 0})},
        {"header size below 128", ChunkBytes({stream, size, 0, 0, 128}).replace(4, 4, "\0\0\0\x7F", 4)},
        {"header size past the end", ChunkBytes({stream, size, 0, 0, 128}).replace(4, 4, "\0\0\x10\0", 4)},
        {"compressed size past the end", ChunkBytes({stream, size, 0, 0, 128, std::uint32_t(stream.size() + 1)})},
        // Position + header + compressed size wraps in 32 bits.
        {"compressed size 0xFFFFFF80", ChunkBytes({stream, size, 0, 0, 128, 0xFFFFFF80u})},
        {"malformed stream", ChunkBytes({std::string(stream.size(), '\xFF'), size, 0, 0})},
        {"a good chunk then a bad one", ChunkChain({{stream, size, 0, 0}, {stream, 0x4000001, 0, 0}})},
        // Bounds that hold before any memory is taken: the content's fixed limit and deflate's ratio.
        {"a chunk laid past 64 MiB of content", ChunkBytes({stream, size, 0x4000000 - size + 4, 0})},
        {"a good chunk then one laid at 256 MiB", ChunkChain({{stream, size, 0, 0}, {stream, size, 0x10000000, 0}})},
        {"64 MiB claimed from a short stream", ChunkBytes({stream, 0x4000000, 0, 0})},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CoreLog log;
        GameShaders shaders;
        const Loaded loaded = LoadFiles(shaders, {c.file});
        EXPECT_FALSE(loaded.result);
        // This holds for the chains that begin with a good chunk too: a file that fails later on
        // contributes no containers at all.
        EXPECT_TRUE(shaders.containers().empty());
        EXPECT_TRUE(log.Has(fmt::format("[devuvo_z_avezirod] pipeline list: {} could not be decompressed",
                                        (loaded.folder / loaded.names[0]).string())))
            << testing::PrintToString(log.Lines());
    }
}

TEST(GameShaderFiles, ContentUpToTheFixedLimitIsRead) {
    // 64 MiB of content, the last container at its very end: as much as a file may hold.
    const std::string tail = ContainerBytes(kPixelMarker, GuestWords(Counting(5, 0x300)));
    // The tail is 12 + 5 * 4 = 32 bytes, so it starts at 0x3FFFFE0 and its last byte is the last
    // one the limit allows.
    const std::uint32_t offset = 0x4000000 - static_cast<std::uint32_t>(tail.size());
    const std::string zeros(0x100000, '\0');
    std::vector<Chunk> chunks;
    // The loop lays 63 chunks of 1 MiB; a 64th would run over the tail. No chunk covers the
    // stretch from 63 MiB up to the tail, which therefore stays zero.
    for (std::uint32_t at = 0; at + zeros.size() <= offset; at += static_cast<std::uint32_t>(zeros.size())) {
        chunks.push_back({Deflated(zeros), static_cast<std::uint32_t>(zeros.size()), at, 0});
    }
    chunks.push_back({Deflated(tail), static_cast<std::uint32_t>(tail.size()), offset, 0});
    GameShaders shaders;
    ASSERT_TRUE(LoadFiles(shaders, {ChunkChain(chunks)}).result);
    // Zeros hold no marker, so the single container can only be the one in the last 32 bytes: the
    // scan went right to the end.
    ASSERT_EQ(shaders.containers().size(), 1u);
    EXPECT_EQ(WordsAt(shaders.containers()[0].words, 5), GuestWords(Counting(5, 0x300)));
}

TEST(GameShaderFiles, ChunksAreLaidAtTheirOffsets) {
    const std::vector<std::uint32_t> first_words = GuestWords(Counting(8, 0x1000));
    const std::string first = ContainerBytes(kPixelMarker, first_words);      // 44 bytes
    const std::string overlay = std::string(8, '\x5A');
    const std::string gap_then_vertex = ContainerBytes(kVertexMarker, GuestWords(Counting(2, 0x2000)));
    const auto chunk = [](const std::string& raw, std::uint32_t offset) {
        return Chunk{Deflated(raw), static_cast<std::uint32_t>(raw.size()), offset, 0};
    };
    {
        SCOPED_TRACE("the later chunk wins where they overlap, a gap stays zero");
        // The first chunk fills bytes 0 to 43, the overlay rewrites 36 to 43, and the vertex
        // container starts at 64, which leaves 44 to 63 to no chunk.
        std::string file = ChunkChain({chunk(first, 0), chunk(overlay, 36), chunk(gap_then_vertex, 64)});
        GameShaders shaders;
        ASSERT_TRUE(LoadFiles(shaders, {file}).result);
        ASSERT_EQ(shaders.containers().size(), 2u);
        std::vector<std::uint32_t> expected = first_words;
        // Data begins at byte 12, so word 6 lies at 12 + 6 * 4 = 36, just where the overlay
        // starts, and its 8 bytes cover words 6 and 7. Four equal bytes read the same in either
        // byte order, so no conversion is needed.
        expected[6] = expected[7] = 0x5A5A5A5A;
        EXPECT_EQ(WordsAt(shaders.containers()[0].words, 8), expected);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(shaders.containers()[0].words);
        // The words start at content byte 12, so 32 and 52 here are content bytes 44 and 64: the
        // 20 bytes of the gap.
        EXPECT_EQ(std::vector<std::uint8_t>(bytes + 32, bytes + 52), std::vector<std::uint8_t>(20, 0)) << "gap";
        EXPECT_EQ(shaders.containers()[1].type, 0);
    }
    {
        SCOPED_TRACE("a next chunk past the end ends the chain after this chunk");
        Chunk only = chunk(first, 0);
        // A next position of 1 MiB is far beyond this small file. That counts as the end of the
        // chain, not as damage, unlike a second chunk that is present but has bad sizes.
        only.next = 0x100000;
        GameShaders shaders;
        ASSERT_TRUE(LoadFiles(shaders, {ChunkBytes(only)}).result);
        EXPECT_EQ(shaders.containers().size(), 1u);
    }
    {
        SCOPED_TRACE("a stream whose last code ends in the file's final bytes, with fixed codes");
        // Fixed codes can end a stream with a very short code. A decoder that looks several bits
        // ahead would then want bytes beyond the end of the file, and must still accept the
        // stream.
        const std::vector<std::uint8_t> compressed = stagefire::test::RawDeflate(
            std::vector<std::uint8_t>(first.begin(), first.end()), 9, Z_FIXED);
        const std::string file =
            ChunkBytes({std::string(compressed.begin(), compressed.end()), static_cast<std::uint32_t>(first.size()), 0, 0});
        GameShaders shaders;
        ASSERT_TRUE(LoadFiles(shaders, {file}).result);
        ASSERT_EQ(shaders.containers().size(), 1u);
        EXPECT_EQ(WordsAt(shaders.containers()[0].words, 8), first_words);
    }
}

TEST(ContainerScan, MarkersOffsetsAndSizes) {
    const std::vector<std::uint32_t> words = GuestWords(Counting(4, 0x300));
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::pair<std::uint8_t, std::uint32_t>> found;  // (type, word count)
    };
    // The header is three big-endian words: marker, data offset, data size. The replace calls at 4
    // and 8 therefore change the offset and the size. Cutting at 12 + 12 leaves 12 of the 16 data
    // bytes. With size 0xFFFFFFFC the sum 0 + 12 + size wraps to 8, which looks as if it were
    // inside the content. In the last case the outer data is 7 words, exactly the inner
    // container's 12 + 16 = 28 bytes, and both are reported.
    const Case kCases[] = {
        {"third byte 0x7F, last byte 0x01: vertex", ContainerBytes(0x102A7F01, words), {{0, 4}}},
        {"last byte 0x00: pixel", ContainerBytes(0x102A0000, words), {{1, 4}}},
        {"last byte 0x02: none", ContainerBytes(0x102A7F02, words), {}},
        {"another first half: none", ContainerBytes(0x102B0000, words), {}},
        {"data offset 8", ContainerBytes(0x102A0001, words).replace(4, 4, "\0\0\0\x08", 4), {}},
        {"data offset 65,536", ContainerBytes(0x102A0001, words, 65536), {{0, 4}}},
        {"data offset 65,540", ContainerBytes(0x102A0001, words, 65540), {}},
        {"data offset not a multiple of 4", ContainerBytes(0x102A0001, words, 14), {}},
        {"data size 6", ContainerBytes(0x102A0001, words).replace(8, 4, "\0\0\0\x06", 4), {}},
        {"data size 0", ContainerBytes(0x102A0001, words).replace(8, 4, "\0\0\0\0", 4), {}},
        {"data past the end", ContainerBytes(0x102A0001, words).substr(0, 12 + 12), {}},
        // o + data offset + data size wraps in 32 bits.
        {"data size 0xFFFFFFFC", ContainerBytes(0x102A0001, words).replace(8, 4, "\xFF\xFF\xFF\xFC", 4), {}},
        {"a marker not on a multiple of 4", "ab" + ContainerBytes(0x102A0001, words) + "cd", {}},
        {"a container inside another's data",
         Bytes().BigU32(0x102A0000).BigU32(12).BigU32(4 * 7).Append(ContainerBytes(0x102A0001, words)).str(),
         {{1, 7}, {0, 4}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The scan takes a word pointer, so the bytes are copied into words for their alignment.
        // The count rounds up, 30 bytes taking 8 words, but the scan is given the true byte size,
        // so the padding is not content.
        std::vector<std::uint32_t> storage((c.content.size() + 3) / 4);
        std::memcpy(storage.data(), c.content.data(), c.content.size());
        std::vector<GameShaders::Container> containers;
        ScanShaderContainers(storage.data(), c.content.size(), containers);
        // Fatal, because the loop below uses the containers' index on the expected list as well.
        ASSERT_EQ(containers.size(), c.found.size());
        for (std::size_t i = 0; i < containers.size(); ++i) {
            EXPECT_EQ(containers[i].type, c.found[i].first);
            EXPECT_EQ(containers[i].word_count, c.found[i].second);
        }
    }
}

TEST(GameShaderLookup, CandidatesAreTailsAndTheFirstHashWins) {
    const std::vector<std::uint32_t> tail = GuestWords(Counting(20, 0x400));
    std::vector<std::uint32_t> longer = GuestWords(Counting(5, 0x900));
    // This container is 25 words long and ends in the same 20 words as the next one, so a search
    // for those 20 has two right answers in a known order.
    longer.insert(longer.end(), tail.begin(), tail.end());
    const std::vector<std::uint32_t> ten = GuestWords(Counting(10, 0x500));
    const std::string file = ContainerBytes(kVertexMarker, longer) + ContainerBytes(kVertexMarker, tail) +
                             ContainerBytes(kVertexMarker, ten) + ContainerBytes(kPixelMarker, tail);
    GameShaders shaders;
    ASSERT_TRUE(LoadFiles(shaders, {file}).result);
    ASSERT_EQ(shaders.containers().size(), 4u);

    // A candidate is the last count words of a container of that type with at least that many. The
    // 25-word container therefore answers from word 25 - 20 = 5 and the 20-word one from its
    // start. Asking for 10 words lets the 10-word container in as a third.
    const std::vector<const std::uint32_t*> twenty = shaders.Candidates(0, 20);
    ASSERT_EQ(twenty.size(), 2u) << "the 10-word container is no candidate for 20 words";
    EXPECT_EQ(twenty[0], shaders.containers()[0].words + 5);
    EXPECT_EQ(twenty[1], shaders.containers()[1].words);
    EXPECT_EQ(shaders.Candidates(0, 12).size(), 2u);
    EXPECT_EQ(shaders.Candidates(0, 10).size(), 3u);
    EXPECT_EQ(shaders.Candidates(1, 20).size(), 1u);

    const std::uint64_t hash = MicrocodeHash(tail.data(), 20);
    EXPECT_EQ(shaders.FindByHash(0, 20, hash), shaders.containers()[0].words + 5) << "the first of two equal tails";
    EXPECT_EQ(shaders.FindByHash(0, 20, hash), shaders.containers()[0].words + 5) << "the index answers the same";
    // The same words and hash with type 1 give the pixel container: the type is part of the
    // question, not just the hash.
    EXPECT_EQ(shaders.FindByHash(1, 20, hash), shaders.containers()[3].words);
    // The hash is right for the 10-word container, but the question is for 12 words. That
    // container is too short to be asked, and the last 12 words of the others hash differently, so
    // the answer is null.
    EXPECT_EQ(shaders.FindByHash(0, 12, MicrocodeHash(ten.data(), 10)), nullptr);
    EXPECT_EQ(shaders.FindByHash(0, 10, MicrocodeHash(ten.data(), 10)), shaders.containers()[2].words);
    EXPECT_EQ(shaders.FindByHash(0, 20, hash ^ 1), nullptr);
}

}  // namespace
