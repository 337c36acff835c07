// The program's starts that need no display: the rejected game folder, the run modes, the tool mode
// and the failures before any window.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/program_fixture.h"
#include "support/stfs_content_writer.h"
#include "support/stfs_package_writer.h"

namespace stagefire::test {
namespace {

// A folder that does not exist counts as empty, so a test can say that nothing was written without
// caring whether the program got as far as making the folder. The error code overloads keep a
// failed lookup from throwing out of the test.
bool FolderIsEmpty(const std::filesystem::path& folder) {
    std::error_code error;
    return !std::filesystem::exists(folder, error) || std::filesystem::is_empty(folder, error);
}

// Reads the bytes unchanged, so the result also serves for comparing icons and package contents. A
// file that cannot be opened reads as an empty string, so a caller whose check would also pass on
// empty text has to make sure first that there is text.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether `output` holds `prefix` followed by a status of eight upper-case hexadecimal digits.
bool LoggedWithStatus(const std::string& output, const std::string& prefix) {
    // A match whose status does not fit is not the end: the search goes on one character later, so
    // a later occurrence of the prefix can still make the result true.
    for (std::size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1)) {
        // The match lies wholly inside the output, so the start handed to substr is at most its
        // length and cannot throw. Near the end substr returns fewer than eight characters, which
        // the size test below turns down.
        const std::string status = output.substr(at + prefix.size(), 8);
        if (status.size() == 8 && std::all_of(status.begin(), status.end(), [](char c) {
                // isdigit is undefined for negative values other than EOF, hence the cast for
                // bytes above 0x7F. "C0000001" passes and "c0000001" does not, since lower-case
                // letters are not accepted.
                return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
            })) {
            return true;
        }
    }
    return false;
}

// Where the launcher finds an installed package of the title (content type 2) and its header file.
std::filesystem::path ContentFolder(const ProgramFolder& program) {
    return program.user_data() / "0000000000000000" / "51A70C3E" / "00000002";
}
std::filesystem::path HeaderFolder(const ProgramFolder& program) {
    return program.user_data() / "0000000000000000" / "51A70C3E" / "Headers" / "00000002";
}

// The folder is left without WriteGameFiles, which is what makes the environment stage fail. The
// journal is checked as well as the log, because it shows which stage ended the start.
TEST(ProgramStart, WithoutGameFilesEndsWithOneAndMakesNoWindow) {
    ProgramFolder program;
    const ProgramRun run = program.Run({});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.Logged("Game files not found")) << run.output;
    // Without a display the box's text goes to stderr under its title.
    EXPECT_TRUE(run.Logged("Stagefire: Game files not found.")) << run.output;
    EXPECT_TRUE(run.Journaled("app.initialize environment_failed"));
    EXPECT_FALSE(run.Journaled("ui.window.create"));
    // The teardown still runs in its order, with nothing to tear down.
    EXPECT_LT(run.JournalIndex("app.teardown 1 "), run.JournalIndex("app.teardown 9 "));
}

TEST(ProgramStart, AnotherBuildOfTheGameStartsOnlyWhenThePlayerSaysYes) {
    struct Case {
        std::vector<std::string> arguments;
        std::string answer;
        int exit_code;
        std::string branch;
    };
    // With Yes the start goes on to the presentation stage, which the unknown plugin then ends. No
    // ends with 2, which tells the launcher that the player chose so and nothing failed.
    const Case cases[] = {
        {{}, "no", 2, "app.initialize environment_failed"},
        {{"--gpu_plugin=other"}, "yes", 1, "app.initialize presentation_failed"},
        {{"--install_content=p"}, "no", 2, "app.initialize environment_failed"},  // this mode checks the files
    };
    // Each case gets a folder of its own, so a configuration or log left by one start cannot
    // influence the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer + " " + c.branch);
        ProgramFolder program;
        program.WriteGameFiles(/*supported_build=*/false);
        // The answer to the message box comes from the environment, so nobody has to click. The
        // exit code alone would not tell the stages apart, so the journaled branch is compared
        // too.
        const ProgramRun run = program.Run(c.arguments, {{"REXTEST_BOX_ANSWERS", c.answer}});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
        EXPECT_TRUE(run.Journaled(c.branch)) << run.output;
        EXPECT_FALSE(run.Journaled("ui.window.create"));
    }
}

