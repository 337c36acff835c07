// Damaged copies of a real pipeline storage and a real pipeline list, each replayed by the draw path
// on lavapipe under the validation layer: single bytes changed at every offset, and files cut or
// lengthened. No mutation may reach the graphics layer as an invalid pipeline or crash the replay, and
// every record that lies whole before the damage is still created.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "draw.h"
#include "drawpath_fixture.h"
#include "game_shaders.h"
#include "gfx/thread_pool.h"
#include "pipeline_list.h"
#include "shader_cache_fixtures.h"
#include "shaders.h"
#include "storage.h"
#include "stored_record_check.h"
#include "support/temp_folder.h"

namespace devuvo_z_avezirod::test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A constant colour: the pixel shader of the stored pipelines.
std::vector<std::uint32_t> ConstantColorShader() {
    UcodeAssembler a;
    a.ExecEnd({InClause(Alu().Vector("add").Export(0).VectorMask(0xF).Source(1, Const(1)).Source(2, Const(0)))});
    return GuestWords(a);
}

std::string Container(std::uint32_t marker, const std::vector<std::uint32_t>& words) {
    std::string bytes(12, '\0');
    const std::uint32_t header[3] = {__builtin_bswap32(marker), __builtin_bswap32(12),
                                     __builtin_bswap32(static_cast<std::uint32_t>(words.size() * 4))};
    std::memcpy(bytes.data(), header, 12);
    bytes.append(reinterpret_cast<const char*>(words.data()), words.size() * 4);
    return bytes;
}

// One record of the original file: where it lies, and what it is.
struct RecordSpan {
    std::size_t begin = 0, end = 0;
    char tag = 0;
    std::size_t index = 0;  // among the records of its tag
};

std::vector<RecordSpan> StorageRecords(const std::string& bytes) {
    std::vector<RecordSpan> spans;
    std::size_t counts[3] = {};
    for (std::size_t at = 16; at < bytes.size();) {
        RecordSpan span{at, 0, bytes[at], 0};
        std::uint32_t words = 0;
        switch (span.tag) {
            case 'S': std::memcpy(&words, bytes.data() + at + 2, 4); span.end = at + 14 + std::size_t{words} * 4; span.index = counts[0]++; break;
            case 'T': span.end = at + 18; span.index = counts[1]++; break;
            default: span.end = at + 129; span.index = counts[2]++; break;
        }
        spans.push_back(span);
        at = span.end;
    }
    return spans;
}

struct Records {
    std::vector<StoredShader> shaders;
    std::vector<StoredTranslation> translations;
    std::vector<PipelineKey> pipelines;
};

// What a replay must create: the original's shaders and pipelines by their index.
struct Kept {
    std::vector<std::size_t> shaders, pipelines;
};

// The original storage's records that end at or before `end`.
Kept KeptBefore(const std::string& original, std::size_t end) {
    Kept kept;
    for (const RecordSpan& span : StorageRecords(original)) {
        if (span.end > end) break;
        if (span.tag == 'S') kept.shaders.push_back(span.index);
        if (span.tag == 'P') kept.pipelines.push_back(span.index);
    }
    return kept;
}

class StorageMutationTest : public DrawPathTest {
protected:
    void SetUp() override {
        DrawPathTest::SetUp();
        folder = stagefire::test::ProcessTempFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        base = folder / "devuvo_z_avezirod" / "51A70C3E";
        storage_file = base.string() + ".pipelines";
    }

