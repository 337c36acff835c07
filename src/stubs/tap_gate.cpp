/*
 * Keeps no state here, so a repeated call journals again.
 */
#include "src/stubs/tap_gate.h"

#include "runtime/test_seams.h"

namespace stagefire {

void InstallTapGate() { rex::seams::Journal("stub.install_tap_gate"); }

}  // namespace stagefire
