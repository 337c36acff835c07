#pragma once
// The runtime's exports `__imp__<Name>` for every kernel and XAM function the game imports. Until a
// function is implemented its export is a stub: it answers r3 = 0xC0000002 (not implemented), leaves
// every other register alone and warns once per name.
#include <cstdint>
#include <span>

#include "runtime/ppc_context.h"

#define REX_KERNEL_IMPORT(name) extern "C" void __imp__##name(PPCContext& ctx, std::uint8_t* base);
#include "runtime/kernel_imports.inc"
#undef REX_KERNEL_IMPORT

namespace rex::kernel {

constexpr std::uint32_t kStatusNotImplemented = 0xC0000002;

struct ImportExport {
    const char* name;
    PPCFunc* function;
};

// Every import, in the title's order.
std::span<const ImportExport> ImportExports();

}  // namespace rex::kernel
