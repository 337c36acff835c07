/*
 * Chooses the log name by the first run mode that applies, so the achievements mode wins over a
 * content install, and that over the pipeline tool.
 */
#include "src/startup.h"

#include "devuvo_z_avezirod/src/tools.h"
#include "runtime/cvar.h"

namespace stagefire {

std::string RunModeLogName(const std::string& app_name) {
    if (rex::cvar::Query<bool>("achievements_cache_only")) return app_name + "_achievements";
    if (!rex::cvar::Query<std::string>("install_content").empty()) return app_name + "_install_content";
    if (devuvo_z_avezirod::ToolRequested()) return app_name + "_pipelines";
    return app_name;
}

}  // namespace stagefire
