#pragma once
// The pipeline tool modes: runs of the program that work on pipelines instead of starting the game.

#include <filesystem>

namespace devuvo_z_avezirod {

struct Profile;

// True when `devuvo_z_avezirod_prepare_pipelines` or `devuvo_z_avezirod_make_pipeline_list` names a
// file: the game's files are then not checked and a tool mode runs in place of the game.
bool ToolRequested();

// Runs the tool mode that ToolRequested found: 0 when its file was written, 1 when it failed. Until the
// pipeline tools are built it logs that at error level, journals "stub.make_list" and answers 1.
int MakeList(const Profile& profile, const std::filesystem::path& game_data_root,
             const std::filesystem::path& cache_root);

}  // namespace devuvo_z_avezirod
