#pragma once
// The pipelines' preparation before Play: whether it runs, and what the next Play needs.
#include <imgui.h>

#include "launcher/setup/pipeline_preparation.h"

namespace launcher {

class App;

struct PipelinesState {
    PipelinePreparation preparation;
    bool preparing = false;  // the pipelines screen shows
    bool prepared = false;   // the next Play starts without checking again
    bool first = true;       // the first preparation here, else one made again after a change

    // True when it started the pipelines' preparation and the start is put off; a start right
    // after a preparation does not check again.
    bool PrepareBeforePlay(App& app);
    // The screen over the whole window while the preparation runs; its end asks for Play again.
    void Draw(App& app, ImVec2 size);
};

}  // namespace launcher
