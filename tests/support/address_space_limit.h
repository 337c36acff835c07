#pragma once
// Runs a piece of a test in a child process whose address space may grow only a little past what the
// test process already uses, so reservations of guest memory fail there and nowhere else.
#include <cstdint>
#include <functional>
#include <string>

#include "support/run_command.h"

namespace stagefire::test {

// `body` runs in the child after the limit is set; what it puts in `output` comes back with its
// return value as the exit code (2 when the limit could not be set).
CommandResult RunWithAddressSpaceHeadroom(std::uint64_t headroom_bytes,
                                          const std::function<int(std::string& output)>& body);

}  // namespace stagefire::test
