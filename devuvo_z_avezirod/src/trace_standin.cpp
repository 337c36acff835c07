// Until the trace mode is built: off, and nothing to do.
#include "trace.h"

namespace devuvo_z_avezirod::trace {

bool Initialize(const Profile&) { return false; }
void OnCallBegin(CallKind, const PPCContext&, std::uint8_t*, bool, bool) {}
void OnCallEnd(CallKind, const PPCContext&, std::uint8_t*) {}
void OnFrameEnd(int) {}

}  // namespace devuvo_z_avezirod::trace
