// The screen effect switches: a key that is off clears its bits of the game's effect-flags word in the
// register the game has just loaded it into, so the game skips that effect. The word in guest memory
// stays the game's, so turning a key on again restores the effect at the next read.
#include <atomic>
#include <cstdint>

#include "runtime/cvar_define.h"
#include "runtime/logging.h"
#include "src/hook_sites.h"

REX_DEFINE_bool(stagefire_fx_bloom, true, "Stagefire",
                "Screen effects: the bloom, the glow around lights and bright surfaces; false = off");
REX_DEFINE_bool(stagefire_fx_depth_of_field, true, "Stagefire",
                "Screen effects: the depth of field, the background blurred in some camera shots and behind the "
                "menus and the pause menu; false = off");
REX_DEFINE_bool(stagefire_fx_grain, true, "Stagefire",
                "Screen effects: the film grain over the image; false = off (always off while the color correction "
                "is off)");
REX_DEFINE_bool(stagefire_fx_color, true, "Stagefire",
                "Screen effects: the color correction (brightness, contrast, saturation): each venue's look, fades "
                "to black, the image greyed while the cheerdial is red; false = off, and the grain with it");
REX_DEFINE_bool(stagefire_fx_vignette, true, "Stagefire",
                "Screen effects: the vignette, the corners darkened where a venue or a moment turns it on; false = "
                "off");

namespace {

// The grain is drawn inside the colour correction's pass, so the colour switch takes the grain's bit too.
std::uint32_t OffMask() {
    std::uint32_t mask = 0;
    if (!FLAGS_stagefire_fx_bloom) mask |= 0x02;
    if (!FLAGS_stagefire_fx_depth_of_field) mask |= 0x08;
    if (!FLAGS_stagefire_fx_grain) mask |= 0x40;
    if (!FLAGS_stagefire_fx_color) mask |= 0x60;
    if (!FLAGS_stagefire_fx_vignette) mask |= 0x80;
    return mask;
}

// Exchanged by every thread that runs the hook, so one change of the mask is logged once. Kept while
// all effects are on, so coming back to the same combination logs nothing.
std::atomic<std::uint32_t> last_logged_mask{0};

}  // namespace

void StagefireScreenFxFlagsHook(std::uint64_t& flags) {
    const std::uint32_t mask = OffMask();
    if (mask == 0) return;
    if (last_logged_mask.exchange(mask) != mask) {
        REX_LOG_INFO("[screen fx] effects turned off: flags 0x{:03X} (stagefire_fx_*)", mask);
    }
    flags &= ~std::uint64_t{mask};
}