    // A first run of the draw path stores two shaders, their translations and three pipelines.
    void WriteOriginal() {
        ASSERT_TRUE(Initialize(base));
        vertex_words = PositionShader(2);
        pixel_words = ConstantColorShader();
        rex::graphics::SpirvShader* vertex =
            path->shader_cache()->GetStored(0, vertex_words.data(), static_cast<std::uint32_t>(vertex_words.size()));
        rex::graphics::SpirvShader* pixel =
            path->shader_cache()->GetStored(1, pixel_words.data(), static_cast<std::uint32_t>(pixel_words.size()));
        ASSERT_TRUE(vertex && pixel);
        bool pending = false;
        path->shader_cache()->RequestTranslation(*vertex, 0, pending);
        path->shader_cache()->RequestTranslation(*pixel, 0, pending);
        GamePipelineDescription plain = OneTargetDescription();
        plain.blend[0].write_mask = 0xF;
        GamePipelineDescription blended = plain;
        blended.cull_mode = gfx::CULL_MODE_BACK;
        blended.blend[0] = {1, gfx::BLEND_FACTOR_SRC_ALPHA, gfx::BLEND_FACTOR_INV_SRC_ALPHA, gfx::BLEND_OPERATION_ADD,
                            gfx::BLEND_FACTOR_ONE, gfx::BLEND_FACTOR_ZERO, gfx::BLEND_OPERATION_ADD, 0xF};
        GamePipelineDescription depth = plain;
        depth.depth_format = gfx::TEX_FORMAT_D32_FLOAT_S8X24_UINT;
        depth.depth_test = 1;
        depth.depth_write = 1;
        depth.depth_function = gfx::COMPARISON_FUNC_LESS;
        depth.stencil_test = 1;
        depth.stencil_read_mask = depth.stencil_write_mask = 0xFF;
        depth.front_stencil = {gfx::STENCIL_OP_KEEP, gfx::STENCIL_OP_INCR_SAT, gfx::STENCIL_OP_REPLACE,
                               gfx::COMPARISON_FUNC_EQUAL};
        depth.back_stencil = depth.front_stencil;
        depth.depth_bias = 8;
        depth.slope_scaled_depth_bias = 1.0f;
        keys = {PipelineKey{vertex->hash(), 0, 0, 0, plain}, PipelineKey{vertex->hash(), 0, pixel->hash(), 0, blended},
                PipelineKey{vertex->hash(), 0, pixel->hash(), 0, depth}};
        for (const PipelineKey& key : keys) path->storage()->AddPipeline(key);
        path->EndFrameStorage();
        path.reset();
        original = ReadFile(storage_file);
        ASSERT_EQ(StorageRecords(original).size(), 2u + 2u + 3u);
    }

    // The storage code opens `bytes` as the draw path does, and the check drops what it drops; the
    // `kept` records of the original must be among what is left, which joins `all`.
    void Load(const std::string& bytes, const Kept& kept, const std::string& what) {
        SCOPED_TRACE(what);
        const fs::path scratch = folder / "scratch.pipelines";
        WriteFile(scratch, bytes);
        Records loaded;
        PipelineStorage storage;
        ASSERT_TRUE(storage.Open(scratch, loaded.shaders, loaded.translations, loaded.pipelines));
        DropDamagedRecords(loaded.shaders, loaded.translations, loaded.pipelines);
        Expect(loaded, kept);
        Join(loaded);
        ++loads;
    }
    void Expect(const Records& loaded, const Kept& kept) {
        for (std::size_t index : kept.shaders) {
            const std::vector<std::uint32_t>& words = index == 0 ? vertex_words : pixel_words;
            EXPECT_TRUE(std::any_of(loaded.shaders.begin(), loaded.shaders.end(), [&](const StoredShader& shader) {
                return shader.type == index && shader.microcode == words;
            })) << "shader " << index;
        }
        for (std::size_t index : kept.pipelines) {
            EXPECT_TRUE(std::any_of(loaded.pipelines.begin(), loaded.pipelines.end(), [&](const PipelineKey& key) {
                return std::memcmp(&key, &keys[index], sizeof(key)) == 0;
            })) << "pipeline " << index;
        }
    }
    void Join(const Records& loaded) {
        all.shaders.insert(all.shaders.end(), loaded.shaders.begin(), loaded.shaders.end());
        all.translations.insert(all.translations.end(), loaded.translations.begin(), loaded.translations.end());
        all.pipelines.insert(all.pipelines.end(), loaded.pipelines.begin(), loaded.pipelines.end());
    }

