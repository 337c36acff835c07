/*
 * Runs the game program in a private folder and gathers its exit code, its output and the journal
 * it writes. Run goes through a shell command and returns when the program has ended. RunUntil
 * forks the program itself, watches the journal for a given line and then hands the live process
 * to a callback; RunAndSignal is built on it. Both ways delete the journal of an earlier run first
 * and take their variables from Environment, so that a run depends on the folder and the listed
 * variables, not on the shell the tests were started from.
 */
#include "support/program_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/file_lines.h"
#include "support/run_command.h"
#include "support/temp_folder.h"
#include "support/xex2_header_writer.h"

namespace stagefire::test {
namespace {

// True while `signal_number` waits in the process's pending sets: sent, but no thread has taken it yet.
bool SignalIsPending(pid_t process, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    // Signal n is bit n - 1 of the mask: SIGTERM, 15, is bit 14, hexadecimal 4000.
    const unsigned long long bit = 1ULL << (signal_number - 1);
    for (std::string line; std::getline(status, line);) {
        // SigPnd holds what waits for the main thread alone and ShdPnd what waits for the process
        // as a whole, where kill puts a signal. Both are hexadecimal after a label of seven
        // characters. For a process that is gone the file does not open, and the answer is false.
        if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
        if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
    }
    return false;
}

// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, so that one is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

void WriteFileBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The tag may stand anywhere in a line, and its text runs to the line's end or the end of the
// output. The search resumes one character on, so a second tag in the line gives a text of its
// own: with the tag "T:", the line "T:a T:b" yields "a T:b" and "b".
std::vector<std::string> TextsAfter(const std::string& output, const std::string& tag) {
    std::vector<std::string> texts;
    for (std::size_t at = output.find(tag); at != std::string::npos; at = output.find(tag, at + 1)) {
        const std::size_t end = output.find('\n', at);
        texts.push_back(output.substr(at + tag.size(), end == std::string::npos ? std::string::npos : end - at - tag.size()));
    }
    return texts;
}

bool AnyStartsWith(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
}

bool ProgramRun::Journaled(const std::string& prefix) const { return JournalIndex(prefix) >= 0; }

// Gives the first match, or -1 for none. Comparing two indices tells which line was journaled
// first; 0 is a valid index, so test for a negative value.
int ProgramRun::JournalIndex(const std::string& prefix) const {
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].rfind(prefix, 0) == 0) return int(i);
    }
    return -1;
}

// The counter keeps several folders of one test process apart. The program and its libraries are
// copied, so RemovePlugin can delete one without touching the build; a file the build did not make
// is skipped.
ProgramFolder::ProgramFolder() {
    static int counter = 0;
    folder_ = ProcessTempFolder() / ("program-" + std::to_string(++counter));
    std::filesystem::create_directories(folder_ / "home");
    const std::filesystem::path built = STAGEFIRE_PROGRAM_DIR;
    for (const char* name : {"StagefireRecomp", "rexruntime.so", "rexgpu-xenos.so"}) {
        if (std::filesystem::exists(built / name)) std::filesystem::copy_file(built / name, folder_ / name);
    }
}

ProgramFolder::~ProgramFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void ProgramFolder::WriteGameFiles(bool supported_build, std::uint32_t entry_point) {
    Xex2Header header;
    header.entry_point = entry_point;
    header.body_size = 256;
    const std::uint32_t supported = std::uint32_t(std::strtoul(STAGEFIRE_XEX_CRC32_TEXT, nullptr, 16));
    // Flipping the lowest bit always gives a different checksum from the supported one, so the
    // "unsupported" file can never match by accident.
    header.forced_crc32 = supported_build ? supported : supported ^ 0x1u;
    WriteFileBytes(folder_ / "assets" / "default.xex", WriteXex2Header(header));
}

void ProgramFolder::RemovePlugin() { std::filesystem::remove(folder_ / "rexgpu-xenos.so"); }

// Later entries win: first the fixed ones, then those passed on from the tests' environment, then
// the caller's. Both ways of running skip empty values, so a caller removes a variable by giving
// it an empty string.
std::map<std::string, std::string> ProgramFolder::Environment(const std::map<std::string, std::string>& environment) const {
    std::map<std::string, std::string> env = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (folder_ / "home").string()},
        {"XDG_DATA_HOME", (folder_ / "home" / "data").string()},
        {"XDG_CONFIG_HOME", (folder_ / "home" / "config").string()},
        {"XDG_DOCUMENTS_DIR", (folder_ / "home" / "Documents").string()},
        {"VELMORA_RECOMPS_DIR", (folder_ / "home" / "profiles").string()},
        {"REXTEST_JOURNAL", journal_file().string()},
    };
    // The display, the software drivers and the validation layer of an x11 test, and a sanitizer build's
    // options, reach the child; nothing else does. With the layer on, its synchronization checks are on
    // too: a missing barrier between the renderer's passes is exactly what a program run can show.
    for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "LIBGL_ALWAYS_SOFTWARE", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                             "TSAN_OPTIONS", "VK_DRIVER_FILES", "VK_ICD_FILENAMES", "VK_INSTANCE_LAYERS"}) {
        if (const char* value = std::getenv(name)) env[name] = value;
    }
    if (env.contains("VK_INSTANCE_LAYERS")) {
        env["VK_LAYER_ENABLES"] = "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT";
    }
    for (const auto& [name, value] : environment) env[name] = value;
    return env;
}

