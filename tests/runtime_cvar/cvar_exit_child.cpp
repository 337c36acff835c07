// Registers three keys in static registrars and reports every unregistration on stdout, so the test can
// see each key unregistered once at exit, in reverse order.
#include <unistd.h>

#include <string>
#include <string_view>

#include "runtime/cvar.h"
#include "runtime/cvar_define.h"

namespace {

void Report(std::string_view name) {
    const std::string line = std::string(name) + "\n";
    [[maybe_unused]] const auto written = write(STDOUT_FILENO, line.data(), line.size());
}

const bool observing = (rex::cvar::testing::SetUnregisterObserver(Report), true);

}  // namespace

REX_DEFINE_bool(exit_child_first, false, "Test", "first");
REX_DEFINE_string(exit_child_second, "two", "Test", "second").lifecycle(rex::cvar::Lifecycle::kStartup);
REX_DEFINE_int32(exit_child_third, 3, "Test", "third");

int main() {
    Report("main");
    return observing ? 0 : 1;
}
