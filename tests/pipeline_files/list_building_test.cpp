// Building a pipeline list from storages through the game's shader files, and rebuilding the listed
// shaders from the game's files again.
#include <gtest/gtest.h>

#include "game_shaders.h"
#include "pipeline_files_fixtures.h"
#include "pipeline_list.h"
#include "state_programs.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace pipeline_files_test;
using namespace xenos_test;

// A 48-bit exec-family control-flow instruction, given field by field.
UcodeCfInstruction CfBits(std::uint32_t opcode, std::uint32_t address, std::uint32_t count, std::uint32_t sequence) {
    // The fields are shifted into place without masks, so an argument wider than its field would
    // spill into the next one. CfBits(1, 2, 1, 0b01) gives 0x100000011002: opcode 1 from bit 44,
    // sequence 1 from bit 16, count 1 from bit 12 and address 2 in the low bits.
    return std::uint64_t{opcode} << 44 | std::uint64_t{sequence} << 16 | std::uint64_t{count} << 12 | address;
}

// Host-order words from control-flow pairs and instruction slots, in order.
std::vector<std::uint32_t> Slots(std::initializer_list<UcodeSlot> slots) {
    // Each slot adds three words, so the slot at position i starts at word 3 * i. The addresses in
    // the control-flow words count slots in this same numbering, with the first control-flow pair
    // as slot 0.
    std::vector<std::uint32_t> words;
    for (const UcodeSlot& slot : slots) words.insert(words.end(), slot.begin(), slot.end());
    return words;
}

