#pragma once
// Guest functions written by hand in the generated code's form, with their own sorted mapping table, and
// guest memory set up for them as the runtime's set-up would.
#include <memory>

#include "generated/default/stagefire_pch.h"

namespace fixtures {

// Guest addresses of the fixture functions.
constexpr std::uint32_t kFirst = 0x82160010;        // sets r3 = 0x10
constexpr std::uint32_t kDirectCaller = 0x82160020;  // calls kRecordLr, continuing at 0x82160028
constexpr std::uint32_t kRecordLr = 0x82160040;      // r4 = lr
constexpr std::uint32_t kOuter = 0x82160060;         // calls kTailBrancher, continuing at 0x82160068
constexpr std::uint32_t kTailBrancher = 0x82160080;  // tail-branches to kRecordLr; r7 = 1 would follow
constexpr std::uint32_t kKeepsR31 = 0x821600A0;      // r31 in a local across kClobbersContext
constexpr std::uint32_t kClobbersContext = 0x821600C0;  // an import-style callee: rewrites r3 and r14-r31

PPC_FUNC(First);
PPC_FUNC(DirectCaller);
PPC_FUNC(RecordLr);
PPC_FUNC(Outer);
PPC_FUNC(TailBrancher);
PPC_FUNC(KeepsR31);
PPC_FUNC(ClobbersContext);

extern const PPCFuncMapping kMappings[];
// The title's layout with the fixture table.
PPCImageInfo ImageInfo();

// Guest memory with the fixtures' function table filled, and a context for the calling thread.
struct Guest {
    std::unique_ptr<rex::memory::Memory> memory;
    std::unique_ptr<PPCContext> ctx;
    std::uint8_t* base = nullptr;
};
Guest MakeGuest();

}  // namespace fixtures