// The achievements mode serves here only as a start that ends by itself with 0 and needs no
// display; what is tested are the folder lines logged on the way.
TEST(ProgramStart, FoldersComeFromTheCommandLineAndTheDebugLinesKeepTheirSpacing) {
    ProgramFolder program;
    program.WriteGameFiles();
    // A root key written only in the configuration file moves no folder: the file is read after them.
    std::ofstream(program.path() / "stagefire.toml") << "game_data_root = \"/elsewhere\"\n";
    const ProgramRun run = program.Run({"--log_level=debug", "--cache_root=c", "--achievements_cache_only=true"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // The runs of blanks are part of the expected text. The line break after "c" pins the end of
    // the cache root: without it any path beginning with "c" would match. It also shows that a
    // relative root is logged as it was given.
    const std::string expected[] = {
        "Loaded config: " + (program.path() / "stagefire.toml").string(),
        "stagefire starting",
        "  Game directory: " + (program.path() / "assets").string(),
        "  User data:      " + program.user_data().string(),
        "  Cache root:     c\n",
    };
    for (const std::string& line : expected) EXPECT_TRUE(run.Logged(line)) << line << "\n" << run.output;
    EXPECT_FALSE(run.Logged("/elsewhere")) << run.output;
    // No update folder was given, so its line has to be absent altogether.
    EXPECT_FALSE(run.Logged("  Update data:")) << run.output;
}

TEST(ProgramStart, TheRunModesLogBesideTheGameAndLeaveItsLogAsItWas) {
    ProgramFolder program;
    const std::filesystem::path logs = program.path() / "logs";
    // A start that fails, as the launcher then shows it; its log is what the player is sent to.
    EXPECT_EQ(program.Run({}).exit_code, 1);
    // This text is the reference for the loop below, which compares the whole file with it after
    // each run mode.
    const std::string failed = ReadText(logs / "stagefire.log");
    // An assertion, not an expectation: a missing log reads as an empty string, and the later
    // comparisons would then hold without proving anything.
    ASSERT_NE(failed.find("Game files not found"), std::string::npos) << failed;
    struct Case {
        std::vector<std::string> arguments;
        const char* log;
    };
    // The exit codes are not compared in the loop, because the package is missing and the list has
    // no inputs, so those two modes end with a failure. Their logs have to be written all the
    // same.
    const Case cases[] = {
        {{"--achievements_cache_only=true"}, "stagefire_achievements.log"},
        {{"--install_content=missing.pkg"}, "stagefire_install_content.log"},
        {{"--devuvo_z_avezirod_make_pipeline_list=" + (program.path() / "out.list").string()}, "stagefire_pipelines.log"},
    };
    // The game files may only appear now, since the failed start above depends on their absence.
    program.WriteGameFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        const ProgramRun run = program.Run(c.arguments);
        EXPECT_TRUE(run.Logged("[startup] User data: ")) << run.output;
        EXPECT_NE(ReadText(logs / c.log).find("[startup] User data: "), std::string::npos) << run.output;
        // Equality of the whole text catches a truncated log as well as lines appended to it.
        EXPECT_EQ(ReadText(logs / "stagefire.log"), failed);
    }
    // Playing writes the game's log again.
    program.Run({"--gpu_plugin=other"});
    // With the game files in place this start fails later, at the unknown plugin, so the old
    // message can only be gone if the log was started afresh.
    EXPECT_EQ(ReadText(logs / "stagefire.log").find("Game files not found"), std::string::npos);
}

// Both modes are asked for at once to fix their order. The unsupported build would raise the
// question box in a start that checks the files, so the missing box shows that this mode does not
// check them.
TEST(ProgramStart, AchievementsModeNeedsNoCheckedGameFilesAndWinsOverInstall) {
    ProgramFolder program;
    program.WriteGameFiles(/*supported_build=*/false);
    const ProgramRun run = program.Run({"--achievements_cache_only=true", "--install_content=p"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.Journaled("app.initialize achievements_cache_only"));
    EXPECT_FALSE(run.Journaled("app.initialize install_content"));
    EXPECT_FALSE(run.Journaled("ui.message_box"));
    EXPECT_FALSE(run.Journaled("ui.window.create"));
    // Without the title's definitions nothing is written, and the line says so instead of a count.
    EXPECT_TRUE(run.Logged("achievements_cache_only: the title has no achievement list to write; nothing written to " +
                           (program.user_data() / "achievements").string()))
        << run.output;
    EXPECT_FALSE(run.Logged("achievements written to")) << run.output;
    // The install folder lies under this one, so its emptiness confirms that the second argument
    // had no effect.
    EXPECT_TRUE(FolderIsEmpty(program.user_data() / "0000000000000000"));
}

TEST(ProgramStart, AchievementsModeWritesTheListAndIconsTheLauncherReads) {
    ProgramFolder program;
    program.WriteGameFiles();
    // The same bytes are written as the source icon and compared with the exported one at the end,
    // so a re-encoded image would fail the test.
    const std::vector<std::uint8_t> icon = FakePng(64, 0x33);
    WriteFileBytes(program.path() / "defs" / "first.png", icon);
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the program starts. It creates no folders, so "defs" has to exist by now. Only the
    // first entry names an icon, and the second shows that an entry without one is still counted.
    std::ofstream(program.path() / "defs" / "achievements.toml") << R"([[achievements]]
id = 1
gamerscore = 10
icon = "first.png"
label = { en = "First Note" }

[[achievements]]
id = 2
gamerscore = 20
label = { en = "Encore" }
)";
    const ProgramRun run = program.Run({"--achievements_cache_only=true"},
                                       {{"REXTEST_ACHIEVEMENTS", (program.path() / "defs" / "achievements.toml").string()}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::filesystem::path folder = program.user_data() / "achievements";
    EXPECT_TRUE(run.Logged("achievements_cache_only: 2 achievements written to " + folder.string())) << run.output;
    EXPECT_NE(ReadText(folder / "51A70C3E.info.toml").find("Encore"), std::string::npos);
    // The icon is stored under the achievement's id, so "first.png" of id 1 becomes
    // 51A70C3E/1.png.
    EXPECT_EQ(ReadText(folder / "51A70C3E" / "1.png"), std::string(icon.begin(), icon.end()));
    EXPECT_FALSE(run.Journaled("ui.window.create"));
}

// One table for the modes that end without playing. A new case needs its arguments, its
// environment and the start of the line it must log; the loop supplies the files and the checks
// that are common to all cases.
TEST(ProgramStart, RunModeFailuresEndWithOneAndTheLineThatSaysWhy) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // "@" stands for the program folder
        std::map<std::string, std::string> environment;
        std::string line;                    // "@" stands for the program folder
        bool game_files = true;
    };
    // The placeholder stays in the text because the program folder does not exist yet; each case
    // replaces it with the path of its own folder.
    const std::string definitions = "@/defs/achievements.toml";
    const Case cases[] = {
        {"achievements, runtime set-up", {"--achievements_cache_only=true"}, {{"REXTEST_FAULTS", "runtime.setup"}},
         "achievements_cache_only: runtime setup failed: C0000001"},
        {"achievements, unusable user data folder", {"--achievements_cache_only=true", "--user_data_root=@/a_file"},
         {{"REXTEST_ACHIEVEMENTS", definitions}},
         "achievements_cache_only: the achievement list could not be written to @/a_file/achievements"},
        {"install, runtime set-up", {"--install_content=missing.pkg"}, {{"REXTEST_FAULTS", "runtime.setup"}},
         "install_content: runtime setup failed: C0000001"},
        {"install, missing package", {"--install_content=missing.pkg"}, {}, "install_content: missing.pkg not installed: "},
        {"install, empty file", {"--install_content=@/empty.pkg"}, {}, "install_content: @/empty.pkg not installed: "},
        {"install, random bytes", {"--install_content=@/random.pkg"}, {}, "install_content: @/random.pkg not installed: "},
        {"install, a folder", {"--install_content=@/defs"}, {}, "install_content: @/defs not installed: "},
        {"install, the parent folder", {"--install_content=.."}, {}, "install_content: .. not installed: "},
        {"make list, no inputs", {"--devuvo_z_avezirod_make_pipeline_list=@/out.list"}, {},
         "[devuvo_z_avezirod] make_pipeline_list: no inputs, or the profile names no title or shader files", false},
        {"make list, unreadable game files",
         {"--devuvo_z_avezirod_make_pipeline_list=@/out.list", "--devuvo_z_avezirod_pipeline_list_inputs=@/missing"},
         {}, "[devuvo_z_avezirod] make_pipeline_list: none of the game's shader files could be read", false},
        {"prepare, unwritable progress file", {"--devuvo_z_avezirod_prepare_pipelines=@/no/such/folder/progress"}, {},
         "[devuvo_z_avezirod] prepare_pipelines: cannot write the progress file @/no/such/folder/progress", false},
    };
    // Replaces every placeholder: with the folder /tmp/x, "@/out.list" becomes "/tmp/x/out.list".
    // The search resumes inside the inserted path, so this counts on the folder's path holding no
    // '@' of its own. The text is taken by value, which leaves the table unchanged.
    const auto in_folder = [](std::string text, const ProgramFolder& program) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 1)) {
            text.replace(at, 1, program.path().string());
        }
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder program;
        // The pipeline tool cases turn this off, because those modes have to reach their own error
        // line without game files.
        if (c.game_files) program.WriteGameFiles();
        // A regular file where a folder is wanted: "@/a_file/achievements" cannot be created below
        // it, which gives the write failure without relying on permissions, which would not stop a
        // run as root.
        WriteFileBytes(program.path() / "a_file", {1});
        WriteFileBytes(program.path() / "empty.pkg", {});
        // The files for all cases are made each time, although a case uses at most a few of them;
        // this keeps the table free of set-up code.
        WriteFileBytes(program.path() / "random.pkg", PatternBytes(70000, 9));
        const std::string achievement = "[[achievements]]\nid = 1\ngamerscore = 10\n";
        // The braces hold two iterators, which do not convert to bytes, so the vector is built
        // from the range of characters and not from a list of two elements.
        WriteFileBytes(program.path() / "defs" / "achievements.toml", {achievement.begin(), achievement.end()});
        std::vector<std::string> arguments;
        for (const std::string& argument : c.arguments) arguments.push_back(in_folder(argument, program));
        std::map<std::string, std::string> environment;
        // The environment needs the replacement too, since the path of the definitions travels in
        // it.
        for (const auto& [name, value] : c.environment) environment[name] = in_folder(value, program);
        const ProgramRun run = program.Run(arguments, environment);
        EXPECT_EQ(run.exit_code, 1) << run.output;
        // The lines for packages stop after "not installed: ", so the reason that follows is free
        // to differ between a missing file, a folder and random bytes.
        EXPECT_TRUE(run.Logged(in_folder(c.line, program))) << run.output;
        // Success lines are ruled out as well, so a mode that reports a failure and then carries
        // on to report success does not pass.
        EXPECT_FALSE(run.Logged(" installed for title ")) << run.output;
        EXPECT_FALSE(run.Logged("achievements written to")) << run.output;
        EXPECT_FALSE(run.Journaled("ui.window.create"));
    }
}

