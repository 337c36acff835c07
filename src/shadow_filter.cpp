// The shadow filter fix: with the renderer's shadow maps drawn larger than the console's, the game's
// filter would still span the console's width in texels of the larger map; dividing its two size values
// by the map's scale keeps the filter as wide on screen and its edges as sharp as the map allows.
#include "runtime/cvar.h"
#include "runtime/cvar_define.h"
#include "src/hook_sites.h"

REX_DEFINE_bool(stagefire_shadow_filter_fix, true, "Stagefire",
                "With a shadow quality above Original, the filter of the shadows follows the map's size: sharper "
                "edges (false = its width as on the console)");

void StagefireShadowFilterHook(double& a, double& b) {
    // The maps are made once at the renderer's start, at this scale; a later change of the key does not
    // resize them, so the filter keeps following the size they have.
    static const double scale =
        rex::cvar::Query<bool>("devuvo_z_avezirod") ? rex::cvar::Query<double>("devuvo_z_avezirod_shadow_scale") : 0.0;
    if (!(scale > 1.0) || !FLAGS_stagefire_shadow_filter_fix) return;
    // Single precision, as the game's registers held the values it loaded and as it stores them.
    a = static_cast<float>(a / scale);
    b = static_cast<float>(b / scale);
}
