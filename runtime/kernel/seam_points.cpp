/*
 * Forwards fault queries and journal lines to the test seams, so kernel callers need not include
 * their header.
 */
#include "runtime/kernel/seam_points.h"

#include "runtime/test_seams.h"

namespace rex::system::seam {

bool Fault(std::string_view point) { return seams::FaultInjected(point); }
bool JournalEnabled() { return seams::JournalEnabled(); }
void Journal(std::string_view name, std::string_view details) { seams::Journal(name, details); }

}  // namespace rex::system::seam
