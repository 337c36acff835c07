#pragma once
// The pipeline tool modes: runs of the program that work on pipelines instead of starting the game.

namespace devuvo_z_avezirod {

// True when `devuvo_z_avezirod_prepare_pipelines` or `devuvo_z_avezirod_make_pipeline_list` names a
// file: the game's files are then not checked and a tool mode runs in place of the game.
bool ToolRequested();

}  // namespace devuvo_z_avezirod