// The command reads like: cd 'folder' && ulimit -v N && env -i 'NAME=value' timeout -s KILL N
// ./StagefireRecomp 'argument' 2>&1. The limit in KiB is set in the shell and inherited by all it
// starts. env -i begins with nothing, so only the listed variables arrive, and PATH must be among
// them for timeout to be found.
ProgramRun ProgramFolder::Run(const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment) {
    const std::filesystem::path journal = journal_file();
    std::filesystem::remove(journal);
    const std::map<std::string, std::string> env = Environment(environment);

    std::ostringstream command;
    command << "cd " << Quote(folder_.string()) << " && ";
    if (address_space_kib_ > 0) command << "ulimit -v " << address_space_kib_ << " && ";
    command << "env -i";
    for (const auto& [name, value] : env) {
        if (!value.empty()) command << ' ' << Quote(name + "=" + value);
    }
    // KILL cannot be caught, so a program that hangs in its own shutdown ends as well.
    if (time_limit_seconds_ > 0) command << " timeout -s KILL " << time_limit_seconds_;
    command << " ./StagefireRecomp";
    for (const std::string& argument : arguments) command << ' ' << Quote(argument);
    command << " 2>&1";

    const CommandResult result = RunCommand(command.str());
    ProgramRun run;
    run.exit_code = result.exit_code;
    run.output = result.output;
    run.journal = FileLines(journal);
    return run;
}

ProgramRun ProgramFolder::RunAndSignal(const std::vector<std::string>& arguments,
                                       const std::map<std::string, std::string>& environment,
                                       const std::string& journaled, const std::vector<int>& signals) {
    return RunUntil(arguments, environment, journaled, [&signals](pid_t child) {
        for (std::size_t i = 0; i < signals.size(); ++i) {
            // A signal sent while the same one still waits to be taken merges with it, and a fixed pause
            // can outlast the whole end: the next one goes as soon as the one before has been taken.
            if (i > 0) {
                // The wait has a limit because a program may never take the signal; after 5
                // seconds the next one is sent anyway.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (SignalIsPending(child, signals[i - 1]) && std::chrono::steady_clock::now() < limit) {
                    std::this_thread::yield();
                }
            }
            kill(child, signals[i]);
        }
    });
}

// No shell stands in between, so the process id given to `then` is the program's own. `then` runs
// at most once, on the calling thread, and the run goes on afterwards until the program ends or
// the time is up.
ProgramRun ProgramFolder::RunUntil(const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment,
                                   const std::string& journaled, const std::function<void(pid_t)>& then) {
    const std::filesystem::path journal = journal_file();
    const std::filesystem::path output = folder_ / "output.txt";
    std::filesystem::remove(journal);
    std::filesystem::remove(output);
    std::vector<std::string> texts = {"./StagefireRecomp"};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables;
    for (const auto& [name, value] : Environment(environment)) {
        if (!value.empty()) variables.push_back(name + "=" + value);
    }
    // argv and envp point into the strings of texts and variables, so neither vector may change
    // from here on. Both are built before the fork, because the child of a process with several
    // threads should not allocate memory before execve.
    std::vector<char*> argv;
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& text : variables) envp.push_back(text.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        // The output file is opened before the change of folder, so its path still means the same
        // place. O_CLOEXEC closes this descriptor at execve, while the two copies made by dup2
        // stay open.
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // _exit leaves without running the test process's exit handlers or flushing its copied
        // buffers. As in a shell, 126 and 127 mean that the program was never started.
        if (fd < 0 || chdir(folder_.c_str()) != 0) _exit(126);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ProgramRun run;
    if (child < 0) return run;
    // One deadline covers both waits below, before and after `then`. Without a time limit it is 60
    // seconds, whereas Run then waits without end.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::seconds(time_limit_seconds_ > 0 ? time_limit_seconds_ : 60);
    int status = 0;
    bool ended = false;
    // waitpid can collect a child only once, so the result is remembered: another call would fail
    // instead of reporting the end again.
    const auto ended_now = [&] { return ended || (ended = waitpid(child, &status, WNOHANG) == child); };
    bool seen = false;
    while (!seen && !ended_now() && std::chrono::steady_clock::now() < limit) {
        seen = !FileLines(journal, journaled).empty();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // `seen` is set only right after a check that found the child not yet collected, so its
    // process id cannot have passed to another process when `then` uses it.
    if (seen) then(child);
    while (!ended_now() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    // A death by signal is reported the way a shell does, as 128 plus its number: 137 for SIGKILL,
    // 143 for SIGTERM.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = FileText(output);
    // The note tells a reader of a failed test that `then` was not called, so nothing it should
    // have caused can be expected in the output.
    if (!seen) run.output += "\n(the test: \"" + journaled + "\" was never journaled)\n";
    run.journal = FileLines(journal);
    return run;
}

}  // namespace stagefire::test