TEST(ProgramStart, PackageWithNonAsciiNamesInstallsUnderItsUtf8Names) {
    ProgramFolder program;
    program.WriteGameFiles();
    // The name mixes a dash, umlauts and a music symbol, which take two or three bytes each in
    // UTF-8, so treating bytes as characters would change it.
    const std::string package_name = "Lieder \u2013 Gr\u00f6\u00dfe \u266a.pkg";
    StfsContent content;
    // The last argument of the third entry is the index of its parent: 1 is the folder before it,
    // so the file lands inside that folder. 5000 bytes need two of the format's 4096-byte blocks,
    // while 70 fit in one.
    content.entries = {StfsFile("canci\u00f3n.dat", PatternBytes(5000, 1)), StfsFolder("\u66f2"),
                       StfsFile("\u00e4.bin", PatternBytes(70, 2), 1)};
    StfsPackage header;
    header.display_names = {u"Lieder"};
    const std::filesystem::path package = program.path() / package_name;
    WriteFileBytes(package, WriteStfsPackage(header, content));

    const ProgramRun run = program.Run({"--install_content=" + package.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_TRUE(run.Journaled("app.initialize install_content"));
    EXPECT_TRUE(run.Logged("install_content: " + package.string() + " installed for title 51A70C3E in " +
                           program.user_data().string()))
        << run.output;
    // The installed folder takes the package's file name with its extension, not the display name
    // "Lieder" from the header.
    const std::filesystem::path installed = ContentFolder(program) / package_name;
    // Indices 0 and 2 are the two files; index 1 is the folder and has no contents to compare.
    const auto& first = content.entries[0].data;
    const auto& nested = content.entries[2].data;
    EXPECT_EQ(ReadText(installed / "canci\u00f3n.dat"), std::string(first.begin(), first.end()));
    EXPECT_EQ(ReadText(installed / "\u66f2" / "\u00e4.bin"), std::string(nested.begin(), nested.end()));
    EXPECT_TRUE(std::filesystem::is_regular_file(HeaderFolder(program) / (package_name + ".header")));
    EXPECT_FALSE(run.Journaled("ui.window.create"));
}

TEST(ProgramStart, RefusedPackageInstallsNothingAndEndsWithOne) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    StfsContent escaping;
    // The harmless file comes first on purpose: if the package were unpacked entry by entry before
    // the bad name was noticed, first.dat would remain and the emptiness check below would fail.
    escaping.entries = {StfsFile("first.dat", PatternBytes(10, 3)), StfsFile("../evil", PatternBytes(10, 4))};
    std::vector<std::uint8_t> cut = WriteStfsHeader(StfsPackage{});
    cut.resize(0x200);  // cut off inside its header: no volume descriptor, no file table
    const Case cases[] = {
        {"broken.pkg", cut},
        {"evil.pkg", WriteStfsPackage(StfsPackage{}, escaping)},
    };
    // Neither package is usable, but they fail at different depths: one in its header, the other
    // only once its file names are looked at.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFolder program;
        program.WriteGameFiles();
        const std::filesystem::path package = program.path() / c.name;
        WriteFileBytes(package, c.bytes);
        const ProgramRun run = program.Run({"--install_content=" + package.string()});
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_TRUE(LoggedWithStatus(run.output, "install_content: " + package.string() + " not installed: "))
            << run.output;
        // This also covers "../evil" taken from the package's own folder, which would put the file
        // directly into the content folder.
        EXPECT_TRUE(FolderIsEmpty(ContentFolder(program)));
        // Taken from the content folder instead, "../evil" would land here, one level higher and
        // outside what the check above looks at.
        EXPECT_FALSE(std::filesystem::exists(program.user_data() / "0000000000000000" / "51A70C3E" / "evil"));
        EXPECT_FALSE(std::filesystem::exists(program.path() / "evil"));
    }
}

