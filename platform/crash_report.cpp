/*
 * Writes reports section by section through fixed text buffers, along two paths. WriteCrashReport
 * describes the thread it runs on, while WriteThreadReport lists the threads and then signals one
 * of them to write its own backtrace into the same file. That exchange runs through the
 * g_backtrace_ globals, which hold one request at a time. PrepareCrashReports belongs before both,
 * since it makes the first backtrace call and stores the UTC offset that the report time needs. A
 * section that fails does not stop the ones after it, but makes the result false.
 */
#include "platform/crash_report.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "platform/replace_file.h"

namespace platform {
namespace {

// A deeper stack is cut to its 64 innermost calls.
constexpr int kMaxFrames = 64;

// Taken once by PrepareCrashReports; until then it is 0 and report times are in UTC. A clock
// change while the program runs is not followed.
std::atomic<long> g_utc_offset_seconds{0};

// The thread-report handshake: the watchdog arms it with the report's file, the signalled thread
// claims it, writes its backtrace and marks it done, and the watchdog waits on the eventfd.
enum BacktraceState : int { kIdle = 0, kArmed = 1, kWriting = 2 };
// The handler moves kArmed to kWriting and the watchdog moves kArmed back to kIdle to withdraw.
// Both use compare-exchange, so only one of them gets the request.
std::atomic<int> g_backtrace_state{kIdle};
// Borrowed from the caller of WriteThreadReport, and read by the handler only after it has claimed
// a request.
std::atomic<int> g_backtrace_fd{-1};
// Stays -1 until InstallBacktraceHandler has run, and also when eventfd fails; no backtrace is
// asked for then.
std::atomic<int> g_backtrace_done_fd{-1};
std::once_flag g_backtrace_handler_once;

// A function because SIGRTMIN is a call into the C library, not a compile-time constant.
int BacktraceSignal() { return SIGRTMIN + 4; }

const char* SignalName(int signal_number) {
    switch (signal_number) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        case SIGTRAP: return "SIGTRAP";
        default: return "signal";
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year. Day 0
    // becomes 719468: era 4, day 135080 of the era, year 369, day 306 of the year, month index 10,
    // which comes out as 1970-01-01.
    days += 719468;
    // Division truncates towards zero, so negative days are shifted first to round down: -1 gives
    // era -1, not 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Months count from March here: 0 is March, 10 is January and 11 is February. Five months from
    // March on take 153 days, which gives their uneven lengths without a table.
    const std::int64_t mp = (5 * day_of_year + 2) / 153;
    day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they belong to the next calendar year.
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

void AppendTime(SignalSafeText& text) {
    const ReportTime t = SignalSafeLocalTime();
    text.Decimal(t.year, 4).Append("-").Decimal(t.month, 2).Append("-").Decimal(t.day, 2).Append(" ");
    text.Decimal(t.hour, 2).Append(":").Decimal(t.minute, 2).Append(":").Decimal(t.second, 2).Append(".");
    text.Decimal(t.millisecond, 3);
}

bool WriteHeader(int fd, const char* kind) {
    SignalSafeText text;
    text.Append("Stagefire Launcher report\nkind: ").Append(kind).Append("\ntime: ");
    AppendTime(text);
    text.Append("\nprocess: ").Decimal(getpid()).Append("\n");
    return text.WriteTo(fd);
}

bool WriteRegisters(int fd, const void* ucontext) {
#if defined(__x86_64__)
    // No context leaves the section out and is not a failed write.
    if (!ucontext) return true;
    const auto* context = static_cast<const ucontext_t*>(ucontext);
    struct Register {
        const char* name;
        int index;
    };
    static constexpr Register kRegisters[] = {
        {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
        {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
        {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
        {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL},
    };
    // All eighteen lines come to about 500 bytes, so one buffer holds them; many more registers
    // would be cut off at its end.
    SignalSafeText text;
    text.Append("registers:\n");
    for (const Register& r : kRegisters) {
        text.Append("  ").Append(r.name).Append(" = 0x");
        text.Hex(static_cast<std::uint64_t>(context->uc_mcontext.gregs[r.index]), 16).Append("\n");
    }
    return text.WriteTo(fd);
#else
    (void)fd;
    (void)ucontext;
    return true;
#endif
}

bool WriteBacktrace(int fd, const char* title) {
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    SignalSafeText text;
    text.Append(title).Append(" (").Decimal(count).Append(" frames):\n");
    // The title must be out before the frames, because backtrace_symbols_fd writes straight to the
    // descriptor. It returns no result, so only the title's write can make this false.
    if (!text.WriteTo(fd)) return false;
    backtrace_symbols_fd(frames, count, fd);
    return true;
}

// Runs on the thread that was asked. When the watchdog has given up, the state is no longer kArmed
// and the file, perhaps closed by then, is not touched.
void BacktraceHandler(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    int expected = kArmed;
    if (g_backtrace_state.compare_exchange_strong(expected, kWriting)) {
        WriteBacktrace(g_backtrace_fd.load(), "backtrace of the main thread");
        g_backtrace_state.store(kIdle);
        // Written last: the watchdog takes this as the sign that it may return and let the file be
        // closed.
        const std::uint64_t one = 1;
        const int done = g_backtrace_done_fd.load();
        if (done >= 0) (void)!write(done, &one, sizeof(one));
    }
    // The interrupted code may be about to look at the errno of its own call.
    errno = saved_errno;
}

void InstallBacktraceHandler() {
    struct sigaction action {};
    action.sa_sigaction = BacktraceHandler;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(BacktraceSignal(), &action, nullptr);
    g_backtrace_done_fd.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

// Reads a small /proc file into `buffer`, NUL-terminated; the length read, 0 on failure.
std::size_t ReadSmallFile(const char* path, char* buffer, std::size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    // One byte is kept for the NUL, and a single read is made: a longer file is cut to `size` - 1
    // bytes.
    const ssize_t got = read(fd, buffer, size - 1);
    close(fd);
    const std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
    buffer[length] = '\0';
    return length;
}

bool WriteThreadList(int fd) {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return SignalSafeText().Append("threads: unknown\n").WriteTo(fd);
    bool ok = SignalSafeText().Append("threads:\n").WriteTo(fd);
    while (const dirent* entry = readdir(tasks)) {
        // Skips "." and ".."; the thread entries are numbers.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char path[320];
        char name[64];
        char stat[512];
        std::snprintf(path, sizeof(path), "/proc/self/task/%s/comm", entry->d_name);
        std::size_t name_length = ReadSmallFile(path, name, sizeof(name));
        while (name_length > 0 && name[name_length - 1] == '\n') name[--name_length] = '\0';
        std::snprintf(path, sizeof(path), "/proc/self/task/%s/stat", entry->d_name);
        ReadSmallFile(path, stat, sizeof(stat));
        // The state follows the closing parenthesis of the name, which may itself hold one.
        const char* close_paren = std::strrchr(stat, ')');
        // A thread that ended since it was listed leaves `stat` empty, and its state is shown as
        // '?'.
        const char state = close_paren && close_paren[1] == ' ' && close_paren[2] ? close_paren[2] : '?';
        SignalSafeText line;
        line.Append("  ").Append(entry->d_name).Append(" ").Append(name).Append(" ").Append(&state, 1).Append("\n");
        // The write stands before `ok`, so that an earlier failure does not skip the remaining
        // threads.
        ok = line.WriteTo(fd) && ok;
    }
    closedir(tasks);
    return ok;
}

bool WriteThreadBacktrace(int fd, pid_t thread) {
    std::call_once(g_backtrace_handler_once, InstallBacktraceHandler);
    const int done = g_backtrace_done_fd.load();
    if (thread <= 0 || done < 0) return SignalSafeText().Append("main thread: no backtrace\n").WriteTo(fd);
    // A late answer to an earlier request may still be in the eventfd and would end the new wait
    // at once. The descriptor is non-blocking, so the loop stops when it is empty.
    std::uint64_t drained = 0;
    while (read(done, &drained, sizeof(drained)) > 0) {
    }
    // The file goes in before the state: a handler that sees kArmed must find this descriptor, not
    // the last one.
    g_backtrace_fd.store(fd);
    g_backtrace_state.store(kArmed);
    // Aimed at one thread, since a signal to the whole process could be taken by any thread. When
    // it cannot be sent, nobody will claim the request, so it is disarmed.
    if (syscall(SYS_tgkill, getpid(), thread, BacktraceSignal()) != 0) {
        g_backtrace_state.store(kIdle);
        return SignalSafeText().Append("main thread: gone\n").WriteTo(fd);
    }
    pollfd waiter{done, POLLIN, 0};
    int ready = poll(&waiter, 1, 1000);
    // After a silent wait, swapping kArmed for kIdle withdraws the request, and a handler that
    // runs later does nothing. The swap fails when the handler has claimed it, even if it finished
    // just after the wait ended.
    int expected = kArmed;
    if (ready <= 0 && !g_backtrace_state.compare_exchange_strong(expected, kIdle)) {
        // The thread has begun writing into the file: let it finish before the file is closed.
        ready = poll(&waiter, 1, 1000);
    }
    if (ready <= 0) return SignalSafeText().Append("main thread: did not answer within 1 s\n").WriteTo(fd);
    // Taking the answer is the hand-over: the thread's writes into the file come before it, and the
    // caller's close after.
    (void)!read(done, &drained, sizeof(drained));
    return true;
}

}  // namespace

SignalSafeText& SignalSafeText::Append(const char* text) { return Append(text, text ? std::strlen(text) : 0); }

SignalSafeText& SignalSafeText::Append(const char* text, std::size_t length) {
    // One byte stays free for the NUL: with 1020 bytes stored there is room for 3, so "abcde" adds
    // "abc". As size_ never passes 1023, the subtraction cannot wrap.
    const std::size_t room = sizeof(buffer_) - 1 - size_;
    if (length > room) length = room;
    std::memcpy(buffer_ + size_, text, length);
    size_ += length;
    buffer_[size_] = '\0';
    return *this;
}

SignalSafeText& SignalSafeText::Unsigned(std::uint64_t value, int min_digits) {
    char digits[24];
    int count = 0;
    // Digits come out lowest first and are turned round below: 42 with four digits collects 2, 4,
    // 0, 0 and gives "0042". The test at the end lets 0 still give one digit.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < 24);
    while (count < min_digits && count < 24) digits[count++] = '0';
    char ordered[24];
    for (int i = 0; i < count; ++i) ordered[i] = digits[count - 1 - i];
    return Append(ordered, static_cast<std::size_t>(count));
}

SignalSafeText& SignalSafeText::Decimal(std::int64_t value, int min_digits) {
    if (value < 0) {
        Append("-", 1);
        // Negated as unsigned, because the lowest int64 has no positive counterpart. The sign is
        // not counted in `min_digits`: -5 with two digits gives "-05".
        return Unsigned(static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value), min_digits);
    }
    return Unsigned(static_cast<std::uint64_t>(value), min_digits);
}

SignalSafeText& SignalSafeText::Hex(std::uint64_t value, int min_digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char digits[16];
    int count = 0;
    do {
        digits[count++] = kDigits[value & 15];
        value >>= 4;
    } while (value != 0 && count < 16);
    while (count < min_digits && count < 16) digits[count++] = '0';
    char ordered[16];
    for (int i = 0; i < count; ++i) ordered[i] = digits[count - 1 - i];
    return Append(ordered, static_cast<std::size_t>(count));
}

SignalSafeText& SignalSafeText::Pointer(const void* pointer) {
    if (!pointer) return Append("(nil)");
    static constexpr char kDigits[] = "0123456789abcdef";
    auto value = reinterpret_cast<std::uintptr_t>(pointer);
    char digits[16];
    int count = 0;
    // Null has returned already, so at least one digit is found; leading zeros are not written.
    while (value != 0 && count < 16) {
        digits[count++] = kDigits[value & 15];
        value >>= 4;
    }
    char ordered[18] = {'0', 'x'};
    for (int i = 0; i < count; ++i) ordered[2 + i] = digits[count - 1 - i];
    return Append(ordered, static_cast<std::size_t>(count + 2));
}

// WriteAll is only write(2) in a loop, so it is async-signal-safe.
bool SignalSafeText::WriteTo(int fd) const { return WriteAll(fd, std::string_view(buffer_, size_)); }

void PrepareCrashReports() {
    void* frames[2];
    // Only the call matters, not the frames: the first one does the loading that must not happen
    // in a handler.
    backtrace(frames, 2);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) g_utc_offset_seconds.store(local.tm_gmtoff);
    // Shares its flag with WriteThreadBacktrace, so whichever comes first installs the handler and
    // the eventfd, once.
    std::call_once(g_backtrace_handler_once, InstallBacktraceHandler);
}

ReportTime SignalSafeLocalTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) + g_utc_offset_seconds.load();
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Before 1970 the remainder is negative: -1 second gives day 0 and rest -1, turned into day -1
    // and 86399, which is 23:59:59 on 1969-12-31.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    ReportTime t;
    CivilFromDays(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

// Each section is written before the next is gathered, so a backtrace that goes wrong on a damaged
// stack still leaves the signal and the registers in the file. Without `info` the code and the
// address are left out.
bool WriteCrashReport(int fd, const char* kind, int signal_number, const siginfo_t* info, const void* ucontext) {
    bool ok = WriteHeader(fd, kind);
    SignalSafeText text;
    text.Append("signal: ").Decimal(signal_number).Append(" (").Append(SignalName(signal_number)).Append(")\n");
    if (info) {
        text.Append("code: ").Decimal(info->si_code).Append("\n");
        text.Append("fault address: ").Pointer(info->si_addr).Append("\n");
    }
    ok = text.WriteTo(fd) && ok;
    ok = WriteRegisters(fd, ucontext) && ok;
    ok = WriteBacktrace(fd, "backtrace") && ok;
    return ok;
}

bool WriteThreadReport(int fd, const char* kind, pid_t thread) {
    bool ok = WriteHeader(fd, kind);
    ok = WriteThreadList(fd) && ok;
    ok = WriteThreadBacktrace(fd, thread) && ok;
    return ok;
}

void ForwardToPreviousAction(const struct sigaction& previous, int signal_number, siginfo_t* info, void* ucontext) {
    // The flag tells which of the two handler fields is in use; they may share storage, so the
    // other must not be read.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal_number, info, ucontext);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal_number);
        return;
    }
    // Reached for the default action, for an ignored signal and for a missing handler. The default
    // must be in place before raise, or the signal would come back to the handler now installed.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
}

}  // namespace platform
