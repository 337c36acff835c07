// Host threads named through the runtime keep what the system can hold of the name.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "runtime/thread.h"

namespace {

// Naming and reading back happen on a short-lived thread, so the test's own thread keeps its name;
// the join comes before the return, so `seen` is filled by then.
std::string NameTakenBy(const std::string& name) {
    std::string seen;
    std::thread([&] {
        rex::thread::set_current_thread_name(name);
        char buffer[64] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        seen = buffer;
    }).join();
    return seen;
}

TEST(ThreadName, NamesAreCutToFifteenBytes) {
    struct Case {
        std::string name;
        std::string kept;
    };
    // The second name is exactly 15 bytes and survives whole; the third has 19 and loses "1234".
    const Case cases[] = {
        {"audio", "audio"},
        {"DevuvoZAvezirod", "DevuvoZAvezirod"},
        {"GuestMainThread1234", "GuestMainThread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameTakenBy(c.name), c.kept);
    }
}

}  // namespace
