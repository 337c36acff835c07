// What stands where one of the renderer's files is expected: a folder, a FIFO, a link to a folder, an
// empty file or a huge sparse file. Every reader answers at once, as it answers for a file it cannot
// open or of another version, and no writer puts a file in place of something that is not one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>


#include "game_shaders.h"
#include "pipeline_files_fixtures.h"
#include "pipeline_list.h"
#include "platform/append_file.h"
#include "tests/support/promptly.h"
#include "record_bytes.h"
#include "storage.h"

namespace {

using namespace devuvo_z_avezirod;
using namespace pipeline_files_test;

// Larger than every kind's limit, and sparse: it takes no room on the disk.
constexpr std::uint64_t kHugeSize = std::uint64_t{6} << 30;

enum class Kind { kFolder, kFifo, kLinkToFolder, kEmpty, kHugeSparse };

struct KindCase {
    const char* name;
    Kind kind;
};
constexpr KindCase kKinds[] = {
    {"folder", Kind::kFolder},   {"FIFO", Kind::kFifo},  {"link to a folder", Kind::kLinkToFolder},
    {"empty file", Kind::kEmpty}, {"huge sparse file", Kind::kHugeSparse},
};

// Puts the kind at `path`; a huge file begins with `head`.
void Make(Kind kind, const fs::path& path, std::string_view head) {
    fs::create_directories(path.parent_path());
    switch (kind) {
        case Kind::kFolder: fs::create_directories(path / "inside"); break;
        case Kind::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::kLinkToFolder:
            fs::create_directories(path.parent_path() / "elsewhere" / "inside");
            fs::create_directory_symlink(path.parent_path() / "elsewhere", path);
            break;
        case Kind::kEmpty: WriteBytes(path, ""); break;
        case Kind::kHugeSparse:
            WriteBytes(path, head);
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kHugeSize)), 0);
            break;
    }
}

// The kind is still there, unchanged: a huge file keeps its size and its first bytes.
void ExpectUnchanged(Kind kind, const fs::path& path, std::string_view head) {
    const fs::file_status status = fs::symlink_status(path);
    switch (kind) {
        case Kind::kFolder: EXPECT_TRUE(fs::is_directory(status)); break;
        case Kind::kFifo: EXPECT_TRUE(fs::is_fifo(status)); break;
        case Kind::kLinkToFolder: EXPECT_TRUE(fs::is_symlink(status)); break;
        case Kind::kEmpty: break;
        case Kind::kHugeSparse: {
            EXPECT_EQ(fs::file_size(path), kHugeSize);
            std::string first(head.size(), '\0');
            std::ifstream(path, std::ios::binary).read(first.data(), static_cast<std::streamsize>(first.size()));
            EXPECT_EQ(first, head);
            break;
        }
    }
}

using stagefire::test::Promptly;

const std::string kStorageHead = StorageHeader().str() + Bytes().U8('T').U8(0).U64(1).U64(2).str();
const std::string kListHead = Bytes().Text("XNPL").U32(1).U32(2).U32(96).U32(0x51A70C3E).Zeros(12).str();

TEST(RendererFileTypes, TheStorageReadersRefuseWhatIsNotAFileAndOpenLeavesItAlone) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        const fs::path path = FreshFolder() / "devuvo_z_avezirod" / "51A70C3E.pipelines";
        Make(c.kind, path, kStorageHead);
        Records read;
        bool valid = true;
        Promptly([&] { valid = ReadPipelineStorage(path, read.shaders, read.translations, read.pipelines); });
        EXPECT_FALSE(valid) << "missing, short or another version";
        EXPECT_TRUE(read.translations.empty());

        CoreLog log;
        PipelineStorage storage;
        Records opened;
        bool ready = false;
        Promptly([&] { ready = storage.Open(path, opened.shaders, opened.translations, opened.pipelines); });
        if (c.kind == Kind::kEmpty) {
            EXPECT_TRUE(ready);
            EXPECT_EQ(ReadBytes(path), StorageHeader().str()) << "an empty file is a new storage";
            EXPECT_EQ(log.Count(), 0u);
            continue;
        }
        EXPECT_FALSE(ready);
        EXPECT_TRUE(storage.read_failed());
        EXPECT_FALSE(storage.enabled());
        ExpectUnchanged(c.kind, path, kStorageHead);
        EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind(fmt::format("[devuvo_z_avezirod] pipeline storage {}: cannot be read (", path.string()), 0),
                  0u)
            << lines[0];
        EXPECT_NE(lines[0].find("); left as it is, nothing stored this run"), std::string::npos) << lines[0];
        // Nothing queued reaches the path.
        storage.AddTranslation(0, 3, 4);
        storage.Flush();
        ExpectUnchanged(c.kind, path, kStorageHead);
    }
}

