#pragma once
// SIGTERM, SIGINT and SIGHUP, the desktop's, the terminal's and a closed session's way of asking a
// program to close, kept as a request that the program's loop takes when it comes round: also while it
// sleeps or works elsewhere, where SDL's own handling (a quit event among events thrown away) would
// lose it, and for SIGHUP, which SDL leaves to the default action that ends the program on the spot.
namespace platform {

// What a close signal that comes after the first does.
enum class SecondCloseSignal {
    kSameRequest,  // nothing more: the program closes once
    kEndsAtOnce,   // the closing is taking too long for whoever sent it: the process ends with 128 + signal
};

// Installs the handlers. Call it before SDL starts, with SDL's signal handlers switched off (or after:
// SDL puts its own only where none is set). Once per process; later calls do nothing.
void CatchCloseSignals(SecondCloseSignal second = SecondCloseSignal::kSameRequest);
// The signal that first asked to close (SIGTERM, SIGINT or SIGHUP); 0 while none came.
int CloseSignal();
// How many close signals have come: a loop that remembers the count it took sees each new request.
unsigned CloseSignalCount();
// Readable from the first close signal on (or from WakeCloseWaiters), for a wait that must end on
// one; -1 before CatchCloseSignals.
int CloseSignalFd();
// Makes CloseSignalFd readable without a signal: for a thread that hands the program's end to its
// loop, which must then look at once. CloseSignal stays as it was.
void WakeCloseWaiters();

}  // namespace platform
