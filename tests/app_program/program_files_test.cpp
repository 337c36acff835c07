// The program started with something other than a readable file where each start-up file goes: every
// start ends promptly with its exit code and a line that names the file and what it is, and leaves
// what stood there as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_fixture.h"

namespace stagefire::test {
namespace {

namespace fs = std::filesystem;

// Starts the program once for each pairing of a start-up file with an odd thing in its place, and
// checks how it ends. For a row of the table, Place puts the odd thing at the file's path in a
// fresh program folder, Fingerprint notes what stands there, and the program runs with the row's
// arguments. Exit code, output line, time taken and a second fingerprint are then compared with
// the row's Expected. The order matters: the game files are written before Place, which clears the
// path first, and the first fingerprint is taken before the run.
enum class Kind { kFolder, kFifo, kDevZeroLink, kDanglingLink, kLinkLoop, kHugeSparse, kEmpty };

const char* Name(Kind kind) {
    switch (kind) {
        case Kind::kFolder: return "a folder";
        case Kind::kFifo: return "a FIFO";
        case Kind::kDevZeroLink: return "a link to /dev/zero";
        case Kind::kDanglingLink: return "a dangling link";
        case Kind::kLinkLoop: return "a link to itself";
        case Kind::kHugeSparse: return "a 20 GiB sparse file";
        case Kind::kEmpty: return "an empty file";
    }
    // Reached only by a value that is none of the enumerators, since the switch returns for each
    // of them.
    return "?";
}

// 20 * 2^30 = 21474836480, the number of bytes the expected lines quote. It lies above both limits
// they name, 4 MiB and 512 MiB. The 64-bit type is needed because the shift would overflow a
// 32-bit int.
constexpr std::uint64_t kHugeSize = std::uint64_t{20} << 30;

// A start that meets an odd file ends at once (well under a second, a sanitizer's build included).
constexpr int kSecondsForEachStart = 5;

// Puts `kind` at `path`; a dangling link points at "<path>.target" in the same folder.
void Place(Kind kind, const fs::path& path) {
    // The parent may not exist yet: with game_files false nothing has made the assets folder.
    // Clearing the path next matters because mkfifo and the link calls fail on a name that is
    // taken; remove_all removes a link itself, not what it points at.
    fs::create_directories(path.parent_path());
    fs::remove_all(path);
    switch (kind) {
        case Kind::kFolder:
            fs::create_directory(path);
            break;
        case Kind::kFifo:
            // A failed ASSERT returns from this function only, and the test goes on with whatever
            // stands at the path. ASSERT also needs a void function, so Place has no result to
            // report.
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
            break;
        case Kind::kDevZeroLink:
            fs::create_symlink("/dev/zero", path);
            break;
        case Kind::kDanglingLink:
            fs::create_symlink(path.filename().string() + ".target", path);
            break;
        case Kind::kLinkLoop:
            // The link's target is its own file name, so resolving it never ends and the system
            // gives up with "Too many levels of symbolic links", the text the expected lines
            // carry.
            fs::create_symlink(path.filename(), path);
            break;
        case Kind::kHugeSparse: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            // Extends the file without writing data, so on a file system with sparse files it
            // takes up next to no space although its size reads as 20 GiB.
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kHugeSize)), 0);
            ::close(fd);
            break;
        }
        case Kind::kEmpty:
            WriteFileBytes(path, {});
            break;
    }
}

// What stands at `path`, as far as a start must not change it.
std::string Fingerprint(const fs::path& path) {
    std::error_code error;
    // Looks at the link itself and not at its target. Otherwise the link to /dev/zero would read
    // as a device, the dangling link as nothing, and the loop as an error.
    const fs::file_status status = fs::symlink_status(path, error);
    switch (status.type()) {
        case fs::file_type::symlink: return "link to " + fs::read_symlink(path, error).string();
        case fs::file_type::directory: return fs::is_empty(path, error) ? "empty folder" : "folder with files";
        case fs::file_type::fifo: return "fifo";
        // A regular file is known by its size alone: an empty stagefire.toml is "file of 0" before
        // the start and must have another size after it.
        case fs::file_type::regular: return "file of " + std::to_string(fs::file_size(path, error));
        case fs::file_type::not_found: return "nothing";
        // Also covers a status that could not be read, because the error_code overloads report a
        // failure instead of throwing.
        default: return "other";
    }
}

struct StartUpFile {
    const char* name;
    std::string relative;                // where it lies in the program folder
    std::vector<std::string> arguments;  // "@" stands for the file's path
    // False for the rows about the executable, where the odd thing is all the program finds in the
    // game's place.
    bool game_files = true;
};

