#include "platform/current_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace platform {

void NameCurrentThread(std::string_view name) {
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

void LowerCurrentThreadPriority() {
    // On Linux a nice value belongs to the thread whose id is given, not to the whole process.
    const auto thread_id = static_cast<id_t>(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, thread_id, 1);
}

}  // namespace platform
