# What the start-up files need of the build: the development assets folder that a run from the source
# tree takes its game data from, zlib for the CRC-32 of default.xex, and dlopen for the GPU plugin.
set(STAGEFIRE_DEV_ASSETS_DIR "${CMAKE_SOURCE_DIR}/game_data" CACHE PATH
    "Game data folder of builds run from the source tree; empty (as packaged builds use) turns it off")
find_package(ZLIB REQUIRED)
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/startup_data_roots.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS "STAGEFIRE_DEV_ASSETS_DIR=\"${STAGEFIRE_DEV_ASSETS_DIR}\"")
target_link_libraries(stagefire_game PRIVATE ZLIB::ZLIB ${CMAKE_DL_LIBS})
