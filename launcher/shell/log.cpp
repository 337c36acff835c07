/*
 * Writes the launcher's numbered log and, when a fatal signal arrives, a crash report beside it.
 * StartLogging opens the log, publishes the descriptor, folder and run number, and only then
 * installs the signal handlers, which read that state. Log drops its lines until this has
 * happened. The run number ties a log to its reports, so the next start can find the crash of the
 * run before by file name alone. Code reached from the handler builds its text in SignalSafeText
 * instead of strings.
 */
#include "launcher/shell/log.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/crash_report.h"
#include "platform/known_folders.h"
#include "platform/replace_file.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kRunsKept = 20;

// The log mutex guards the descriptor's use and the folder's text; the crash handler only
// try-locks it. The atomics let the handler read the state without the lock.
std::mutex g_log_mutex;
std::atomic<int> g_log_fd{-1};
std::atomic<int> g_run_number{0};
char g_logs_folder[4096] = {};  // written under the mutex before the handler is installed
fs::path g_last_run_crash_report;  // guarded by the log mutex
std::atomic<bool> g_crashed{false};
std::atomic<pid_t> g_dump_thread{0};
// Same order as kFatalSignals: ForwardToPreviousAction finds the saved action by the signal's
// index.
struct sigaction g_previous_actions[std::size(kFatalSignals)];
bool g_handler_installed = false;  // main thread only
// A stack overflow leaves no room on the thread's own stack to run a handler. sigaltstack applies
// to the calling thread only, so this serves the thread that installs the handlers.
alignas(16) char g_alternate_stack[64 * 1024];

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// "launcher_<digits>" followed by "_" or "."; one to nine digits.
int RunNumberOfName(const std::string& name) {
    constexpr std::string_view kPrefix = "launcher_";
    if (name.size() < 10 || !name.starts_with(kPrefix)) return 0;
    std::size_t end = kPrefix.size();
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    const std::size_t digits = end - kPrefix.size();
    // Nine digits fit an int without overflow. "launcher_007_crash.dmp" gives 7, while
    // "launcher_7" gives 0 because nothing follows the digits; 0 means the name belongs to no run.
    if (digits < 1 || digits > 9 || end == name.size() || (name[end] != '_' && name[end] != '.')) return 0;
    int number = 0;
    std::from_chars(name.data() + kPrefix.size(), name.data() + end, number);
    return number;
}

std::string LogName(int run_number) {
    char name[32];
    std::snprintf(name, sizeof(name), "launcher_%03d.log", run_number);
    return name;
}

std::string CrashReportName(int run_number) {
    char name[40];
    std::snprintf(name, sizeof(name), "launcher_%03d_crash.dmp", run_number);
    return name;
}

// Keeps the layout of the prefix in Log, so a crash line reads like the others, but without
// snprintf or localtime_r, which a signal handler must not rely on.
void AppendLinePrefix(platform::SignalSafeText& text, const platform::ReportTime& t, pid_t thread) {
    text.Append("[").Decimal(t.year, 4).Append("-").Decimal(t.month, 2).Append("-").Decimal(t.day, 2);
    text.Append(" ").Decimal(t.hour, 2).Append(":").Decimal(t.minute, 2).Append(":").Decimal(t.second, 2);
    text.Append(".").Decimal(t.millisecond, 3).Append("] [t").Decimal(thread).Append("] ");
}

// With the kind "crash" and run 7 this ends in launcher_007_crash.dmp. It must match
// CrashReportName, or the next start won't find the report. False before a folder is known or when
// the path is too long.
bool DumpPath(platform::SignalSafeText& path, const char* kind) {
    if (g_logs_folder[0] == '\0') return false;
    path.Append(g_logs_folder).Append("/launcher_").Decimal(g_run_number.load(), 3).Append("_").Append(kind);
    path.Append(".dmp");
    return path.size() < sizeof(g_logs_folder);
}

const void* FaultingInstruction(const void* ucontext) {
#if defined(__x86_64__)
    if (ucontext) {
        const auto* context = static_cast<const ucontext_t*>(ucontext);
        return reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]);
    }
#endif
    (void)ucontext;
    return nullptr;
}

