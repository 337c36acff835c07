// The Updates page's text work and the update's digest, each against the plain work it stands on:
// the inline clean-up of 64 KiB runs of openers without closers against a character-by-character
// copy, a frame of parsed release notes against the wrapped text alone, and the SHA-256 of a file
// against the digest of the same bytes in memory.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_fixture.h"
#include "bench_ratio.h"
#include "launcher/ui/fonts.h"
#include "launcher/ui/icons.h"
#include "launcher/ui/text.h"
#include "launcher/update/release_notes.h"
#include "launcher/update/sha256.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Times text clean-up, the drawing of release notes and file hashing, each beside a plainer
// baseline on matching input. Run supplies the repeated openers to CopyBaseline and Strip, one
// NotesFrame serves both note benchmarks, and one DigestFixture serves both digests. These inputs
// are fetched before the timed loops, so building them is not measured. The digest pair relies on
// the file and the vector holding the same bytes.
const std::string& Run(char opener) {
    static const std::string brackets(64u << 10, '['), angles(64u << 10, '<');
    return opener == '[' ? brackets : angles;
}

void CopyBaseline(benchmark::State& state, char opener) {
    const std::string& text = Run(opener);
    for (auto _ : state) {
        std::string out;
        // Reserving the full length keeps repeated growth of the string out of the baseline.
        out.reserve(text.size());
        for (const char c : text) {
            // Forces each character through on its own, so the compiler can't turn the loop into
            // one block copy.
            benchmark::DoNotOptimize(c);
            out += c;
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void Strip(benchmark::State& state, char opener) {
    // The goal's name must equal the registered benchmark name: '[' selects strip_brackets/strip
    // and '<' selects strip_tags/strip.
    stagefire::bench::SetGoal(opener == '[' ? "strip_brackets/strip" : "strip_tags/strip", 20);
    const std::string& text = Run(opener);
    for (auto _ : state) benchmark::DoNotOptimize(launcher::StripInlineMarkup(text));
}

// A Dear ImGui frame with the launcher's fonts and no device: the kit lays out text, nothing renders.
class NotesFrame {
public:
    static NotesFrame& Get() {
        // The constructor is private, so make_unique can't call it; a lambda inside the class can
        // use new.
        return *stagefire::bench::Held<NotesFrame>([] { return std::unique_ptr<NotesFrame>(new NotesFrame); });
    }
    // The kit's caches are released while the ImGui context still exists.
    ~NotesFrame() {
        launcher::ui::ReleaseCaches();
        ImGui::DestroyContext(context_);
    }
    template <typename Draw>
    void Run(benchmark::State& state, Draw draw) {
        // Here the whole ImGui frame is inside the timing, for the baseline and the note drawing
        // alike, so both carry the same fixed cost.
        for (auto _ : state) {
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
            ImGui::Begin("notes", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs);
            benchmark::DoNotOptimize(draw());
            ImGui::End();
            ImGui::EndFrame();
        }
    }
    std::string body;   // about 20 KB of release notes
    std::vector<std::string> plain;  // the same words without mark-up, paragraph by paragraph
    // Parsed once by the constructor, so the draw benchmark does not time the parser.
    std::vector<launcher::NoteBlock> blocks;

private:
    NotesFrame() : context_(ImGui::CreateContext()) {
        ImGui::SetCurrentContext(context_);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        // The tall display gives the long column of notes room inside the window.
        io.DisplaySize = ImVec2(1280, 20000);
        io.DeltaTime = 1.0f / 60;
        // The fonts must be loaded before GetTexDataAsRGBA32 builds the atlas, and NewFrame needs
        // a built atlas.
        launcher::ui::LoadFonts();
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // A section takes 330 bytes, or 331 once its number has two digits. The loop therefore
        // stops after 61 sections, with 20,181 bytes in body and 305 paragraphs in plain.
        for (int section = 0; body.size() < 20000; ++section) {
            const std::string words = "the launcher now keeps **every** setting when an update `replaces` its files";
            // One section covers a heading, a paragraph, a list item, a nested item and a quote.
            body += "## Section " + std::to_string(section) + "\n" + words + "\n- " + words + "\n  - " + words + "\n> " + words + "\n\n";
            plain.push_back("SECTION " + std::to_string(section));
            // Four stripped copies stand for the paragraph, the two list items and the quote.
            for (int i = 0; i < 4; ++i) plain.push_back(launcher::StripInlineMarkup(words));
        }
        blocks = launcher::ParseReleaseNotes(body);
    }
    ImGuiContext* context_;
};

void WrappedBaseline(benchmark::State& state) {
    NotesFrame& frame = NotesFrame::Get();
    frame.Run(state, [&] {
        float y = 10;
        for (const std::string& paragraph : frame.plain)
            y += launcher::ui::DrawWrappedText({launcher::ui::Font::kSourceSansRegular, 15, 0}, ImVec2(10, y), 700, 1.45f,
                                               0xffd0c9c9, paragraph);
        return y;
    });
}

void NotesFrameDraw(benchmark::State& state) {
    stagefire::bench::SetGoal("release_notes/draw", 2);
    NotesFrame& frame = NotesFrame::Get();
    // The same origin and the same width of 700 as in the baseline keep the wrapping comparable.
    frame.Run(state, [&] { return launcher::DrawNoteBlocks(frame.blocks, ImVec2(10, 10), 700, true); });
}

// Fills the caller's vector and writes those same bytes to the file, 256 MiB in both.
const fs::path& DigestFile(std::vector<unsigned char>& bytes) {
    static const fs::path path = stagefire::test::ProcessTempFolder() / "archive.bin";
    bytes.resize(256u << 20);
    std::uint32_t state = 7;
    // The top byte of a 32-bit generator that wraps on overflow. From state 7 the first step gives
    // 1,025,555,898, so the first byte is 61.
    for (unsigned char& b : bytes) b = static_cast<unsigned char>((state = state * 1664525u + 1013904223u) >> 24);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

struct DigestFixture {
    // Must stay declared before path: members are initialised in declaration order, and path's
    // initialiser fills this vector.
    std::vector<unsigned char> bytes;
    fs::path path = DigestFile(bytes);
};
DigestFixture& Digest() {
    static DigestFixture fixture;
    return fixture;
}

void DigestBaseline(benchmark::State& state) {
    const DigestFixture& f = Digest();
    // Large enough for any digest of the library; SHA-256 uses 32 bytes of it.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) benchmark::DoNotOptimize(EVP_Digest(f.bytes.data(), f.bytes.size(), digest, &length, EVP_sha256(), nullptr));
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.bytes.size()));
}

void DigestOfFile(benchmark::State& state) {
    stagefire::bench::SetGoal("sha256/file", 1.3);
    const DigestFixture& f = Digest();
    // The file is hashed anew in each round; the vector only supplies the byte count below.
    for (auto _ : state) benchmark::DoNotOptimize(launcher::Sha256OfFile(f.path));
    state.SetBytesProcessed(std::int64_t(state.iterations() * f.bytes.size()));
}

// The captured character picks the input, and Name replaces the generated name so that both halves
// of a pair share a prefix.
BENCHMARK_CAPTURE(CopyBaseline, brackets, '[')->Name("strip_brackets/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Strip, brackets, '[')->Name("strip_brackets/strip")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CopyBaseline, tags, '<')->Name("strip_tags/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Strip, tags, '<')->Name("strip_tags/strip")->Unit(benchmark::kMicrosecond);
BENCHMARK(WrappedBaseline)->Name("release_notes/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(NotesFrameDraw)->Name("release_notes/draw")->Unit(benchmark::kMicrosecond);
BENCHMARK(DigestBaseline)->Name("sha256/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(DigestOfFile)->Name("sha256/file")->Unit(benchmark::kMillisecond);

}  // namespace