struct Expected {
    int exit_code;
    std::string line;       // "@" stands for the file's path; found in the output
    // The defaults suit a file that is refused or only read, so most rows give just a code and a
    // line. Only the empty stagefire.toml expects a change.
    bool kept_as_it_was = true;  // otherwise it must have changed
    // Goes together with kept_as_it_was: the link itself stays the same while the file it names
    // comes into being.
    bool makes_link_target = false;  // a dangling link's target is written where it points
};

std::string WithPath(std::string text, const fs::path& path) {
    // The search goes on behind the inserted path, so an "@" within the path is not replaced
    // again. In "--install_content=@" the sign is at 18; with a path of 10 characters the next
    // search starts at 28.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + path.string().size())) {
        text.replace(at, 1, path.string());
    }
    return text;
}

TEST(ProgramStartUpFiles, EachFileThatIsNotARegularFileIsRefusedPromptlyWithALineNamingIt) {
    const std::string config = "stagefire.toml";
    const std::string options = "stagefire_options.toml";
    const std::string executable = "assets/default.xex";
    const std::string package = "dlc.pkg";
    // The run modes end right after the environment stage, so a file they leave alone ends with 0.
    const std::vector<std::string> achievements = {"--achievements_cache_only=true"};

    struct Case {
        StartUpFile file;
        Kind kind;
        Expected expected;
    };
    const StartUpFile config_file{"stagefire.toml", config, achievements};
    const StartUpFile options_file{"stagefire_options.toml", options, achievements};
    // No arguments, so this is an ordinary start, which has to judge the game files by itself. The
    // next entry puts the same file before a run mode, whose lines and codes differ.
    const StartUpFile game_executable{"default.xex, game", executable, {}, false};
    const StartUpFile mode_executable{"default.xex, achievements mode", executable, achievements, false};
    const StartUpFile content_package{"content package", package, {"--install_content=@"}};
    // The pipeline tool modes run without the executable: whatever stands in its place, they run.
    const StartUpFile tool_executable{"default.xex, make-list mode", executable,
                                      {"--devuvo_z_avezirod_make_pipeline_list=x"}, false};
    // Exit code 1 is the tool's own complaint about its inputs. Seeing that line shows the start
    // got past the executable, whatever stood there.
    const Expected tool_ran{1, "[devuvo_z_avezirod] make_pipeline_list: no inputs, or the profile names no title or "
                               "shader files"};
    // The same kind ends differently by file: a folder as stagefire.toml or stagefire_options.toml
    // still ends with 0, since the program can do without their settings, while a folder as the
    // executable or the package ends with 1.
    const Case cases[] = {
        {config_file, Kind::kFolder, {0, "[startup] @: cannot be read (a folder); not completed"}},
        {config_file, Kind::kFifo, {0, "[startup] @: cannot be read (a FIFO, not a regular file); not completed"}},
        {config_file, Kind::kDevZeroLink,
         {0, "[startup] @: cannot be read (a device, not a regular file); not completed"}},
        {config_file, Kind::kHugeSparse,
         {0, "[startup] @: cannot be read (larger than 4 MiB (21474836480 bytes)); not completed"}},
        {config_file, Kind::kDanglingLink, {0, "[startup] User data: ", true, true}},
        {config_file, Kind::kLinkLoop,
         {0, "[startup] @: cannot be read (unreadable (Too many levels of symbolic links)); not completed"}},
        {config_file, Kind::kEmpty, {0, "[startup] User data: ", false}},

        {options_file, Kind::kFolder, {0, "[config] @: cannot be read: it is a folder; nothing applied"}},
        {options_file, Kind::kFifo, {0, "[config] @: cannot be read: it is a FIFO, not a regular file; nothing applied"}},
        {options_file, Kind::kDevZeroLink,
         {0, "[config] @: cannot be read: it is a device, not a regular file; nothing applied"}},
        {options_file, Kind::kDanglingLink, {0, "[options] @ does not exist: using stagefire.toml"}},
        {options_file, Kind::kLinkLoop,
         {0, "[config] @: cannot be read: it is unreadable (Too many levels of symbolic links); nothing applied"}},
        {options_file, Kind::kHugeSparse,
         {0, "[config] @: cannot be read: it is larger than 4 MiB (21474836480 bytes); nothing applied"}},
        {options_file, Kind::kEmpty, {0, "[options] monitor="}},

        {game_executable, Kind::kFolder, {1, "[startup] Game files not usable: @ is a folder"}},
        {game_executable, Kind::kFifo, {1, "[startup] Game files not usable: @ is a FIFO, not a regular file"}},
        {game_executable, Kind::kDevZeroLink,
         {1, "[startup] Game files not usable: @ is a device, not a regular file"}},
        {game_executable, Kind::kDanglingLink, {1, "[startup] Game files not found: @ does not exist"}},
        {game_executable, Kind::kHugeSparse,
         {1, "[startup] Game files not usable: @ is larger than 512 MiB (21474836480 bytes)"}},
        // An empty file is never the game: the player is asked, and a No is the player's choice.
        {game_executable, Kind::kEmpty, {2, "[startup] @: CRC32 00000000, expected "}},

        {mode_executable, Kind::kFolder,
         {1, "achievements_cache_only: failed to load the executable: C00000BA (a folder, not a file)"}},
        {mode_executable, Kind::kFifo,
         {1, "achievements_cache_only: failed to load the executable: C0000024 (not a regular file)"}},
        {mode_executable, Kind::kDevZeroLink,
         {1, "[runtime] game:\\default.xex cannot be read: @ is a device, not a regular file"}},
        {mode_executable, Kind::kDanglingLink,
         {1, "achievements_cache_only: failed to load the executable: C0000034 (no such file)"}},
        {mode_executable, Kind::kHugeSparse,
         {1, "achievements_cache_only: failed to load the executable: C0000904 (the file is too large)"}},
        {mode_executable, Kind::kEmpty,
         {1, "achievements_cache_only: failed to load the executable: C000007B (not an executable of this format)"}},

        {tool_executable, Kind::kFifo, tool_ran},
        {tool_executable, Kind::kDanglingLink, tool_ran},
        {tool_executable, Kind::kLinkLoop, tool_ran},

        {content_package, Kind::kFolder, {1, "[content] @ refused: it is a folder"}},
        {content_package, Kind::kFifo, {1, "[content] @ refused: it is a FIFO, not a regular file"}},
        {content_package, Kind::kDevZeroLink, {1, "[content] @ refused: it is a device, not a regular file"}},
        {content_package, Kind::kDanglingLink, {1, "[content] @ cannot be opened"}},
        {content_package, Kind::kHugeSparse, {1, "[content] @ refused: "}},
        {content_package, Kind::kEmpty, {1, "[content] @ refused: it is empty"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file.name) + " as " + Name(c.kind));
        // A new folder for each row, so neither the placed file nor anything a start wrote can
        // affect the next one.
        ProgramFolder program;
        // Each start has its own few seconds: one that blocks is killed then and shows as exit code 137.
        program.set_time_limit(kSecondsForEachStart);
        // Must come before Place, which then replaces whatever was written at the path under test.
        if (c.file.game_files) program.WriteGameFiles();
        const fs::path path = program.path() / c.file.relative;
        Place(c.kind, path);
        const std::string before = Fingerprint(path);
        std::vector<std::string> arguments;
        for (const std::string& argument : c.file.arguments) arguments.push_back(WithPath(argument, path));

        const auto start = std::chrono::steady_clock::now();
        // Message boxes are answered with "no", so a start that asks does not wait for a player.
        // The empty executable's row relies on it: the refusal ends the program with 2.
        const ProgramRun run = program.Run(arguments, {{"REXTEST_BOX_ANSWERS", "no"}});
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The same five seconds as the kill limit, so a start that had to be killed fails here as
        // well as on its exit code.
        EXPECT_LT(took.count(), kSecondsForEachStart) << "the start took " << took.count() << " s";
        EXPECT_EQ(run.exit_code, c.expected.exit_code) << run.output;
        EXPECT_TRUE(run.Logged(WithPath(c.expected.line, path))) << WithPath(c.expected.line, path) << "\n"
                                                                << run.output;
        // The fingerprint is of the link and not of its target, so a dangling link counts as kept
        // even when the program wrote the file it points at.
        if (c.expected.kept_as_it_was) {
            EXPECT_EQ(Fingerprint(path), before);
        } else {
            EXPECT_NE(Fingerprint(path), before);
        }
        if (c.expected.makes_link_target) {
            // The same name Place gave the link as its target: for stagefire.toml this is
            // stagefire.toml.target beside it.
            const fs::path target = path.string() + ".target";
            // The size is asked only once the file is known to exist, because this form of
            // file_size throws on a missing one.
            EXPECT_TRUE(fs::is_regular_file(target) && fs::file_size(target) > 0) << Fingerprint(target);
        }
        // Holds for each row, those with exit code 0 included: the start has to end before it
        // creates a window.
        EXPECT_FALSE(run.Journaled("ui.window.create"));
    }
}

}  // namespace
}  // namespace stagefire::test
