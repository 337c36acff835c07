#pragma once
// The trace's texts of one call, read from guest memory through the title's profile: the draw state
// taken when a draw begins, and the line of a call once it has ended. Used only while a dump runs.
#include <cstdint>
#include <cstring>
#include <string>

#include "call_kind.h"
#include "profile.h"
#include "runtime/memory.h"
#include "runtime/ppc_context.h"

namespace devuvo_z_avezirod::trace {

// What the trace keeps of one open call: its registers at the call, where it came from, and what the
// dump needs of the device when it began.
struct OpenCall {
    OpenCall() = default;
    // Every field written once, so that pushing a record costs no clearing first.
    OpenCall(CallKind call_kind, const PPCContext& c, std::uint32_t caller, bool other)
        : kind(call_kind),
          arguments{c.r3.u32, c.r4.u32, c.r5.u32, c.r6.u32, c.r7.u32, c.r8.u32, c.r9.u32, c.r10.u32},
          f1(c.f1.f64),
          return_address(c.lr.u32),
          caller_return_address(caller),
          other_thread(other) {}

    CallKind kind = 0;
    std::uint32_t arguments[8] = {};  // the low 32 bits of r3 to r10
    double f1 = 0;
    std::uint32_t command_buffer_begin = 0;  // 0 when not taken
    std::uint32_t return_address = 0;        // LR
    std::uint32_t caller_return_address = 0;
    bool other_thread = false;
    std::string state_text;
};

// The u32 the guest stores big-endian at `address`.
inline std::uint32_t LoadGuestU32(std::uint8_t* base, std::uint32_t address) {
    std::uint32_t raw;
    std::memcpy(&raw, rex::memory::GuestToHost(base, address), sizeof raw);
    return __builtin_bswap32(raw);
}

// "vs=… ps=… decl=… ib=… rt0=… ds=…", the render-target registers and the predication and flags
// words of the device at `device`.
std::string DrawStateText(const Profile& profile, std::uint8_t* base, std::uint32_t device);

// The call's line without its sequence number: indentation, name, arguments, the objects it touches,
// the draw state, result, return addresses, command-buffer range and thread. `result` is r3 after the
// call, `depth` the calls still open on this thread.
std::string CallLine(const Profile& profile, std::uint8_t* base, const OpenCall& call, std::uint32_t result,
                     std::size_t depth);

}  // namespace devuvo_z_avezirod::trace