// Every case is one program with the instruction indices that must be reported as vertex fetches.
// The cases separate what the control flow runs as a fetch from what merely looks like one.
TEST(VertexFetchInstructions, FollowsTheExecutedControlFlow) {
    const UcodeSlot fetch = Fetch(95, 4, 0).Encode();
    const UcodeSlot alu = Alu().Encode();
    TextureFetch texture;
    struct Case {
        std::string name;
        std::vector<std::uint32_t> host_words;
        std::uint32_t word_count;  // 0: all
        std::vector<std::uint32_t> expected;
    };
    std::vector<Case> cases;
    // The sequence holds two bits per instruction, and the lower one marks a fetch. With 0b0001
    // instruction 1 is a fetch and instruction 2 an ALU, so each of these opcodes must yield
    // exactly {1}.
    for (std::uint32_t opcode : {1u, 2u, 3u, 4u, 5u, 6u, 13u, 14u}) {
        cases.push_back({"exec opcode " + std::to_string(opcode),
                         Slots({PackCfPair(CfBits(opcode, 1, 2, 0b0001), 0), fetch, alu}), 0, {1}});
    }
    // These are the other eight values of the four-bit opcode. The sequence 0b0101 would mark both
    // instructions as fetches, so a walk that took one of these opcodes for an exec would report 1
    // and 2.
    for (std::uint32_t opcode : {0u, 7u, 8u, 9u, 10u, 11u, 12u, 15u}) {
        cases.push_back({"not an exec: opcode " + std::to_string(opcode),
                         Slots({PackCfPair(CfBits(opcode, 1, 2, 0b0101), 0), fetch, fetch}), 0, {}});
    }
    {
        // Both clauses share one control-flow pair in slot 0, so the instructions are numbered 1
        // to 6. Number 3 is a fetch but of a texture, and number 4 has the words of a vertex fetch
        // but runs as an ALU; neither may be listed, which leaves 2, 5 and 6.
        UcodeAssembler a;
        a.Exec({InClause(Alu()), InClause(Fetch(3, 8, 0)), InClause(texture), RawAlu(fetch), InClause(Fetch(4, 8, 0))});
        a.ExecEnd({InClause(Fetch(5, 8, 0))});
        cases.push_back({"sequence bits: ALU, vertex, texture, a vertex fetch's words run as ALU, vertex; then "
                         "the second exec",
                         a.Words(), 0, {2, 5, 6}});
    }
    // The first half of the pair has opcode 0 and names nothing. The fetch is reachable through
    // the second half alone, so reading just one instruction per pair would miss it.
    cases.push_back({"the second instruction of a pair",
                     Slots({PackCfPair(CfBits(0, 0, 0, 0), CfBits(2, 1, 1, 0b01)), fetch}), 0, {1}});
    // The empty exec carries address 1. If that address ended the walk, the pair in slot 1 would
    // never be read and the fetch in slot 3 would be lost.
    cases.push_back({"count 0 names nothing and keeps the walk going",
                     Slots({PackCfPair(CfBits(1, 1, 0, 0b01), CfBits(12, 0, 0, 0)),
                            PackCfPair(CfBits(2, 3, 1, 0b01), 0), alu, fetch}),
                     0, {3}});
    // The first exec has its instruction in slot 1, so the walk must stop before that slot. The
    // words there would also read as a valid exec naming slot 2, and following them would wrongly
    // report that fetch.
    cases.push_back({"the walk ends where the first exec's instructions begin",
                     Slots({PackCfPair(CfBits(1, 1, 1, 0), 0), PackCfPair(CfBits(2, 2, 1, 0b01), 0), fetch}), 0, {}});
    // Almost the same program as in the case before, but the first exec now points at slot 2. Slot
    // 1 is therefore still control flow, and its exec names the fetch.
    cases.push_back({"a later first address keeps the next pair in the walk",
                     Slots({PackCfPair(CfBits(1, 2, 1, 0), 0), PackCfPair(CfBits(2, 2, 1, 0b01), 0), fetch}), 0, {2}});
    // The first exec names instruction 2 and the second names 1 and 2, so the walk meets them in
    // the order 2, 1, 2. The result must still be {1, 2}.
    cases.push_back({"instructions named twice are listed once, sorted",
                     Slots({PackCfPair(CfBits(1, 2, 1, 0b01), CfBits(2, 1, 2, 0b0101)), fetch, fetch}), 0, {1, 2}});
    // Eight words hold slots 0 and 1 whole but just two words of slot 2. The exec names both
    // fetches, and the one whose word 8 is outside the count must be dropped.
    cases.push_back({"a fetch whose last word lies past the words is left out",
                     Slots({PackCfPair(CfBits(2, 1, 2, 0b0101), 0), fetch, fetch}), 8, {1}});
    cases.push_back({"a pair whose last word lies past the words is not read",
                     Slots({PackCfPair(CfBits(2, 0, 1, 0b01), 0)}), 2, {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint32_t> words = GuestWords(c.host_words);
        // A shortened count is passed while the vector keeps its full length. A read past the
        // count then shows up as a wrong result instead of an access outside the buffer.
        const std::uint32_t n = c.word_count ? c.word_count : static_cast<std::uint32_t>(words.size());
        EXPECT_EQ(VertexFetchInstructions(words.data(), n), c.expected);
    }
}

constexpr std::uint32_t kTitle = 0x51A70C3E;
// The lowest bit is set for a vertex shader here, while the storages and lists number the types
// the other way round, with 0 for vertex and 1 for pixel.
constexpr std::uint32_t kVertexMarker = 0x102A0001;
constexpr std::uint32_t kPixelMarker = 0x102A0000;

// The register is the one thing that varies, so two calls with different registers give shaders
// that differ only in their ALU sources. No vertex fetch is involved that a patch could bridge.
std::vector<std::uint32_t> PixelShader(std::uint32_t reg) {
    UcodeAssembler a;
    a.ExecEnd({InClause(Alu().Vector("max").Export(0).VectorMask(0xF).Source(1, Reg(reg)).Source(2, Reg(reg)))});
    return GuestWords(a);
}

// The words must be in guest order, as GuestWords returns them, because the hash is taken over the
// buffer as it stands. The length is passed in words, not bytes.
std::uint64_t HashOf(const std::vector<std::uint32_t>& words) {
    return MicrocodeHash(words.data(), static_cast<std::uint32_t>(words.size()));
}

// Builds the bytes of a game file holding one or more shader containers. Add returns the object
// itself, so calls can be chained, and the containers follow one another in call order.
struct GameFile {
    std::string bytes;
    GameFile& Add(std::uint32_t marker, const std::vector<std::uint32_t>& words,
                  const std::vector<std::uint32_t>& prefix = {}) {
        Bytes container;
        // The stored size covers the prefix and the shader together, so with a prefix the shader
        // is merely the tail of the container. Six words behind a six-word prefix are written as
        // one block of 48 bytes, with nothing to mark where the second half begins.
        const std::uint32_t count = static_cast<std::uint32_t>(prefix.size() + words.size());
        container.BigU32(marker).BigU32(12).BigU32(count * 4);
        container.Raw(prefix.data(), prefix.size() * 4).Raw(words.data(), words.size() * 4);
        // The four bytes in front keep the first marker away from the start of the file. Because a
        // container's length is a multiple of four, later markers stay on four-byte offsets as
        // well.
        bytes += "pad." + container.str();
        return *this;
    }
};

void LoadGame(GameShaders& game, const fs::path& folder, const GameFile& file) {
    WriteBytes(folder / "shaders.fxc", file.bytes);
    const char* names[] = {"shaders.fxc"};
    // The ASSERT macros return from the enclosing function, which is why this helper returns void.
    // A failure here ends the helper alone, and the calling test goes on with a game that did not
    // load.
    ASSERT_TRUE(game.Load(folder, names, 1));
}

// A storage written by the storage itself, as the renderer leaves it.
fs::path WriteStorage(const fs::path& path, const std::vector<std::pair<std::uint8_t, std::vector<std::uint32_t>>>& shaders,
                      const std::vector<StoredTranslation>& translations, const std::vector<PipelineKey>& pipelines) {
    PipelineStorage storage;
    Records ignored;
    // EXPECT is used because a function that returns a value cannot hold an ASSERT. The path
    // should name a new file: whatever Open reads from an existing one lands in the ignored
    // records.
    EXPECT_TRUE(storage.Open(path, ignored.shaders, ignored.translations, ignored.pipelines));
    for (const auto& [type, words] : shaders) {
        // The hash is computed from the words, so a stored shader matches its hash. Translations
        // and pipelines are taken as given, which lets a test refer to a shader the storage does
        // not hold.
        storage.AddShader(type, HashOf(words), words.data(), static_cast<std::uint32_t>(words.size()));
    }
    for (const StoredTranslation& t : translations) storage.AddTranslation(t.type, t.shader_hash, t.modification);
    for (const PipelineKey& key : pipelines) storage.AddPipeline(key);
    storage.Flush();
    return path;
}

struct Made {
    bool result = false;
    PipelineList list;
    PipelineListStats stats;
};

Made Make(GameShaders& game, const std::vector<fs::path>& storages) {
    Made made;
    made.result = MakePipelineList(game, kTitle, storages, made.list, made.stats);
    return made;
}

// The pointer leads into the given list, so it is valid only while that list lives and its shaders
// are not changed. The type is not compared, and null means that no shader has the hash.
const ListShader* Listed(const PipelineList& list, std::uint64_t hash) {
    for (const ListShader& shader : list.shaders) {
        if (shader.hash == hash) return &shader;
    }
    return nullptr;
}

TEST(MakePipelineList, ShadersAreFoundByHashOrByPatchableFetches) {
    const std::vector<std::uint32_t> game_vertex = VertexShader(Fetch(95, 4, 0), Fetch(94, 2, 16));
    // Against the game's copy only the strides and offsets differ: 4 and 0 become 12 and -3, and 2
    // and 16 become 7 and 1000. That makes the shader reachable by patching, though its hash is
    // unknown to the game.
    const std::vector<std::uint32_t> stored_vertex = VertexShader(Fetch(95, 12, -3), Fetch(94, 7, 1000));
    const std::vector<std::uint32_t> pixel = PixelShader(3);
    GameShaders game;
    const fs::path folder = FreshFolder();
    LoadGame(game, folder, GameFile().Add(kVertexMarker, game_vertex).Add(kPixelMarker, pixel, PixelShader(5)));

    const PipelineKey with_pixel = MakeKey(HashOf(stored_vertex), HashOf(pixel), 1);
    const PipelineKey without_pixel = MakeKey(HashOf(game_vertex), 0, 2);
    const fs::path first = WriteStorage(folder / "a.pipelines", {{0, stored_vertex}, {1, pixel}},
                                        {{0, HashOf(stored_vertex), 7}}, {with_pixel});
    // The same shaders again, the game's own copy of the vertex shader, a repeated translation.
    const fs::path second = WriteStorage(folder / "b.pipelines", {{1, pixel}, {0, stored_vertex}, {0, game_vertex}},
                                         {{0, HashOf(stored_vertex), 7}, {1, HashOf(pixel), 8}}, {without_pixel});

    CoreLog log;
    const Made made = Make(game, {first, second});
    ASSERT_TRUE(made.result);
    EXPECT_EQ(made.list.title_id, kTitle);
    EXPECT_EQ(made.stats.storages_read, 2u);
    // The storages hold five shader records, two in the first and three in the second, but only
    // three different shaders.
    EXPECT_EQ(made.stats.shaders, 3u) << "a shader in two storages is counted once";
    EXPECT_EQ(made.stats.pixel_shaders_found, 1u);
    EXPECT_EQ(made.stats.vertex_shaders_found, 2u);
    EXPECT_EQ(made.stats.shaders_left_out, 0u);
    ASSERT_EQ(made.list.shaders.size(), 3u);

    const ListShader* patched = Listed(made.list, HashOf(stored_vertex));
    ASSERT_NE(patched, nullptr);
    // The listed hash is that of the patched result, while this one names the copy in the game's
    // files that the patches start from. For a shader found by its own hash the two are equal and
    // there are no patches.
    EXPECT_EQ(patched->game_copy_hash, HashOf(game_vertex));
    EXPECT_EQ(patched->word_count, stored_vertex.size());
    // Bit 11 of the mask stands for the stride and bit 12 for the offset, and the values follow in
    // that order. The offset is kept as a 23-bit two's complement number, so -3 becomes 0x7FFFFD.
    const std::uint16_t stride_and_offset = (1u << 11) | (1u << 12);
    // The clause follows the one control-flow pair: the fetches are instructions 1 and 2.
    const std::vector<ShaderPatch> expected = {{1, stride_and_offset, {12, (-3) & 0x7FFFFFu}},
                                               {2, stride_and_offset, {7, 1000}}};
    EXPECT_EQ(patched->patches, expected);

    const ListShader* tail = Listed(made.list, HashOf(pixel));
    ASSERT_NE(tail, nullptr) << "found as the tail of a longer container";
    EXPECT_EQ(tail->type, 1);
    EXPECT_EQ(tail->game_copy_hash, HashOf(pixel));
    EXPECT_TRUE(tail->patches.empty());
    const ListShader* same = Listed(made.list, HashOf(game_vertex));
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->game_copy_hash, HashOf(game_vertex));
    EXPECT_TRUE(same->patches.empty());

    // Three translation records were stored, but the one with modification 7 for the vertex shader
    // appears in both storages and counts once.
    EXPECT_EQ(made.stats.translations, 2u);
    EXPECT_EQ(made.list.translations.size(), 2u);
    EXPECT_EQ(made.stats.pipelines, 2u) << "a pipeline without a pixel shader is listed";
    ASSERT_EQ(made.list.pipelines.size(), 2u);
    // Pipelines keep the order of the storages, so the one from the second storage comes last. The
    // listed key is compared with the stored form of the key, not with the key as MakeKey made it.
    EXPECT_EQ(KeyBytes(made.list.pipelines[1]), StoredKeyBytes(without_pixel));
    EXPECT_EQ(made.stats.translations_left_out + made.stats.pipelines_left_out, 0u);
    EXPECT_EQ(log.Count(), 0u) << "nothing is left out: " << testing::PrintToString(log.Lines());
}

TEST(MakePipelineList, ShadersNotInTheGameAreLeftOutWithWhatNeedsThem) {
    const std::vector<std::uint32_t> game_vertex = VertexShader(Fetch(95, 4, 0), Fetch(94, 2, 16));
    VertexFetch predicated_game = Fetch(94, 2, 16);
    // Both sides set the flag explicitly, so the two shaders differ in this single condition bit.
    // No patch field covers it, which must keep the stored shader out of the list.
    predicated_game.predicate = false;
    VertexFetch predicated_stored = predicated_game;
    predicated_stored.predicate = true;
    const std::vector<std::uint32_t> game_predicated = VertexShader(Fetch(95, 4, 0), predicated_game);
    const std::vector<std::uint32_t> condition_differs = VertexShader(Fetch(95, 4, 0), predicated_stored);
    // The fetches equal the game's and the extra argument changes the rest of the program, so
    // patching fetches cannot turn one into the other.
    const std::vector<std::uint32_t> alu_differs = VertexShader(Fetch(95, 4, 0), Fetch(94, 2, 16), 5);
    const std::vector<std::uint32_t> missing_pixel = PixelShader(9);

    // A fetch past the shader's words is no fetch of it: a difference there cannot be patched.
    std::vector<std::uint32_t> game_cut = game_vertex;
    // The first argument is what differs, 93 against 94. A change of stride or offset would lie in
    // the word that is cut off, and both shaders would then be equal and match by hash.
    std::vector<std::uint32_t> stored_cut = VertexShader(Fetch(95, 4, 0), Fetch(93, 2, 16));
    game_cut.resize(8);  // the second fetch (words 6-8) loses its last word
    stored_cut.resize(8);

    GameShaders game;
    const fs::path folder = FreshFolder();
    LoadGame(game, folder,
             GameFile().Add(kVertexMarker, game_vertex).Add(kVertexMarker, game_predicated).Add(kVertexMarker, game_cut));

    const PipelineKey kept = MakeKey(HashOf(game_vertex), 0, 1);
    // The vertex shader of this pipeline is found, so it must be dropped for its pixel shader
    // alone.
    const PipelineKey needs_missing_pixel = MakeKey(HashOf(game_vertex), HashOf(missing_pixel), 2);
    const PipelineKey needs_alu_differs = MakeKey(HashOf(alu_differs), 0, 3);
    const fs::path storage = WriteStorage(
        folder / "a.pipelines",
        {{0, game_vertex}, {0, condition_differs}, {0, alu_differs}, {1, missing_pixel}, {0, stored_cut}},
        {{0, HashOf(game_vertex), 1}, {0, HashOf(condition_differs), 1}, {1, HashOf(missing_pixel), 0},
         {1, HashOf(game_vertex), 0}},
        {kept, needs_missing_pixel, needs_alu_differs});

    CoreLog log;
    const Made made = Make(game, {storage});
    ASSERT_TRUE(made.result);
    EXPECT_EQ(made.stats.shaders, 5u);
    EXPECT_EQ(made.stats.vertex_shaders_found, 1u);
    EXPECT_EQ(made.stats.shaders_left_out, 4u);
    // The shader with other ALU words and the cut one do not count here, because they differ
    // outside any whole fetch.
    EXPECT_EQ(made.stats.patched_beyond_layout, 1u) << "only the predicate-condition difference";
    ASSERT_EQ(made.list.shaders.size(), 1u);
    EXPECT_EQ(made.list.shaders[0].hash, HashOf(game_vertex));
    EXPECT_EQ(made.stats.translations, 1u);
    // Left out are the translations of the two missing shaders and the one that pairs the game
    // vertex shader's hash with type 1. Shaders are thus looked up by type and hash together.
    EXPECT_EQ(made.stats.translations_left_out, 3u) << "a vertex shader's hash as a pixel shader is another shader";
    EXPECT_EQ(made.stats.pipelines, 1u);
    EXPECT_EQ(made.stats.pipelines_left_out, 2u);
    // Each shader left out must have its own log line. The cut shader is reported with its eight
    // remaining dwords, since its hash was also taken after the cut.
    for (const auto& [type, words] : std::vector<std::pair<const char*, const std::vector<std::uint32_t>*>>{
             {"vertex", &condition_differs}, {"vertex", &alu_differs}, {"pixel", &missing_pixel}, {"vertex", &stored_cut}}) {
        EXPECT_TRUE(log.Has(fmt::format(
            "[devuvo_z_avezirod] pipeline list: {} shader {:016X} ({} dwords) left out: not in the game's shader files",
            type, HashOf(*words), words->size())))
            << testing::PrintToString(log.Lines());
    }
}

TEST(MakePipelineList, AStorageThatCannotBeReadFailsTheList) {
    const fs::path folder = FreshFolder();
    GameShaders game;
    LoadGame(game, folder, GameFile().Add(kPixelMarker, PixelShader(1)));
    const fs::path good = WriteStorage(folder / "good.pipelines", {{1, PixelShader(1)}}, {}, {});
    const fs::path foreign = folder / "foreign.pipelines";
    WriteBytes(foreign, StorageHeader(3).str());
    // The bad storage comes after a good one, so shaders already gathered must not turn the
    // failure into a partial success. An absent file and one with a different header version give
    // the same message.
    for (const fs::path& bad : {folder / "missing.pipelines", foreign}) {
        SCOPED_TRACE(bad.string());
        CoreLog log;
        const Made made = Make(game, {good, bad});
        EXPECT_FALSE(made.result);
        EXPECT_TRUE(log.Has(
            fmt::format("[devuvo_z_avezirod] pipeline list: {} is missing or of another version", bad.string())));
    }
}

struct Rebuilt {
    Records records;
    RebuildStats stats;
};

Rebuilt RebuildFrom(const PipelineList& list, const GameFile& file) {
    Rebuilt rebuilt;
    GameShaders game;
    LoadGame(game, FreshFolder(), file);
    // The output goes into the same three kinds of records that opening a storage fills, so the
    // tests can compare rebuilt data with stored data directly.
    RebuildListShaders(list, game, rebuilt.records.shaders, rebuilt.records.translations, rebuilt.records.pipelines,
                       rebuilt.stats);
    return rebuilt;
}

TEST(MakeAndRebuild, ListedShadersComeBackFromTheGameFiles) {
    const std::vector<std::uint32_t> game_vertex = VertexShader(Fetch(95, 4, 0), Fetch(94, 2, 16));
    // The first fetch differs in its first argument, stride and offset, the second in its offset
    // alone. The two patches therefore carry different masks and different numbers of values
    // through the file.
    const std::vector<std::uint32_t> stored_vertex = VertexShader(Fetch(92, 12, 8), Fetch(94, 2, -16));
    const std::vector<std::uint32_t> pixel = PixelShader(3);
    const fs::path folder = FreshFolder();
    const GameFile file = GameFile().Add(kVertexMarker, game_vertex).Add(kPixelMarker, pixel);

    const std::vector<StoredTranslation> translations = {{0, HashOf(stored_vertex), 0x10}, {1, HashOf(pixel), 0x20}};
    const std::vector<PipelineKey> pipelines = {MakeKey(HashOf(stored_vertex), HashOf(pixel), 1),
                                                MakeKey(HashOf(stored_vertex), 0, 2)};
    // The first pipeline is stored here, but its pixel shader is only in the second storage. It
    // can be kept only if pipelines are judged once the shaders of both storages are known.
    const fs::path first = WriteStorage(folder / "a.pipelines", {{0, stored_vertex}}, {translations[0]}, {pipelines[0]});
    const fs::path second = WriteStorage(folder / "b.pipelines", {{1, pixel}}, {translations[1]}, {pipelines[1]});

    PipelineList written;
    {
        // This game object ends with the block, so the rebuild below cannot lean on anything it
        // has loaded. What passes on is the list, and that goes through the file first.
        GameShaders game;
        LoadGame(game, folder, file);
        PipelineListStats stats;
        ASSERT_TRUE(MakePipelineList(game, kTitle, {first, second}, written, stats));
    }
    const fs::path list_path = folder / "51A70C3E.pipelines.list";
    ASSERT_TRUE(WritePipelineList(written, list_path));
    PipelineList list;
    std::string error;
    ASSERT_TRUE(ReadPipelineList(list, list_path, error)) << error;
    EXPECT_EQ(list.title_id, kTitle);

    {
        SCOPED_TRACE("the same game");
        // The binding splits the returned struct, so rebuilt names its records here and stats its
        // counters.
        const auto [rebuilt, stats] = RebuildFrom(list, file);
        EXPECT_EQ(stats.rebuilt, 2u);
        EXPECT_EQ(stats.not_found + stats.another_hash, 0u);
        ASSERT_EQ(rebuilt.shaders.size(), 2u);
        EXPECT_EQ(rebuilt.shaders[0].type, 0);
        EXPECT_EQ(rebuilt.shaders[0].hash, HashOf(stored_vertex));
        // Comparing the words shows that the patches restored the stored vertex shader completely,
        // down to the guest byte order.
        EXPECT_EQ(rebuilt.shaders[0].microcode, stored_vertex);
        EXPECT_EQ(rebuilt.shaders[1].hash, HashOf(pixel));
        EXPECT_EQ(rebuilt.shaders[1].microcode, pixel);
        EXPECT_EQ(stats.translations, 2u);
        ASSERT_EQ(rebuilt.translations.size(), 2u);
        EXPECT_EQ(rebuilt.translations[0].modification, 0x10u);
        EXPECT_EQ(stats.pipelines, 2u);
        ASSERT_EQ(rebuilt.pipelines.size(), 2u);
        EXPECT_EQ(KeyBytes(rebuilt.pipelines[0]), StoredKeyBytes(pipelines[0]));
        EXPECT_EQ(KeyBytes(rebuilt.pipelines[1]), StoredKeyBytes(pipelines[1]));
    }
    {
        SCOPED_TRACE("another game version: the vertex shader changed");
        // The changed ALU part gives the game's vertex shader another hash, so the copy the list
        // asks for is gone. The pixel shader does not depend on it and must still come back with
        // its translation.
        const auto [rebuilt, stats] = RebuildFrom(
            list, GameFile().Add(kVertexMarker, VertexShader(Fetch(95, 4, 0), Fetch(94, 2, 16), 7)).Add(kPixelMarker, pixel));
        EXPECT_EQ(stats.rebuilt, 1u);
        EXPECT_EQ(stats.not_found, 1u);
        ASSERT_EQ(rebuilt.shaders.size(), 1u);
        EXPECT_EQ(rebuilt.shaders[0].hash, HashOf(pixel));
        ASSERT_EQ(rebuilt.translations.size(), 1u);
        EXPECT_EQ(rebuilt.translations[0].shader_hash, HashOf(pixel));
        EXPECT_TRUE(rebuilt.pipelines.empty()) << "every pipeline needs the vertex shader";
        EXPECT_EQ(stats.pipelines, 0u);
    }
    {
        SCOPED_TRACE("found, but another hash after patching");
        PipelineList tampered = list;
        for (ListShader& shader : tampered.shaders) {
            // Flipping the lowest bit changes the value whatever the width of its field, so the
            // change cannot be cut away. The game copy is still found by its hash, but the patched
            // words no longer hash to the listed value. The pixel shader has no patches and stays
            // as it was.
            if (!shader.patches.empty()) shader.patches[0].values[0] ^= 1;
        }
        const auto [rebuilt, stats] = RebuildFrom(tampered, file);
        EXPECT_EQ(stats.another_hash, 1u);
        EXPECT_EQ(stats.rebuilt, 1u);
        EXPECT_EQ(stats.translations, 1u);
        // Both pipelines use the vertex shader that failed its hash check, so the rebuilt pixel
        // shader does not save either of them.
        EXPECT_EQ(stats.pipelines, 0u);
    }
}

}  // namespace
