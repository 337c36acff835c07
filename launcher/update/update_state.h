#pragma once
// What the shell reads of the self-update: the state of the update's worker, whose end closes the
// launcher for the new version.
#include "launcher/update/update.h"

namespace launcher {

// While downloading, verifying or installing.
inline bool UpdateWorking(UpdateState state) {
    return state == UpdateState::Downloading || state == UpdateState::Verifying || state == UpdateState::Installing;
}

}  // namespace launcher
