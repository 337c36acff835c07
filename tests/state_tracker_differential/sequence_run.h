#pragma once
// One seeded sequence of the synthetic device's calls, made through the hook wrappers and the real
// call entry with the real state tracker behind them. At every captured draw three views of the GPU
// state must agree: the renderer's register file, replayed from the runs it takes; the tracker's own
// register file (observer on); and the reference command processor over everything the device
// submitted so far.
#include <cstdint>
#include <string>

namespace differential {

struct Variant {
    bool observer_on = true;
    bool renderer_on = true;
};

// How often the sequences reached each of the tracker's rules, summed over the sequences run.
struct Reach {
    int compared_draws = 0;
    int vs_blocks = 0;             // draws with dirty vertex-shader float-constant blocks
    int ps_blocks = 0;             // ... pixel-shader blocks
    int kept_fetch_overrides = 0;  // draws after a call wrote a fetch constant apart from its shadow
    int restored_fetch = 0;        // draws that sent such a fetch constant from the shadow again
    int draw_fetch_overrides = 0;  // draws that wrote a dirty slot's fetch constant apart from its shadow
    int never_reread = 0;          // draws whose packets wrote SQ_PROGRAM_CNTL.. or VGT_INDX_OFFSET, shadows stale
    int indexed_draws = 0;
    int inline_exact = 0;     // inline draws committed at their end
    int inline_trailing = 0;  // ... with the game's own packets after them
    int inline_dropped = 0;
    int segment_reused_in_draw = 0;  // a draw loaded a pixel shader inline, then its segment's memory was reused
    int rebound_shaders = 0;
    int clears = 0;
    int resolves = 0;
};

// The sequence of `seed`: an empty string when the views agreed at every draw, else the first
// difference, with the seed and the calls that led to it.
std::string RunSequence(std::uint32_t seed, const Variant& variant, Reach& reach);

}  // namespace differential
