#include "runtime/thread.h"

#include <pthread.h>

#include <string>

namespace rex::thread {
namespace {
// Linux refuses a name of more than 16 bytes with its terminating zero.
constexpr std::size_t kNameBytes = 15;
}  // namespace

void set_current_thread_name(std::string_view name) {
    const std::string kept(name.substr(0, kNameBytes));
    pthread_setname_np(pthread_self(), kept.c_str());
}

}  // namespace rex::thread
