#pragma once
// Replacements of guest functions: the game's Direct3D device functions, which report each call to the
// renderer's entry, and the game fixes that stand in for whole functions. A replaced function's own translation is kept under the name STAGEFIRE_TRANSLATION(address) and
// appears in no mapping entry; the entry for its guest address holds the wrapper instead, so direct,
// tail and indirect calls all reach the wrapper.
#include <cstdint>

#include "devuvo_z_avezirod/src/devuvo_z_avezirod.h"
#include "runtime/ppc_context.h"

// The host name of the translation of guest function `address` (eight hex digits, no prefix). The one
// place that knows how translations are named, so a generated tree's naming is adapted here.
#define STAGEFIRE_TRANSLATION(address) stagefire_translated_##address

namespace stagefire {

// With the gate at 0 only the translation runs; otherwise the entry sees the call's begin and end
// around it. The gate is read once, and no register is touched here.
template <devuvo_z_avezirod::CallKind kKind, PPCFunc* kTranslation>
void D3DHookWrapper(PPCContext& ctx, std::uint8_t* base) {
    if (devuvo_z_avezirod::CaptureGate == 0) return kTranslation(ctx, base);
    devuvo_z_avezirod::OnCallBegin(kKind, ctx, base);
    kTranslation(ctx, base);
    devuvo_z_avezirod::OnCallEnd(kKind, ctx, base);
}

}  // namespace stagefire

// The wrapped functions: call kind, guest address (the translations' names follow from it).
#define STAGEFIRE_D3D_WRAPPED(X) \
    X(0, 8230CF10)               \
    X(1, 8230CB20)               \
    X(2, 8230C520)               \
    X(3, 8230C088)               \
    X(4, 8230C568)               \
    X(6, 823103E8)               \
    X(7, 82310738)               \
    X(8, 82315C90)               \
    X(9, 82315B68)               \
    X(10, 8231F238)              \
    X(11, 82321218)              \
    X(12, 82321588)              \
    X(15, 823210A8)              \
    X(16, 823102B8)              \
    X(17, 8230F918)              \
    X(18, 8230B768)              \
    X(19, 8230B5A8)              \
    X(20, 8230B938)              \
    X(21, 8230FA88)              \
    X(22, 8230FC30)              \
    X(23, 82314838)              \
    X(24, 8230B320)              \
    X(25, 8230B3F8)              \
    X(26, 823123F0)              \
    X(27, 823115A0)              \
    X(28, 82312440)              \
    X(29, 823115B0)              \
    X(30, 82312840)              \
    X(31, 8231E5E8)              \
    X(32, 82317340)              \
    X(33, 82316878)              \
    X(34, 8230BAC0)              \
    X(35, 8231B2C0)              \
    X(36, 8231B548)              \
    X(37, 82320528)              \
    X(38, 82320958)

#define STAGEFIRE_DECLARE_TRANSLATION(kind, address) PPCFunc STAGEFIRE_TRANSLATION(address);
STAGEFIRE_D3D_WRAPPED(STAGEFIRE_DECLARE_TRANSLATION)
#undef STAGEFIRE_DECLARE_TRANSLATION

namespace stagefire {

// The wrapper of guest function `address` for call `kind`.
#define STAGEFIRE_D3D_WRAPPER(kind, address) \
    (&::stagefire::D3DHookWrapper<kind, &::STAGEFIRE_TRANSLATION(address)>)

inline constexpr int kD3DReplacementCount = 36;

// {guest address, replacement} for the mapping table, in call-kind order.
inline constexpr PPCFuncMapping kD3DReplacements[kD3DReplacementCount] = {
#define STAGEFIRE_D3D_ENTRY(kind, address) {0x##address, STAGEFIRE_D3D_WRAPPER(kind, address)},
    STAGEFIRE_D3D_WRAPPED(STAGEFIRE_D3D_ENTRY)
#undef STAGEFIRE_D3D_ENTRY
};

}  // namespace stagefire

// The game fixes' replacements: guest address (the translations' names follow from it), replacement.
#define STAGEFIRE_FIX_REPLACED(X)     \
    X(82877408, AudioCallbackHook) \
    X(8236CAC8, FmodUpdateHook)    \
    X(82476758, SkinningOrderHook)

#define STAGEFIRE_DECLARE_FIX_REPLACEMENT(address, replacement) \
    PPCFunc STAGEFIRE_TRANSLATION(address);                     \
    PPCFunc replacement;
STAGEFIRE_FIX_REPLACED(STAGEFIRE_DECLARE_FIX_REPLACEMENT)
#undef STAGEFIRE_DECLARE_FIX_REPLACEMENT

namespace stagefire {

inline constexpr int kReplacementCount = kD3DReplacementCount + 3;

// Every replacement, for the mapping table: the Direct3D wrappers in call-kind order, then the fixes'.
inline constexpr PPCFuncMapping kReplacements[kReplacementCount] = {
#define STAGEFIRE_D3D_ENTRY(kind, address) {0x##address, STAGEFIRE_D3D_WRAPPER(kind, address)},
    STAGEFIRE_D3D_WRAPPED(STAGEFIRE_D3D_ENTRY)
#undef STAGEFIRE_D3D_ENTRY
#define STAGEFIRE_FIX_ENTRY(address, replacement) {0x##address, &::replacement},
    STAGEFIRE_FIX_REPLACED(STAGEFIRE_FIX_ENTRY)
#undef STAGEFIRE_FIX_ENTRY
};

}  // namespace stagefire
