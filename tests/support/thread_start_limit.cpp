// Loaded into a program under test with LD_PRELOAD: the threads that the program's own code starts
// (std::thread constructed in its code, and the runtime's and plugin's own pthread_create) stop starting after the number in
// STAGEFIRE_TEST_THREAD_STARTS, each later start answered EAGAIN, as the kernel answers once a limit on
// threads (RLIMIT_NPROC) is reached. Threads that the libraries start for themselves (SDL, the Vulkan
// driver, the sound library) are left alone: what they do with a refusal is not this program's code.
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::atomic<long> starts_left{-2};  // -2: not read yet; -1: no limit

long StartsLeft() {
    long left = starts_left.load();
    if (left != -2) return left;
    const char* text = std::getenv("STAGEFIRE_TEST_THREAD_STARTS");
    const long read = text && *text ? std::strtol(text, nullptr, 10) : -1;
    long expected = -2;
    starts_left.compare_exchange_strong(expected, read);
    return starts_left.load();
}

const char* ObjectName(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
    const char* slash = std::strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

bool Ours(const char* name) {
    return std::strcmp(name, "StagefireRecomp") == 0 || std::strcmp(name, "rexruntime.so") == 0 ||
           std::strcmp(name, "rexgpu-xenos.so") == 0;
}

// Whether the start comes from the program's code: directly, or through the C++ library's std::thread
// constructed there (a library's own std::thread, the validation layer's among them, is not).
bool StartedByTheProgram() {
    void* frames[4] = {};
    const int count = backtrace(frames, 4);
    if (count < 2) return false;
    const char* caller = ObjectName(frames[1]);
    if (Ours(caller)) return true;
    return std::strncmp(caller, "libstdc++.so", 12) == 0 && count >= 3 && Ours(ObjectName(frames[2]));
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    if (StartsLeft() >= 0 && StartedByTheProgram()) {
        long left = starts_left.load();
        while (left > 0 && !starts_left.compare_exchange_weak(left, left - 1)) {
        }
        if (left <= 0) {
            static const char kLine[] = "thread start refused\n";
            [[maybe_unused]] const ssize_t written = write(2, kLine, sizeof kLine - 1);
            return EAGAIN;
        }
    }
    return real(thread, attributes, start, argument);
}
