// Two runs of the program with the renderer on, as a player starts it twice: the first leaves its
// pipeline storage and the driver's pipeline cache in the cache folder, records queued after its last
// frame end among them, and the second reads both and finds every shader, translation and pipeline its
// draws need stored, adding none. A run ended from outside (a signal, as the desktop or a terminal
// ends it) keeps the same for the next run.
#include <gtest/gtest.h>
#include <signal.h>
// After gtest: Xlib's None would otherwise name a macro in gtest's own types.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage.h"
#include "support/program_fixture.h"

namespace stagefire::test {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error, so
// the tests check separately that the cache exists and is not empty.
std::string FileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Both runs share one ProgramFolder, which is how the second finds the first's files. The folder
// starts without storage, so everything read back after the first run was added by it, and the
// same counts are expected in both logs: as added in the first, as from earlier runs in the
// second.
TEST(RendererProgram, ASecondRunReadsTheFirstsStorageAndCacheAndStoresNothingNew) {
    ProgramFolder program;
    program.WriteGameFiles();
    // The two files share this stem, and their endings are appended as text.
    const fs::path base = program.user_data() / "cache" / "devuvo_z_avezirod" / "51A70C3E";
    const fs::path storage = base.string() + ".pipelines";
    const fs::path cache = base.string() + ".vkcache";
    const std::vector<std::string> renderer_on = {"--devuvo_z_avezirod=true"};
    const std::map<std::string, std::string> one_second = {{"STAGEFIRE_STAND_IN_RUN_MS", "1000"}};

    const ProgramRun first = program.Run(renderer_on, one_second);
    // Asserted, not just expected, because everything below reads files that this run has to leave
    // behind.
    ASSERT_EQ(first.exit_code, 0) << first.output;
    std::vector<devuvo_z_avezirod::StoredShader> shaders;
    std::vector<devuvo_z_avezirod::StoredTranslation> translations;
    std::vector<devuvo_z_avezirod::PipelineKey> pipelines;
    ASSERT_TRUE(devuvo_z_avezirod::ReadPipelineStorage(storage, shaders, translations, pipelines)) << first.output;
    EXPECT_FALSE(shaders.empty());
    EXPECT_FALSE(translations.empty());
    EXPECT_FALSE(pipelines.empty());
    EXPECT_TRUE(first.Logged(fmt::format("[devuvo_z_avezirod] pipeline storage {}: {} shaders, {} translations and {} "
                                         "pipelines added in this run",
                                         storage.string(), shaders.size(), translations.size(), pipelines.size())))
        << first.output;
    EXPECT_TRUE(first.Logged("[devuvo_z_avezirod] pipeline cache saved at the run's end: ")) << first.output;
    ASSERT_TRUE(fs::is_regular_file(cache)) << first.output;
    // The contents are taken before the second run starts, since that run could rewrite both files
    // and leave nothing to compare with.
    const std::string cache_bytes = FileText(cache);
    EXPECT_FALSE(cache_bytes.empty());
    const std::string storage_bytes = FileText(storage);

    const ProgramRun second = program.Run(renderer_on, one_second);
    ASSERT_EQ(second.exit_code, 0) << second.output;
    // The size is in whole KB, rounded down: a cache of 5000 bytes is logged as 4 KB.
    EXPECT_TRUE(second.Logged(fmt::format("[devuvo_z_avezirod] pipeline storage {}: {} shaders, {} translations and "
                                          "{} pipelines from earlier runs; pipeline cache {} KB",
                                          storage.string(), shaders.size(), translations.size(), pipelines.size(),
                                          cache_bytes.size() / 1024)))
        << second.output;
    EXPECT_TRUE(second.Logged(fmt::format("[devuvo_z_avezirod] pipeline storage {}: 0 shaders, 0 translations and 0 "
                                          "pipelines added in this run",
                                          storage.string())))
        << second.output;
    // The driver took the first run's bytes, and this run changed nothing in them.
    EXPECT_TRUE(second.Logged(fmt::format("[devuvo_z_avezirod] pipeline cache {}: unchanged in this run, not saved "
                                          "again",
                                          cache.string())))
        << second.output;
    // Equal bytes ask for more than the zero counts above: entries written again in another order
    // would keep the counts but fail here.
    EXPECT_EQ(FileText(storage), storage_bytes);
    EXPECT_EQ(FileText(cache), cache_bytes);
}

TEST(RendererProgram, ARunEndedByASignalAfterItsFirstPictureKeepsItsCacheForTheNextRun) {
    struct Case {
        const char* name;
        int signal;
    };
    constexpr Case kCases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    const std::vector<std::string> renderer_on = {"--devuvo_z_avezirod=true"};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new folder for each signal, so that a cache saved after one cannot pass for the cache
        // of the next.
        ProgramFolder program;
        program.WriteGameFiles();
        const fs::path base = program.user_data() / "cache" / "devuvo_z_avezirod" / "51A70C3E";
        const fs::path storage = base.string() + ".pipelines";
        const fs::path cache = base.string() + ".vkcache";

        // A title that would run for a minute: only the signal ends it.
        const ProgramRun ended = program.RunAndSignal(renderer_on, {{"STAGEFIRE_STAND_IN_RUN_MS", "60000"}},
                                                      "renderer.present first", {c.signal});
        // A single signal counts as an ordinary close and ends with 0, unlike the second signal in
        // the last test, which gives 128 plus its number.
        ASSERT_EQ(ended.exit_code, 0) << ended.output;
        EXPECT_TRUE(ended.Logged(std::string("[ui] asked to close by ") + c.name)) << ended.output;
        EXPECT_TRUE(ended.Logged("Window closing, shutting down...")) << ended.output;
        EXPECT_TRUE(ended.Logged("[devuvo_z_avezirod] pipeline cache saved at the run's end: ")) << ended.output;
        ASSERT_TRUE(fs::is_regular_file(cache)) << ended.output;
        const std::string cache_bytes = FileText(cache);
        ASSERT_FALSE(cache_bytes.empty());
        std::vector<devuvo_z_avezirod::StoredShader> shaders;
        std::vector<devuvo_z_avezirod::StoredTranslation> translations;
        std::vector<devuvo_z_avezirod::PipelineKey> pipelines;
        ASSERT_TRUE(devuvo_z_avezirod::ReadPipelineStorage(storage, shaders, translations, pipelines)) << ended.output;
        EXPECT_FALSE(pipelines.empty());

        const ProgramRun next = program.Run(renderer_on, {{"STAGEFIRE_STAND_IN_RUN_MS", "300"}});
        ASSERT_EQ(next.exit_code, 0) << next.output;
        // The expected text starts in the middle of the line, after the counts, so only the size
        // of the cache is tied to the run that was ended.
        EXPECT_TRUE(next.Logged(fmt::format("pipelines from earlier runs; pipeline cache {} KB", cache_bytes.size() / 1024)))
            << next.output;
        EXPECT_FALSE(next.Logged("pipeline cache: cannot")) << next.output;
    }
}

