// The stand-in's translations of the guest functions that game fixes replace: the audio callback, FMOD's
// update and the skinning. The stand-in plays no sound and skins nothing, so each only answers 0. Weak,
// so that a test program's own translation of any of them takes its place.
#include "generated/default/stagefire_pch.h"
#include "src/d3d_hooks.h"

#define STAGEFIRE_STANDIN_REPLACED(address, replacement)                     \
    __attribute__((weak)) PPC_FUNC(STAGEFIRE_TRANSLATION(address)) {         \
        (void)base;                                                          \
        ctx.r3.u64 = 0;                                                      \
    }
STAGEFIRE_FIX_REPLACED(STAGEFIRE_STANDIN_REPLACED)
#undef STAGEFIRE_STANDIN_REPLACED