TEST(RendererFileTypes, TheListReaderAndWriterAndTheShaderFilesReader) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        const fs::path folder = FreshFolder();
        const fs::path list_path = folder / "51A70C3E.pipelines.list";
        Make(c.kind, list_path, kListHead);
        PipelineList list;
        std::string error;
        bool read = true;
        Promptly([&] { read = ReadPipelineList(list, list_path, error); });
        EXPECT_FALSE(read);
        EXPECT_EQ(error, c.kind == Kind::kEmpty ? "not a pipeline list" : "missing");

        // A list is never written in place of what is not a file.
        bool written = false;
        Promptly([&] { written = WritePipelineList(PipelineList{0x51A70C3E, {}, {}, {}}, list_path); });
        const bool replaceable = c.kind == Kind::kEmpty || c.kind == Kind::kHugeSparse;
        EXPECT_EQ(written, replaceable);
        if (!replaceable) ExpectUnchanged(c.kind, list_path, kListHead);

        const std::string name = "shaders.bin";
        Make(c.kind, folder / "game" / name, "CHNK");
        CoreLog log;
        GameShaders shaders;
        const char* names[] = {name.c_str()};
        bool loaded = false;
        Promptly([&] { loaded = shaders.Load(folder / "game", names, 1); });
        EXPECT_EQ(loaded, c.kind == Kind::kEmpty) << "an empty file counts as read";
        if (c.kind != Kind::kEmpty) {
            EXPECT_TRUE(log.Has(fmt::format("[devuvo_z_avezirod] pipeline list: the game's shader file {} is missing",
                                            (folder / "game" / name).string())))
                << testing::PrintToString(log.Lines());
        }
    }
}

TEST(RendererFileTypes, TheOneReaderBoundsEachKindAndNamesWhatItFound) {
    for (const KindCase& c : kKinds) {
        SCOPED_TRACE(c.name);
        const fs::path path = FreshFolder() / "51A70C3E.vkcache";
        Make(c.kind, path, "cache");
        RecordFileError error;
        std::optional<std::string> bytes;
        Promptly([&] { bytes = ReadRecordFile(path, kPipelineCacheFileLimit, &error); });
        if (c.kind == Kind::kEmpty) {
            ASSERT_TRUE(bytes.has_value());
            EXPECT_TRUE(bytes->empty());
            continue;
        }
        EXPECT_FALSE(bytes.has_value());
        EXPECT_FALSE(error.missing);
        EXPECT_FALSE(error.text.empty());
        // Appending, as the storage does, leaves it alone too.
        bool appended = true;
        Promptly([&] { appended = platform::AppendToFile(path, "more"); });
        EXPECT_EQ(appended, c.kind == Kind::kHugeSparse) << "a regular file may grow";
    }
    RecordFileError missing;
    EXPECT_FALSE(ReadRecordFile(FreshFolder() / "none", kStorageFileLimit, &missing).has_value());
    EXPECT_TRUE(missing.missing);
    // A file just at its limit is read; one byte more is not.
    const fs::path limit = FreshFolder() / "limit";
    WriteBytes(limit, std::string(64, 'x'));
    EXPECT_TRUE(ReadRecordFile(limit, 64).has_value());
    EXPECT_FALSE(ReadRecordFile(limit, 63).has_value());
}

}  // namespace
