# stagefire_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|gpu|x11|slow ...] [ENVIRONMENT K=V ...]
#                    [TIMEOUT seconds])
# One GoogleTest executable registered as one ctest test. The label decides the environment:
#   gpu: lavapipe forced, a private XDG_RUNTIME_DIR, the validation layer enabled;
#   x11: run under tests/harness/run_with_xvfb.sh, which starts and stops its own Xvfb.
find_package(GTest REQUIRED)

set(STAGEFIRE_LAVAPIPE_ICD /usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
set(STAGEFIRE_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${STAGEFIRE_TEST_RUNTIME_DIR})
file(CHMOD ${STAGEFIRE_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(STAGEFIRE_GPU_TEST_ENVIRONMENT
    VK_DRIVER_FILES=${STAGEFIRE_LAVAPIPE_ICD}
    VK_ICD_FILENAMES=${STAGEFIRE_LAVAPIPE_ICD}
    VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation
    XDG_RUNTIME_DIR=${STAGEFIRE_TEST_RUNTIME_DIR}
    LIBGL_ALWAYS_SOFTWARE=1)

function(stagefire_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
    if(NOT ARG_LABELS)
        set(ARG_LABELS unit)
    endif()
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE STAGEFIRE_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")

    set(command $<TARGET_FILE:${name}>)
    if("x11" IN_LIST ARG_LABELS)
        set(command ${CMAKE_SOURCE_DIR}/tests/harness/run_with_xvfb.sh ${command})
    endif()
    add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

    set(environment ${ARG_ENVIRONMENT})
    if("gpu" IN_LIST ARG_LABELS OR "x11" IN_LIST ARG_LABELS)
        list(APPEND environment ${STAGEFIRE_GPU_TEST_ENVIRONMENT})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
    if(environment)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
endfunction()

# A test that starts copies of the built program (tests/support/program_fixture): the fixture, where
# the program was built, the supported build's CRC, and the program and its plugin built before it.
function(stagefire_use_program_folder name)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/program_fixture.cpp)
    target_compile_definitions(${name} PRIVATE
        STAGEFIRE_PROGRAM_DIR="$<TARGET_FILE_DIR:StagefireRecomp>" STAGEFIRE_XEX_CRC32_TEXT="${STAGEFIRE_XEX_CRC32}")
    add_dependencies(${name} StagefireRecomp)
    if(TARGET rexgpu-xenos)
        add_dependencies(${name} rexgpu-xenos)
    endif()
endfunction()
