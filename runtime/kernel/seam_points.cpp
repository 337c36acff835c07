#include "runtime/kernel/seam_points.h"

namespace rex::system::seam {

bool Fault(std::string_view) { return false; }
bool JournalEnabled() { return false; }
void Journal(std::string_view, std::string_view) {}

}  // namespace rex::system::seam