    // Every record that any mutation left, each once, stored by the storage code and replayed by the
    // draw path of a new run: all of it is created, and the validation layer reports nothing.
    void ReplayAll() {
        fs::remove(storage_file);
        {
            PipelineStorage storage;
            Records scratch;
            ASSERT_TRUE(storage.Open(storage_file, scratch.shaders, scratch.translations, scratch.pipelines));
            for (const StoredShader& shader : all.shaders) {
                storage.AddShader(shader.type, shader.hash, shader.microcode.data(),
                                  static_cast<std::uint32_t>(shader.microcode.size()));
            }
            for (const StoredTranslation& t : all.translations) storage.AddTranslation(t.type, t.shader_hash, t.modification);
            for (const PipelineKey& key : all.pipelines) storage.AddPipeline(key);
            storage.Flush();
        }
        Records stored;
        ASSERT_TRUE(ReadPipelineStorage(storage_file, stored.shaders, stored.translations, stored.pipelines));
        RendererLog::Get().Clear();
        ASSERT_TRUE(Initialize(base));
        EXPECT_EQ(path->pending_stored_count(), stored.pipelines.size());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (path->pending_stored_count() != 0 && std::chrono::steady_clock::now() < deadline) {
            path->EndFrameStorage();
            if (path->pending_stored_count() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(path->pending_stored_count(), 0u);
        if (gfx::ThreadPool* pool = device->render_device->GetShaderCompilationThreadPool()) pool->WaitForAllTasks();
        // Every pipeline reaches a final state through the draw path's own question.
        EXPECT_EQ(path->pipeline_count(), stored.pipelines.size());
        path.reset();
        device->context->WaitForIdle();
        // A flipped type byte turns a whole shader record into one of the other type, which the hash
        // cannot tell: its analysis fails and says so, and nothing uses it. Any other error, and every
        // message of the validation layer, is a fault.
        int errors = 0;
        for (const LogLine& line : RendererLog::Get().Lines()) {
            const bool analysis = line.text.find("ShaderTranslator::") != std::string::npos ||
                                  line.text.find("): analysis failed: ") != std::string::npos;
            errors += line.level >= kError && !analysis;
        }
        EXPECT_EQ(errors, 0) << RendererLog::Get().All();
        EXPECT_EQ(RendererLog::Get().CountContaining(kError, "Validation"), 0);
        RendererLog::Get().Clear();  // the analysis lines, counted above
        std::printf("%d loads; %zu shaders, %zu translations and %zu pipelines replayed\n", loads,
                    stored.shaders.size(), stored.translations.size(), stored.pipelines.size());
    }

    fs::path folder, base, storage_file;
    std::vector<std::uint32_t> vertex_words, pixel_words;
    std::vector<PipelineKey> keys;
    std::string original;
    Records all;
    int loads = 0;
};

// What each mutation does to its byte: single bits (low ones turn enumerations into their neighbours,
// high ones counts and lengths into large numbers), a few bits at once, and every bit.
constexpr std::uint8_t kFlips[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x03, 0x07, 0xFF};

TEST_F(StorageMutationTest, EveryChangedByteAndLengthOfAStorageReplaysCleanly) {
    WriteOriginal();
    if (HasFatalFailure()) return;
    Load(original, KeptBefore(original, original.size()), "the original");
    for (std::size_t offset = 0; offset < original.size(); ++offset) {
      for (std::uint8_t flip : kFlips) {
        std::string mutated = original;
        mutated[offset] = static_cast<char>(mutated[offset] ^ flip);
        // A changed header starts the storage again; a changed record costs it and what follows at most.
        Load(mutated, offset < 16 ? Kept{} : KeptBefore(original, offset),
             "byte " + std::to_string(offset) + " ^ " + std::to_string(flip));
      }
    }
    std::vector<std::size_t> lengths;
    for (const RecordSpan& span : StorageRecords(original)) {
        for (std::size_t length : {span.begin, span.begin + 1, span.begin + 5, span.end - 1}) lengths.push_back(length);
    }
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{15}}) lengths.push_back(length);
    for (std::size_t length : lengths) {
        Load(original.substr(0, length), KeptBefore(original, length), "cut to " + std::to_string(length));
    }
    const Kept all = KeptBefore(original, original.size());
    const Kept whole = KeptBefore(original, original.size());
    Load(original + "P", whole, "a lone tag after the records");
    Load(original + std::string(300, '\x50'), whole, "a run of pipeline tags after the records");
    Load(original + original.substr(16), whole, "every record twice");
    ReplayAll();
}