void ForwardToPreviousAction(int signal_number, siginfo_t* info, void* ucontext) {
    static const struct sigaction kDefaultAction {};  // SIG_DFL: the default action ends the process
    const struct sigaction* previous = &kDefaultAction;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        if (kFatalSignals[i] == signal_number) previous = &g_previous_actions[i];
    }
    platform::ForwardToPreviousAction(*previous, signal_number, info, ucontext);
}

void CrashHandler(int signal_number, siginfo_t* info, void* ucontext) { CrashFilter(signal_number, info, ucontext); }

void InstallCrashHandler() {
    // A second installation would save CrashHandler itself as the previous action, and forwarding
    // would then lead back into it.
    if (g_handler_installed) return;
    g_handler_installed = true;
    stack_t stack{};
    stack.ss_sp = g_alternate_stack;
    stack.ss_size = sizeof(g_alternate_stack);
    sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
    }
}

}  // namespace

// Tries run_number and up to 999 numbers after it, and changes run_number only on success. A start
// value of zero or less gives -1.
int OpenNumberedLog(const fs::path& logs_folder, int& run_number) {
    for (int run = run_number; run > 0 && run < run_number + 1000; ++run) {
        const fs::path path = logs_folder / LogName(run);
        // O_EXCL makes creating the file the claim to the number: of two launchers starting
        // together, one gets EEXIST and moves on. O_CLOEXEC keeps the descriptor out of programs
        // started later.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            run_number = run;
            return fd;
        }
        // Other errors, such as a missing folder or no permission, would meet the next number as
        // well.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Scans the whole folder first, because the highest number must be known before old runs can be
// removed. An empty folder starts at run 1.
int OpenLogFile(const fs::path& logs_folder, int& run_number) {
    std::error_code error;
    fs::create_directories(logs_folder, error);
    struct Numbered {
        int number;
        fs::path path;
    };
    std::vector<Numbered> numbered;
    int highest = 0;
    int newest_crash = 0;
    for (fs::directory_iterator it(logs_folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        const int number = RunNumberOfName(name);
        if (number == 0) continue;
        numbered.push_back({number, it->path()});
        if (number > highest) highest = number;
        if (name == CrashReportName(number) && number > newest_crash) newest_crash = number;
    }
    for (const Numbered& entry : numbered) {
        // The last crash's report outlives the runs that came after it: a crash many quiet runs ago
        // is still the one the player may be asked about.
        if (entry.number == newest_crash && entry.path.filename() == CrashReportName(newest_crash)) continue;
        // With 50 as the highest, numbers up to 31 go; 32 to 50 are 19 runs, and the new run 51
        // makes twenty.
        if (entry.number <= highest - (kRunsKept - 1)) fs::remove(entry.path, error);
    }
    int run = highest + 1;
    const int fd = OpenNumberedLog(logs_folder, run);
    if (fd >= 0) run_number = run;
    return fd;
}

// Falls back to the documents folder when the log can't be opened beside the program. If that
// fails too, it returns with no handlers installed and Log stays silent.
void StartLogging(const fs::path& folder) {
    fs::path logs = folder / "logs";
    int run = 0;
    int fd = OpenLogFile(logs, run);
    if (fd < 0) {
        const fs::path documents = platform::DocumentsFolder();
        if (documents.empty()) return;
        logs = documents / "stagefire" / "logs";
        fd = OpenLogFile(logs, run);
        if (fd < 0) return;
    }
    {
        std::lock_guard lock(g_log_mutex);
        // Swapped and closed under the mutex, so no thread in Log can be writing to the old
        // descriptor.
        const int old = g_log_fd.exchange(fd);
        if (old >= 0) close(old);
        const std::string text = logs.string();
        const std::size_t length = std::min(text.size(), sizeof(g_logs_folder) - 1);
        std::memcpy(g_logs_folder, text.data(), length);
        g_logs_folder[length] = '\0';
        g_run_number.store(run);
    }
    platform::PrepareCrashReports();
    InstallCrashHandler();
    // The run before this one left a crash report: it ended by a crash, which it could not say itself.
    std::error_code error;
    fs::path report = logs / CrashReportName(run - 1);
    // Run 1 has no run before it. An older report that OpenLogFile spared is not announced here,
    // since only the number just below this run's is looked up.
    if (run <= 1 || !fs::is_regular_file(report, error)) report.clear();
    {
        std::lock_guard lock(g_log_mutex);
        g_last_run_crash_report = report;
    }
    // Outside the locked block, because Log takes the same mutex, which is not recursive.
    if (!report.empty()) Log("the last run (%03d) crashed; its report: %s", run - 1, report.c_str());
}

namespace {
// Formats twice: once into nothing to learn the length, then into a string of that size. The first
// pass uses up its argument list, hence the copy. A formatting error gives an empty string.
__attribute__((format(printf, 1, 0))) std::string FormatList(const char* format, std::va_list arguments) {
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}
}  // namespace

std::string Format(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = FormatList(format, arguments);
    va_end(arguments);
    return text;
}

void Log(const char* format, ...) {
    // Spares the formatting when there is no log; the descriptor is read again under the lock, as
    // it may have been exchanged meanwhile.
    if (g_log_fd.load() < 0) return;
    std::va_list arguments;
    va_start(arguments, format);
    const std::string message = FormatList(format, arguments);
    va_end(arguments);

    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char prefix[96];
    const int prefix_length = std::snprintf(
        prefix, sizeof(prefix), "[%04u-%02u-%02u %02u:%02u:%02u.%03u] [t%lu] ", unsigned(local.tm_year + 1900),
        unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
        unsigned(local.tm_sec), unsigned(now.tv_nsec / 1000000), static_cast<unsigned long>(ThreadId()));
    // The line is put together before the lock, so the mutex is held just for the write and lines
    // of different threads don't mix.
    std::string line(prefix, static_cast<std::size_t>(prefix_length));
    line += message;
    line += '\n';

    std::lock_guard lock(g_log_mutex);
    const int fd = g_log_fd.load();
    if (fd >= 0) platform::WriteAll(fd, line);
}

std::string ToUtf8(const fs::path& path) { return path.string(); }

fs::path LogsFolder() {
    std::lock_guard lock(g_log_mutex);
    return fs::path(g_logs_folder);
}

int RunNumber() { return g_run_number.load(); }

fs::path LastRunCrashReport() {
    std::lock_guard lock(g_log_mutex);
    return g_last_run_crash_report;
}

void SetDumpThread(pid_t thread) { g_dump_thread.store(thread); }

// With a siginfo it reports the crash, without one the thread last given to SetDumpThread. A
// second dump of the same kind in one run replaces the first.
bool WriteDump(const char* kind, const siginfo_t* info, const void* ucontext) {
    platform::SignalSafeText path;
    if (!DumpPath(path, kind)) return false;
    const int fd = open(path.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = info ? platform::WriteCrashReport(fd, kind, info->si_signo, info, ucontext)
                              : platform::WriteThreadReport(fd, kind, g_dump_thread.load());
    // close comes first in the condition so that it also runs after a failed write.
    return close(fd) == 0 && written;
}

void CrashFilter(int signal_number, siginfo_t* info, void* ucontext) {
    // A previous action may return to the interrupted code, which must find its errno unchanged.
    const int saved_errno = errno;
    // Only the first crash writes a line and a report. A later one, even one raised while
    // reporting, goes straight to the previous action.
    if (!g_crashed.exchange(true)) {
        // The crash may have struck while the mutex was held, and waiting for it could hang for
        // good. The log line is then left out, but the report is still written.
        if (g_log_mutex.try_lock()) {
            const int fd = g_log_fd.load();
            if (fd >= 0) {
                platform::SignalSafeText line;
                AppendLinePrefix(line, platform::SignalSafeLocalTime(), ThreadId());
                line.Append("crashed: exception 0x").Hex(static_cast<std::uint64_t>(signal_number), 8);
                line.Append(" at ").Pointer(FaultingInstruction(ucontext)).Append("; writing launcher_");
                line.Decimal(g_run_number.load(), 3).Append("_crash.dmp\n");
                line.WriteTo(fd);
            }
            g_log_mutex.unlock();
        }
        siginfo_t fallback_info{};
        if (!info) {
            fallback_info.si_signo = signal_number;
            info = &fallback_info;
        }
        WriteDump("crash", info, ucontext);
    }
    ForwardToPreviousAction(signal_number, info, ucontext);
    errno = saved_errno;
}

}  // namespace launcher
