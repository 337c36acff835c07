/*
 * Builds the stub exports and the table that lists imports by name. The same list file is expanded
 * twice with different macro bodies, first into function definitions and then into table rows.
 */
#include "runtime/kernel_imports.h"

#include <atomic>

#include "runtime/logging.h"

namespace rex::kernel {
namespace {

void NotImplemented(PPCContext& ctx, const char* name, std::atomic<bool>& warned) {
    ctx.r3.u64 = kStatusNotImplemented;
    // Just one caller sees false here, even when several threads make the first call together.
    if (warned.exchange(true, std::memory_order_relaxed)) return;
    static const LogCategoryId category = RegisterLogCategory("kernel");
    REX_LOG_IN(category, spdlog::level::warn, "[kernel] {} is not implemented", name);
}

}  // namespace
}  // namespace rex::kernel

// The implemented ones are defined in their own files (runtime/audio/render_driver_imports.cpp).
#define REX_KERNEL_IMPORT_IMPLEMENTED(name)
// The static flag sits inside the generated function, so each name gets its own warning.
#define REX_KERNEL_IMPORT(name)                                                  \
    extern "C" void __imp__##name(PPCContext& ctx, std::uint8_t*) {             \
        static std::atomic<bool> warned{false};                                  \
        ::rex::kernel::NotImplemented(ctx, #name, warned);                       \
    }
#include "runtime/kernel_imports.inc"
#undef REX_KERNEL_IMPORT
#undef REX_KERNEL_IMPORT_IMPLEMENTED

namespace rex::kernel {

std::span<const ImportExport> ImportExports() {
    // Static storage keeps the returned span valid after the function ends.
    static constexpr ImportExport kExports[] = {
#define REX_KERNEL_IMPORT(name) {#name, __imp__##name},
#include "runtime/kernel_imports.inc"
#undef REX_KERNEL_IMPORT
    };
    return kExports;
}

}  // namespace rex::kernel