// The lines of a load that met damage: a cut tail, another header, or records that failed their check.
int DamageLines() {
    return RendererLog::Get().CountContaining(kInfo, "damaged records dropped") +
           RendererLog::Get().CountContaining(kInfo, "a record cut short at the end") +
           RendererLog::Get().CountContaining(kInfo, "another version, started again");
}

// A damaged storage costs one run: the run that meets the damage drops it from the file as well, so
// every later run loads the file clean. What the run keeps is either everything the file held, as it
// was written, or less by a count it logs.
TEST_F(StorageMutationTest, ARunThatMeetsDamageLeavesAFileTheNextRunLoadsClean) {
    WriteOriginal();
    if (HasFatalFailure()) return;
    const std::vector<RecordSpan> spans = StorageRecords(original);
    const auto first = [&](char tag) {
        return *std::find_if(spans.begin(), spans.end(), [&](const RecordSpan& span) { return span.tag == tag; });
    };
    const RecordSpan shader = first('S'), translation = first('T'), pipeline = first('P');
    struct Position {
        const char* name;
        std::size_t offset;
        std::uint8_t flip;
    };
    const Position positions[] = {
        {"header version", 4, 0x01},
        {"header reserved word", 12, 0x10},
        {"shader tag", shader.begin, 0x04},
        {"shader type", shader.begin + 1, 0x01},
        {"shader word count, up", shader.begin + 2, 0x80},
        {"shader word count, down", shader.begin + 2, 0x01},
        {"shader hash", shader.begin + 6, 0x20},
        {"shader microcode", shader.begin + 14, 0x02},
        {"translation tag", translation.begin, 0x04},
        {"translation type", translation.begin + 1, 0x01},
        {"translation shader hash", translation.begin + 2, 0x01},
        {"translation modification", translation.begin + 17, 0x80},
        {"pipeline tag", pipeline.begin, 0x04},
        {"pipeline vertex shader hash", pipeline.begin + 1, 0x01},
        {"pipeline vertex modification", pipeline.begin + 16, 0x80},
        {"pipeline host shader slot", pipeline.begin + 1 + 32, 0x01},
        {"pipeline sample count", pipeline.begin + 1 + 32 + offsetof(GamePipelineDescription, sample_count), 0x02},
        {"pipeline topology", pipeline.begin + 1 + 32 + offsetof(GamePipelineDescription, topology), 0x40},
        {"last byte of the file", original.size() - 1, 0x01},
    };
    const std::string whole_line =
        ": 2 shaders, 2 translations and 3 pipelines from earlier runs; pipeline cache 0 KB";
    for (const Position& position : positions) {
        SCOPED_TRACE(position.name);
        fs::remove_all(folder);
        fs::create_directories(base.parent_path());
        std::string mutated = original;
        mutated[position.offset] = static_cast<char>(mutated[position.offset] ^ position.flip);
        WriteFile(storage_file, mutated);

        RendererLog::Get().Clear();
        ASSERT_TRUE(Initialize(base));
        path.reset();
        const std::string after_first = ReadFile(storage_file);
        if (DamageLines() == 0) {
            // Nothing said: everything was kept, as it was written.
            EXPECT_EQ(RendererLog::Get().CountContaining(kInfo, whole_line), 1) << RendererLog::Get().All();
            EXPECT_EQ(after_first, mutated);
        }

        RendererLog::Get().Clear();
        ASSERT_TRUE(Initialize(base));
        path.reset();
        EXPECT_EQ(DamageLines(), 0) << "the next run met the same damage\n" << RendererLog::Get().All();
        EXPECT_EQ(ReadFile(storage_file), after_first) << "the next run changed the file again";
        EXPECT_FALSE(fs::exists(storage_file.string() + ".tmp"));
    }
    RendererLog::Get().Clear();
}