TEST(ProgramStart, PipelineToolModeRunsWithoutGameFilesAndWithoutWindow) {
    ProgramFolder program;
    // "x" only switches the mode on and names the output; no inputs are given, so the run ends
    // before any list is made.
    const ProgramRun run = program.Run({"--devuvo_z_avezirod_make_pipeline_list=x"});
    EXPECT_EQ(run.exit_code, 1) << run.output;  // it ran, and it had nothing to make a list from
    EXPECT_TRUE(run.Journaled("app.initialize instead_of_game"));
    EXPECT_TRUE(run.Logged("[devuvo_z_avezirod] make_pipeline_list: no inputs, or the profile names no title or "
                           "shader files"))
        << run.output;
    EXPECT_FALSE(run.Journaled("stub.make_list"));
    EXPECT_FALSE(run.Journaled("ui.window.create"));
}

TEST(ProgramStart, PluginThatCannotLoadShowsOneBoxNamingItAndItsBackend) {
    struct Case {
        bool remove_plugin;
        std::vector<std::string> arguments;
        std::string text;
    };
    // Two ways to the same message: the default plugin with its file removed, and a name for which
    // there is no plugin while the default one is still in place.
    const Case cases[] = {
        {true, {}, "Failed to load GPU plugin 'xenos' (backend 'any'). See log for details."},
        {false, {"--gpu_plugin=other"}, "Failed to load GPU plugin 'other' (backend 'any'). See log for details."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ProgramFolder program;
        program.WriteGameFiles();
        if (c.remove_plugin) program.RemovePlugin();
        const ProgramRun run = program.Run(c.arguments);
        EXPECT_EQ(run.exit_code, 1) << run.output;
        int boxes = 0;
        // rfind with position 0 can match only at the start of the line, so this is a starts-with
        // test; its bool result adds 0 or 1 to the count.
        for (const std::string& line : run.journal) boxes += line.rfind("ui.message_box", 0) == 0;
        // Exactly one box: a later stage that reported the same failure again would make it two.
        EXPECT_EQ(boxes, 1);
        EXPECT_TRUE(run.Journaled("ui.message_box type=2 " + c.text));
        EXPECT_FALSE(run.Journaled("ui.window.create"));
    }
}

TEST(ProgramStart, FailuresBeforeTheWindowEndWithOneAndNoBox) {
    ProgramFolder program;
    program.WriteGameFiles();
    // The game files are complete, so the start passes the file check and the injected fault is
    // what ends it.
    const ProgramRun gpu = program.Run({}, {{"REXTEST_FAULTS", "gpu.setup"}});
    EXPECT_EQ(gpu.exit_code, 1);
    EXPECT_TRUE(gpu.Logged("Graphics presentation setup failed: C0000001")) << gpu.output;
    EXPECT_FALSE(gpu.Journaled("ui.message_box"));

    const ProgramRun context = program.Run({}, {{"REXTEST_FAULTS", "ui.context_init"}});
    EXPECT_EQ(context.exit_code, 1);
    // This fault strikes before the application is initialized, so there is not even a log line;
    // the exit code is all that tells of it.
    EXPECT_EQ(context.output, "");
    EXPECT_FALSE(context.Journaled("app.initialize"));
}

TEST(ProgramStart, AStartUpFileThatIsALoopOfLinksEndsTheStartAsAFifoThereDoes) {
    // A link to itself is no file to read, as a FIFO is not: the start takes it as it takes the FIFO,
    // in every mode, and leaves it as it is.
    const char* const kFiles[] = {"stagefire.toml", "assets", "rexgpu-xenos.so", "stagefire_options.toml"};
    // The empty list is an ordinary start. Both modes run for every file, because they share the
    // early steps of the start but part later.
    const std::vector<std::string> kModes[] = {{}, {"--achievements_cache_only=true"}};
    for (const char* name : kFiles) {
        for (const std::vector<std::string>& arguments : kModes) {
            SCOPED_TRACE(std::string(name) + (arguments.empty() ? ", game" : ", achievements mode"));
            // Indexed by the loop flag: 0 holds the code of the FIFO run and 1 that of the link
            // run.
            int exit_codes[2] = {};
            for (const bool loop : {false, true}) {
                ProgramFolder program;
                // Opening a FIFO for reading waits until someone opens it for writing, which
                // nobody does here, so a start that tried it would hang without a limit.
                program.set_time_limit(60);
                program.WriteGameFiles();
                const std::filesystem::path file = program.path() / name;
                // remove_all and not remove, since "assets" is a folder with contents. It accepts
                // a missing path too, and the name has to be free because neither mkfifo nor
                // create_symlink replaces an existing entry.
                std::filesystem::remove_all(file);
                if (loop) {
                    // A relative target is resolved in the folder of the link, so the bare file
                    // name points back at the link itself.
                    std::filesystem::create_symlink(file.filename(), file);
                } else {
                    ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
                }
                const ProgramRun run = program.Run(arguments, {{"REXTEST_BOX_ANSWERS", "no"}});
                exit_codes[loop] = run.exit_code;
                EXPECT_FALSE(run.Logged("[startup] cannot check ")) << run.output;
                // symlink_status looks at the entry itself. Plain status would follow the link
                // round its loop and fail instead of reporting a link.
                EXPECT_EQ(std::filesystem::symlink_status(file).type(),
                          loop ? std::filesystem::file_type::symlink : std::filesystem::file_type::fifo);
            }
            // The two runs are compared with each other and not with a fixed code, so the test
            // does not have to know how each file and mode ends.
            EXPECT_EQ(exit_codes[1], exit_codes[0]);
            // 137 is 128 + 9, the usual code for a process ended by SIGKILL. Without this check
            // two blocked starts would count as equal and pass.
            EXPECT_NE(exit_codes[1], 137) << "the start was blocked";
        }
    }
}

TEST(ProgramStart, SettingsThatNothingReadsAreNamedOnceAndKeptInTheFile) {
    ProgramFolder program;
    program.WriteGameFiles();
    const ProgramRun run = program.Run({"--achievements_cache_only=true"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const std::vector<std::string> lines = TextsAfter(run.output, "[startup] " + (program.path() / "stagefire.toml").string() + ": ");
    // The list has to hold exactly one text: two would mean that the settings were named twice,
    // and none would make lines[0] below invalid.
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_TRUE(lines[0].find("settings do nothing on this platform (kept in the file): ") != std::string::npos)
        << lines[0];
    for (const char* key : {"audio_keep_time", "signin_guests", "usb_microphone_1_gain", "guitar_ps3_protocol"}) {
        EXPECT_NE(lines[0].find(key), std::string::npos) << key << " in " << lines[0];
    }
    // Keys that are read here are not named.
    for (const char* key : {"log_level", "anisotropic_override", "keybind_a", "stagefire_fx_bloom"}) {
        // The blank before and the comma after make this a search for a whole name in the list, so
        // a longer key that merely contains "log_level" does not count.
        EXPECT_EQ(lines[0].find(std::string(" ") + key + ","), std::string::npos) << key << " in " << lines[0];
    }
    // The line breaks on both sides ask for a complete line, so a commented-out key or another
    // value would not pass as kept.
    EXPECT_NE(ReadText(program.path() / "stagefire.toml").find("\naudio_keep_time = true\n"), std::string::npos);
}

TEST(ProgramStart, AModuleThatCannotBeLaunchedEndsWithOne) {
    ProgramFolder program;
    // The build is a supported one, so no question box comes in between; the entry point of 0 is
    // what makes the launch fail.
    program.WriteGameFiles(/*supported_build=*/true, /*entry_point=*/0);
    // A window that draws off screen: the start gets as far as the launch.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    // Options already set are kept and the new one goes after a colon: "halt_on_error=0" becomes
    // "halt_on_error=0:detect_leaks=0". Unset or empty, the result is "detect_leaks=0" alone, with
    // no stray colon in front.
    const std::string no_leak_check =
        (sanitizer_options != nullptr && *sanitizer_options != 0 ? std::string(sanitizer_options) + ":" : "") +
        "detect_leaks=0";
    const ProgramRun run =
        program.Run({}, {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "offscreen"}, {"ASAN_OPTIONS", no_leak_check}});
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_TRUE(run.Logged("Failed to launch module")) << run.output;
    // A module that never ran must not be reported as finished, even though the window was made.
    EXPECT_FALSE(run.Logged("Execution complete")) << run.output;
}

TEST(ProgramStart, WithoutADisplayMakesNoUnseenWindow) {
    ProgramFolder program;
    program.WriteGameFiles();
    // No display and no driver asked for: the window cannot be shown, so the start fails.
    const ProgramRun unseen = program.Run({}, {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", ""}});
    EXPECT_EQ(unseen.exit_code, 1) << unseen.output;
    EXPECT_TRUE(unseen.Logged("Failed to create window")) << unseen.output;
    EXPECT_FALSE(unseen.Logged("Execution complete"));

    // A driver named explicitly is still used, also one that draws off screen. That driver's GL stack
    // leaks inside libraries it unloads again, where a sanitizer build's leak check cannot name them.
    const char* sanitizer_options = std::getenv("ASAN_OPTIONS");
    const std::string no_leak_check =
        (sanitizer_options != nullptr && *sanitizer_options != 0 ? std::string(sanitizer_options) + ":" : "") +
        "detect_leaks=0";
    // The same folder and game files are used again; only the driver's name differs in what
    // concerns the window, so the different outcome comes from naming it.
    const ProgramRun offscreen = program.Run(
        {}, {{"DISPLAY", ""}, {"SDL_VIDEODRIVER", "offscreen"}, {"ASAN_OPTIONS", no_leak_check}});
    EXPECT_EQ(offscreen.exit_code, 0) << offscreen.output;
    EXPECT_TRUE(offscreen.Logged("Execution complete")) << offscreen.output;
    EXPECT_FALSE(offscreen.Logged("Failed to create window"));
}

}  // namespace
}  // namespace stagefire::test