// Has the X server close the connection of the program `pid` (the one its window was made on), as a
// server that ends or a session that closes does; false when no window of it is found.
bool CloseTheConnectionOf(pid_t pid) {
    // A connection of the test's own, to the display named in the environment. Closing the game's
    // connection leaves this one usable for the cleanup below.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    // True asks for the atom only if it already exists. If no client has ever set such a property
    // the answer is None, and the search is skipped.
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    bool closed = false;
    // XQueryTree lists direct children only, so the window is looked for right below the root and
    // not inside a window manager's frame.
    if (pid_atom != None && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !closed; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0;
            unsigned long after = 0;
            unsigned char* data = nullptr;
            // Reads one 32-bit item. Xlib hands out items of format 32 as unsigned long, 8 bytes
            // each on 64-bit Linux, hence the cast. A window without the property also returns
            // Success, but with no items and format 0, which the other conditions turn away.
            if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &data) == Success &&
                data && items == 1 && format == 32 && pid_t(*reinterpret_cast<unsigned long*>(data)) == pid) {
                // Any resource of a client identifies it here. The server closes that client's
                // connection but sends the process no signal, so the program has to notice the
                // loss by itself.
                XKillClient(display, children[i]);
                closed = true;
            }
            // Xlib allocates the data for windows that do not match too, so it is freed in every
            // round and not only on a hit.
            if (data) XFree(data);
        }
        if (children) XFree(children);
    }
    // Sends the queued kill request and waits until the server has handled it, so the result is
    // not returned before the connection is cut.
    XSync(display, False);
    XCloseDisplay(display);
    return closed;
}

TEST(RendererProgram, ALostDisplayEndsTheRunInOrderWithOneAndKeepsItsCache) {
    ProgramFolder program;
    program.WriteGameFiles();
    const fs::path cache = program.user_data() / "cache" / "devuvo_z_avezirod" / "51A70C3E.vkcache";
    bool closed = false;
    // The callback runs while the game does and leaves its result in closed, which is read after
    // the run.
    const ProgramRun ended = program.RunUntil({"--devuvo_z_avezirod=true"}, {{"STAGEFIRE_STAND_IN_RUN_MS", "60000"}},
                                              "renderer.present first",
                                              [&closed](pid_t pid) { closed = CloseTheConnectionOf(pid); });
    // Comes first because without the cut connection the exit code and the log would say nothing
    // about a lost display.
    ASSERT_TRUE(closed) << "no window of the game on the display\n" << ended.output;
    // A lost display ends with 1 where a signal gives 0, though the cache is saved in both cases.
    EXPECT_EQ(ended.exit_code, 1) << ended.output;
    EXPECT_TRUE(ended.Logged("[ui] the connection to the X server was lost: the game ends")) << ended.output;
    EXPECT_TRUE(ended.Logged("[devuvo_z_avezirod] pipeline cache saved at the run's end: ")) << ended.output;
    EXPECT_TRUE(fs::is_regular_file(cache)) << ended.output;
    // The C++ runtime prints these words when an exception is left uncaught, so their absence
    // shows an orderly end.
    EXPECT_FALSE(ended.Logged("terminate called")) << ended.output;
}

TEST(RendererProgram, ASecondSignalWhileTheRunEndsEndsTheProcessAtOnce) {
    ProgramFolder program;
    program.WriteGameFiles();
    const ProgramRun ended = program.RunAndSignal({"--devuvo_z_avezirod=true"}, {{"STAGEFIRE_STAND_IN_RUN_MS", "60000"}},
                                                  "renderer.present first", {SIGTERM, SIGTERM});
    // The shell's convention for a process ended by a signal: SIGTERM is 15, so 143 is expected.
    // The cache is not checked, as a process that ends at once need not have saved it.
    EXPECT_EQ(ended.exit_code, 128 + SIGTERM) << ended.output;
    EXPECT_TRUE(ended.Logged("a second close signal came while the program closes: it ends at once")) << ended.output;
}

}  // namespace
}  // namespace stagefire::test
