#include "tools.h"

#include "runtime/cvar_define.h"
#include "runtime/logging.h"
#include "runtime/test_seams.h"

REX_DEFINE_string(devuvo_z_avezirod_prepare_pipelines, "", "DevuvoZAvezirod",
                  "Tool mode (D129): compile the pipeline list beside the executable and the stored pipelines for "
                  "this GPU and driver, write the progress to this file, and quit without starting the game (the "
                  "launcher's \"Compiling shaders\")")
    .lifecycle(rex::cvar::Lifecycle::kStartup);
REX_DEFINE_string(devuvo_z_avezirod_make_pipeline_list, "", "DevuvoZAvezirod",
                  "Tool mode (D129): write a pipeline list to this file from the stored pipelines named by "
                  "devuvo_z_avezirod_pipeline_list_inputs, and quit without starting the game")
    .lifecycle(rex::cvar::Lifecycle::kStartup);
REX_DEFINE_string(devuvo_z_avezirod_pipeline_list_inputs, "", "DevuvoZAvezirod",
                  "The stored pipelines (<TITLEID>.pipelines files) a pipeline list is made from, separated by '|' "
                  "(D129)")
    .lifecycle(rex::cvar::Lifecycle::kStartup);

namespace devuvo_z_avezirod {

bool ToolRequested() {
    return !FLAGS_devuvo_z_avezirod_prepare_pipelines_storage_().empty() ||
           !FLAGS_devuvo_z_avezirod_make_pipeline_list_storage_().empty();
}

int MakeList(const Profile&, const std::filesystem::path&, const std::filesystem::path&) {
    REX_LOG_ERROR("[devuvo_z_avezirod] pipeline tools: not built yet; nothing prepared or written");
    rex::seams::Journal("stub.make_list");
    return 1;
}

}  // namespace devuvo_z_avezirod
