// Seeded sequences of the synthetic device's calls through the wrappers, the call entry and the real
// state tracker, checked at every draw against the reference command processor. A failure names the
// seed; STAGEFIRE_DIFFERENTIAL_SEEDS=<first>[-<last>] runs chosen seeds instead of the default ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/state_tracker_differential/sequence_run.h"

namespace {

using differential::Reach;
using differential::Variant;

constexpr std::uint32_t kDefaultSeeds = 300;
// Seeds whose sequences meet a fault of the tracker not mended yet: left out of the default run.
const std::set<std::uint32_t> kKnownFaultSeeds = {};

struct SeedRange {
    std::uint32_t first = 1;
    std::uint32_t last = kDefaultSeeds;
    bool chosen = false;
};

SeedRange Seeds() {
    SeedRange range;
    const char* text = std::getenv("STAGEFIRE_DIFFERENTIAL_SEEDS");
    if (text == nullptr || *text == '\0')
        return range;
    char* end = nullptr;
    range.first = static_cast<std::uint32_t>(std::strtoul(text, &end, 10));
    range.last = *end == '-' ? static_cast<std::uint32_t>(std::strtoul(end + 1, nullptr, 10)) : range.first;
    range.chosen = true;
    return range;
}

void RunSeeds(const Variant& variant) {
    const SeedRange seeds = Seeds();
    Reach reach;
    int failures = 0;
    for (std::uint32_t seed = seeds.first; seed <= seeds.last && failures < 3; ++seed) {
        if (!seeds.chosen && kKnownFaultSeeds.count(seed) != 0)
            continue;
        const std::string failure = differential::RunSequence(seed, variant, reach);
        if (!failure.empty()) {
            ADD_FAILURE() << failure;
            ++failures;
        }
    }
    if (seeds.chosen)
        return;
    // The default sequences reach every rule of the tracker; a generator change that stops reaching
    // one would leave it unchecked.
    const struct {
        const char* rule;
        int count;
    } kReached[] = {
        {"draws compared", reach.compared_draws},
        {"vertex-shader constant blocks", reach.vs_blocks},
        {"pixel-shader constant blocks", reach.ps_blocks},
        {"fetch overrides kept by draws", reach.kept_fetch_overrides},
        {"fetch constants sent again from the shadow", reach.restored_fetch},
        {"dirty fetch slots a draw wrote apart from the shadow", reach.draw_fetch_overrides},
        {"registers never reread, written by packets", reach.never_reread},
        {"indexed draws", reach.indexed_draws},
        {"inline draws committed exactly", reach.inline_exact},
        {"inline draws with trailing packets", reach.inline_trailing},
        {"inline draws dropped", reach.inline_dropped},
        {"segments reused inside a draw after an immediate load", reach.segment_reused_in_draw},
        {"shaders bound again", reach.rebound_shaders},
        {"clears", reach.clears},
        {"resolves", reach.resolves},
    };
    for (const auto& reached : kReached)
        EXPECT_GT(reached.count, 0) << reached.rule;
}

TEST(Differential, ObserverAndRendererOn) {
    RunSeeds({.observer_on = true, .renderer_on = true});
}

TEST(Differential, ObserverOffRendererOn) {
    RunSeeds({.observer_on = false, .renderer_on = true});
}

TEST(Differential, ObserverOnRendererOff) {
    RunSeeds({.observer_on = true, .renderer_on = false});
}

}  // namespace
