# stagefire_compile_glsl(<outputs-var> DIRECTORY <dir> ENVIRONMENT <vulkan1.x> SUFFIX <suffix> SOURCES ...)
# Test shaders: each GLSL source compiled at build time by glslangValidator for the Vulkan environment
# to <dir>/<file name><suffix>, and checked by spirv-val there. The outputs are appended to <outputs-var>
# for a custom target of the caller's.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)

function(stagefire_compile_glsl outputs_var)
    cmake_parse_arguments(ARG "" "DIRECTORY;ENVIRONMENT;SUFFIX" "SOURCES" ${ARGN})
    set(outputs ${${outputs_var}})
    foreach(source IN LISTS ARG_SOURCES)
        get_filename_component(name ${source} NAME)
        set(output ${ARG_DIRECTORY}/${name}${ARG_SUFFIX})
        add_custom_command(OUTPUT ${output}
            COMMAND ${CMAKE_COMMAND} -E make_directory ${ARG_DIRECTORY}
            COMMAND ${GLSLANG_VALIDATOR} -V --quiet --target-env ${ARG_ENVIRONMENT} -o ${output} ${source}
            COMMAND ${SPIRV_VAL} --target-env ${ARG_ENVIRONMENT} ${output}
            DEPENDS ${source} VERBATIM)
        list(APPEND outputs ${output})
    endforeach()
    set(${outputs_var} ${outputs} PARENT_SCOPE)
endfunction()
