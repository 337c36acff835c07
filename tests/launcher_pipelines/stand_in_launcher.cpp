// A launcher that does nothing but start a preparation run and wait to be killed, so that a test can
// kill it as the system would kill the launcher.
//   launcher_pipelines_stand_in INSTALL_FOLDER ARGUMENT...
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/setup/pipeline_preparation.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    launcher::PipelinePreparation preparation;
    preparation.Start(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    for (;;) ::pause();
}
