#pragma once
// Plain-text reports of a crash or of a stuck process, written into an open file. The crash report is
// written from inside a fatal-signal handler, so everything it uses is async-signal-safe: fixed
// buffers, our own number formatting and write(2).
#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace platform {

// Text built in a fixed buffer without allocating; what does not fit is dropped.
class SignalSafeText {
public:
    SignalSafeText& Append(const char* text);
    SignalSafeText& Append(const char* text, std::size_t length);
    // Decimal with at least `min_digits` digits (zero-padded), a minus sign for negative values.
    SignalSafeText& Decimal(std::int64_t value, int min_digits = 1);
    SignalSafeText& Unsigned(std::uint64_t value, int min_digits = 1);
    // Upper-case hexadecimal with at least `min_digits` digits, without a prefix.
    SignalSafeText& Hex(std::uint64_t value, int min_digits = 1);
    // A pointer as "0x" and lower-case hexadecimal, "(nil)" for null.
    SignalSafeText& Pointer(const void* pointer);
    const char* data() const { return buffer_; }
    std::size_t size() const { return size_; }
    // write(2) of the whole text, retried on EINTR and short writes.
    bool WriteTo(int fd) const;

private:
    char buffer_[1024] = {};
    std::size_t size_ = 0;
};

struct ReportTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Loads what backtrace() needs and records the local UTC offset, so that a later crash report
// neither loads a library nor reads the time zone inside the signal handler. Call once at start.
void PrepareCrashReports();

// Local wall-clock time from clock_gettime and the offset taken by PrepareCrashReports.
ReportTime SignalSafeLocalTime();

// Writes a crash report: kind, time, signal and its code, fault address, registers and the
// backtrace of the calling thread. Async-signal-safe; false when a write failed.
bool WriteCrashReport(int fd, const char* kind, int signal_number, const siginfo_t* info, const void* ucontext);

// Hands a signal on to the action that a handler replaced: its handler when it has one, else the
// default action, re-raised to end the process once the caller returns (a fault cannot be ignored).
// Async-signal-safe.
void ForwardToPreviousAction(const struct sigaction& previous, int signal_number, siginfo_t* info, void* ucontext);

// Writes a report of a process that is stuck: kind, time, every thread (id, name, state) and the
// backtrace of `thread` (asked of it by a real-time signal; waits at most one second for it).
// Not for signal handlers. False when a write failed.
bool WriteThreadReport(int fd, const char* kind, pid_t thread);

}  // namespace platform
