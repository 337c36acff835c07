#pragma once
// The title's renderer profile: how the renderer reads this game's Direct3D objects.
#include "devuvo_z_avezirod/src/profile.h"

namespace stagefire {

// Builds the record with this title's values; every field the title does not set keeps its default.
devuvo_z_avezirod::Profile MakeRendererProfile();

// The one record for the run, built on the first call; concurrent first callers wait for it.
const devuvo_z_avezirod::Profile& RendererProfile();

}  // namespace stagefire
