#pragma once
// Runs a piece of a test in a child process: one whose address space may grow only a little past what
// the test process already uses, so reservations of guest memory fail there and nowhere else, or one
// whose peak resident memory is measured.
#include <cstdint>
#include <functional>
#include <string>

#include "support/run_command.h"

namespace stagefire::test {

// `body` runs in the child after the limit is set; what it puts in `output` comes back with its
// return value as the exit code (2 when the limit could not be set).
CommandResult RunWithAddressSpaceHeadroom(std::uint64_t headroom_bytes,
                                          const std::function<int(std::string& output)>& body);

// `body` runs in the child; `peak_growth` gets how far the child's peak resident size rose above the
// size it had when `body` began, in bytes (the child's only memory use is the body's).
CommandResult RunMeasuringPeakResidentGrowth(const std::function<int(std::string& output)>& body,
                                             std::uint64_t& peak_growth);

}  // namespace stagefire::test