// The same over every byte and change: the storage code the draw path opens with leaves nothing that
// a second open drops or cuts.
TEST_F(StorageMutationTest, EveryChangedByteIsGoneFromTheFileAfterOneCheckedOpen) {
    WriteOriginal();
    if (HasFatalFailure()) return;
    const fs::path scratch = folder / "scratch.pipelines";
    for (std::size_t offset = 0; offset < original.size(); ++offset) {
        for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
            SCOPED_TRACE("byte " + std::to_string(offset) + " ^ " + std::to_string(flip));
            std::string mutated = original;
            mutated[offset] = static_cast<char>(mutated[offset] ^ flip);
            WriteFile(scratch, mutated);
            Records first;
            {
                PipelineStorage storage;
                ASSERT_TRUE(OpenCheckedStorage(storage, scratch, first.shaders, first.translations, first.pipelines));
            }
            const std::string after_first = ReadFile(scratch);
            RendererLog::Get().Clear();
            Records second;
            PipelineStorage storage;
            const std::optional<CheckedOpen> again =
                OpenCheckedStorage(storage, scratch, second.shaders, second.translations, second.pipelines);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->dropped, 0u);
            EXPECT_EQ(RendererLog::Get().Lines().size(), 0u) << RendererLog::Get().All();
            EXPECT_EQ(ReadFile(scratch), after_first);
            EXPECT_EQ(second.shaders.size(), first.shaders.size());
            EXPECT_EQ(second.translations.size(), first.translations.size());
            EXPECT_EQ(second.pipelines.size(), first.pipelines.size());
        }
    }
    RendererLog::Get().Clear();
}

TEST_F(StorageMutationTest, EveryChangedByteAndLengthOfAListReplaysCleanly) {
    WriteOriginal();
    if (HasFatalFailure()) return;
    // The game's copy of the two shaders, and the list the make-list mode builds from the storage.
    const fs::path game = folder / "game";
    fs::create_directories(game);
    WriteFile(game / "shaders.bin", Container(0x102A1101, vertex_words) + Container(0x102A1100, pixel_words));
    GameShaders game_shaders;
    const char* names[] = {"shaders.bin"};
    ASSERT_TRUE(game_shaders.Load(game, names, 1));
    PipelineList made;
    PipelineListStats stats;
    ASSERT_TRUE(MakePipelineList(game_shaders, 0x51A70C3E, {storage_file}, made, stats));
    const fs::path list_file = folder / "51A70C3E.pipelines.list";
    ASSERT_TRUE(WritePipelineList(made, list_file));
    const std::string list_bytes = ReadFile(list_file);

    // The list ends in the three pipelines, after the shaders they need: a pipeline record that ends
    // before the damage must be kept.
    const auto kept_before = [&](std::size_t end) {
        Kept kept;
        for (std::size_t i = 0; i < 3; ++i) {
            if (list_bytes.size() - (2 - i) * 129 <= end) kept.pipelines.push_back(i);
        }
        if (!kept.pipelines.empty()) kept.shaders = {0, 1};
        return kept;
    };
    // As the prepare mode does: the list read, its shaders rebuilt from the game's files and the
    // records checked before they would be merged into the storage.
    const auto replay_list = [&](const std::string& bytes, std::size_t intact_end, const std::string& what) {
        SCOPED_TRACE(what);
        WriteFile(list_file, bytes);
        PipelineList list;
        std::string error;
        ++loads;
        if (!ReadPipelineList(list, list_file, error) && error != "damaged") {
            EXPECT_TRUE(kept_before(intact_end).pipelines.empty()) << error;
            return;
        }
        Records rebuilt;
        RebuildStats rebuild;
        RebuildListShaders(list, game_shaders, rebuilt.shaders, rebuilt.translations, rebuilt.pipelines, rebuild);
        DropDamagedRecords(rebuilt.shaders, rebuilt.translations, rebuilt.pipelines);
        Expect(rebuilt, kept_before(intact_end));
        Join(rebuilt);
    };
    for (std::size_t offset = 0; offset < list_bytes.size(); ++offset) {
        for (std::uint8_t flip : kFlips) {
            std::string mutated = list_bytes;
            mutated[offset] = static_cast<char>(mutated[offset] ^ flip);
            replay_list(mutated, offset, "list byte " + std::to_string(offset) + " ^ " + std::to_string(flip));
        }
    }
    for (std::size_t length = 0; length < list_bytes.size(); ++length) {
        replay_list(list_bytes.substr(0, length), length, "list cut to " + std::to_string(length));
    }
    replay_list(list_bytes + std::string(40, '\x53'), list_bytes.size(), "a run of shader tags after the records");
    ReplayAll();
}

}  // namespace
}  // namespace devuvo_z_avezirod::test
