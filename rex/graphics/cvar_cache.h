#pragma once
// Per-thread cached readers of runtime keys that code reads at every shader or draw. A reader queries
// the registry again at its first use after each InvalidateCachedValues (the renderer calls it at
// every frame end), so a setting changed at run time takes effect within a frame.

#include <cstdint>
#include <string>

namespace rex::cvar {

// The generation that cached readers compare with the one they last read at.
std::uint32_t CachedValueGeneration();

// Starts a new generation: every cached reader queries again at its next use on each thread.
void InvalidateCachedValues();

}  // namespace rex::cvar

namespace rex::graphics {

// The `dump_shaders` folder; empty when shaders are not dumped.
std::string CvarDumpShaders();

}  // namespace rex::graphics
