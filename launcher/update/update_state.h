#pragma once
// The App's record of the self-update, here at the least the shell reads: the state of the update's
// worker, whose end closes the launcher for the new version.
#include <cstdint>

namespace launcher {

enum class UpdateState : std::int32_t {
    Idle = 0,
    Downloading = 1,
    Verifying = 2,
    Installing = 3,
    Done = 4,  // the new files are in place
    Failed = 5,
    Cancelled = 6,
};

struct UpdateProgress {
    UpdateState state = UpdateState::Idle;
};

class Update {
public:
    UpdateProgress Progress() const;
};

// While downloading, verifying or installing.
inline bool UpdateWorking(UpdateState state) {
    return state == UpdateState::Downloading || state == UpdateState::Verifying || state == UpdateState::Installing;
}

}  // namespace launcher
