# The frame, the game's application and the program are built once the runtime's UI, kernel and
# content layers, the start-up files and the renderer's profile are in the tree; until then only the
# frame's keys, log sink and rules are. One list, read by rex/ui/rex_app and src.
set(stagefire_frame_dependency_headers
    runtime/ui/windowed_app.h runtime/ui/sdl_windowed_app_context.h runtime/ui/window.h
    runtime/ui/imgui_drawer.h runtime/ui/simple_message_box.h runtime/test_seams.h
    runtime/filesystem.h src/startup.h src/options.h devuvo_z_avezirod/src/tools.h
    runtime/runtime.h runtime/kernel/kernel_state.h runtime/gpu/graphics_system.h
    runtime/input/input_system.h runtime/input/quit_prompt.h runtime/content/content_manager.h
    runtime/achievements/achievement_manager.h runtime/achievements/achievement_dialogs.h
    src/renderer_profile.h devuvo_z_avezirod/src/profile.h)
set(STAGEFIRE_FRAME_READY TRUE)
foreach(header IN LISTS stagefire_frame_dependency_headers)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${header})
        set(STAGEFIRE_FRAME_READY FALSE)
        list(APPEND stagefire_frame_missing ${header})
    endif()
endforeach()
