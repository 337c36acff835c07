# stagefire_add_subfolders(): adds every direct subfolder of the current source folder that has a
# CMakeLists.txt, in name order, so that components can join a folder without editing its parent.
function(stagefire_add_subfolders)
    file(GLOB folders LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
    list(SORT folders)
    foreach(folder IN LISTS folders)
        if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${folder} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
            add_subdirectory(${folder})
        endif()
    endforeach()
endfunction()
