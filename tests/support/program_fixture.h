#pragma once
// A temporary program folder holding copies of the built program and its libraries (a link would make
// /proc/self/exe name the build folder), with HOME, the XDG folders and the profile root inside it and
// the runtime's journal switched on. Each Run starts the program once and keeps what it wrote.
#include <cstdint>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace stagefire::test {

struct ProgramRun {
    int exit_code = -1;
    std::string output;                 // stdout and stderr together
    std::vector<std::string> journal;   // the journal's lines of this run
    bool Logged(const std::string& text) const { return output.find(text) != std::string::npos; }
    bool Journaled(const std::string& prefix) const;
    // Index of the first journal line beginning with `prefix`, or -1.
    int JournalIndex(const std::string& prefix) const;
};

// The rest of each output line after each `tag` in it, in order.
std::vector<std::string> TextsAfter(const std::string& output, const std::string& tag);
bool AnyStartsWith(const std::vector<std::string>& texts, const std::string& prefix);

// Writes `bytes` to `file`, making its folders.
void WriteFileBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes);

class ProgramFolder {
public:
    ProgramFolder();
    ~ProgramFolder();
    ProgramFolder(const ProgramFolder&) = delete;
    ProgramFolder& operator=(const ProgramFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    std::filesystem::path user_data() const { return folder_ / "userdata"; }
    // Where the runtime journals the run in progress.
    std::filesystem::path journal_file() const { return folder_ / "journal.txt"; }
    // assets/default.xex of the supported build (its CRC forced), or of another build; `entry_point`
    // 0 makes an executable whose module cannot be launched.
    void WriteGameFiles(bool supported_build = true, std::uint32_t entry_point = 0x82160010);
    void RemovePlugin();

    // Each later Run is killed after `seconds` (0: never): a start that blocks ends the test with exit
    // code 137 instead of hanging it.
    void set_time_limit(int seconds) { time_limit_seconds_ = seconds; }
    // Each later Run has an address space of at most this many KiB (0: no limit), as `ulimit -v` sets.
    void set_address_space_limit(std::uint64_t kib) { address_space_kib_ = kib; }

    // `environment` adds variables for this start; an empty value leaves that variable unset.
    ProgramRun Run(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {});
    // The same start, ended from outside (a signal, the display taken away): once a journal line
    // beginning with `journaled` is there, `then` gets the program's process id. The run is killed
    // (exit code 137) when the line does not come or the program does not end within the time limit
    // (60 s when none is set).
    ProgramRun RunUntil(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                        const std::string& journaled, const std::function<void(pid_t)>& then);
    // RunUntil that sends `signals` 20 ms apart (so that the kernel does not merge two of one kind).
    ProgramRun RunAndSignal(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                            const std::string& journaled, const std::vector<int>& signals);

private:
    std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& environment) const;

    std::filesystem::path folder_;
    int time_limit_seconds_ = 0;
    std::uint64_t address_space_kib_ = 0;
};

}  // namespace stagefire::test
