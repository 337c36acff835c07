#pragma once
// The launcher's log: one numbered file per run in "<launcher folder>/logs" (or under Documents when
// that cannot be written), the logs and dumps of the last twenty runs kept, and the crash handler
// that leaves a report beside them.
#include <signal.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace launcher {

// Opens this run's log and installs the crash handler. Without a log in either place, logging stays
// off and no handler is installed. Called first thing by the entry, on its main thread.
void StartLogging(const std::filesystem::path& folder);

// Numbers and cleans `logs_folder` and opens this run's log in it: the highest run number found
// plus one, the files of runs more than nineteen older removed, except the newest crash report. The
// open file descriptor, -1 when none could be opened; `run_number` is set on success.
int OpenLogFile(const std::filesystem::path& logs_folder, int& run_number);

// Creates "launcher_<run>.log" exclusively, moving on to the next number while the name is taken
// (another launcher started at the same moment). The descriptor or -1.
int OpenNumberedLog(const std::filesystem::path& logs_folder, int& run_number);

// One line, prefixed with local time and thread id, written whole under the log mutex. Any thread.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf into a string, for lines handed on before they are logged.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string ToUtf8(const std::filesystem::path& path);

// Empty and 0 until a log file is open.
std::filesystem::path LogsFolder();
int RunNumber();
// The crash report of the run just before this one, which StartLogging found (and logged); empty when
// that run left none.
std::filesystem::path LastRunCrashReport();

// Writes "launcher_<run>_<kind>.dmp" in the logs folder: a crash report when `info` is given (safe
// inside a signal handler), else the thread report with the backtrace of the dump thread. False
// without a logs folder or when the file cannot be created or written.
bool WriteDump(const char* kind, const siginfo_t* info = nullptr, const void* ucontext = nullptr);

// The thread whose backtrace the stall, hang and closing dumps carry (the watchdog sets it to the
// thread that started it).
void SetDumpThread(pid_t thread);

// The fatal-signal handler (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): the first call logs the
// crash and writes the crash dump; every call then hands the signal to the action that was in place
// before, so the process still ends by its signal.
void CrashFilter(int signal_number, siginfo_t* info, void* ucontext);

}  // namespace launcher
