// The stand-in's translation of the skinning function that a game fix replaces: the stand-in skins
// nothing, so it only answers 0. Weak, so that a test program's own translation takes its place. The
// audio callback's and FMOD's update's are the stand-in's sound (standin_audio.cpp).
#include "generated/default/stagefire_pch.h"
#include "src/d3d_hooks.h"

__attribute__((weak)) PPC_FUNC(STAGEFIRE_TRANSLATION(82476758)) {
    (void)base;
    ctx.r3.u64 = 0;
}
