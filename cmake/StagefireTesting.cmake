# stagefire_add_test(<name> SOURCES ... [LIBS ...] [LABELS unit|gpu|x11|slow|threads ...] [ENVIRONMENT K=V ...]
#                    [TIMEOUT seconds] [CASES case...])
# One GoogleTest executable registered as one ctest test, or with CASES as one ctest test per case,
# <name>.<case> (the program's tests whose name is <case>), which then run side by side and each have
# their own time limit. The label decides the environment:
#   gpu: lavapipe forced, a private XDG_RUNTIME_DIR, the validation layer enabled;
#   x11: run under tests/harness/run_with_xvfb.sh, which starts and stops its own Xvfb.
# `threads` marks a test in which more than one thread of ours runs (or a program of ours, whose
# threads always meet): ThreadSanitizer's run in CI takes exactly these. It goes beside the test's
# other labels (LABELS gpu threads; LABELS unit threads for a unit test, whose label is otherwise
# implied); stagefire_label_tests and stagefire_label_discovered_tests add it to tests registered
# another way.
find_package(GTest REQUIRED)

set(STAGEFIRE_LAVAPIPE_ICD /usr/share/vulkan/icd.d/lvp_icd.x86_64.json)
set(STAGEFIRE_TEST_RUNTIME_DIR ${CMAKE_BINARY_DIR}/test-runtime)
file(MAKE_DIRECTORY ${STAGEFIRE_TEST_RUNTIME_DIR})
file(CHMOD ${STAGEFIRE_TEST_RUNTIME_DIR} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(STAGEFIRE_GPU_TEST_ENVIRONMENT
    VK_DRIVER_FILES=${STAGEFIRE_LAVAPIPE_ICD}
    VK_ICD_FILENAMES=${STAGEFIRE_LAVAPIPE_ICD}
    XDG_RUNTIME_DIR=${STAGEFIRE_TEST_RUNTIME_DIR}
    LIBGL_ALWAYS_SOFTWARE=1)
if(STAGEFIRE_SANITIZE STREQUAL "thread")
    # ThreadSanitizer runs without the validation layer: the plain build's run already validates every
    # renderer test, and the layer, not built with the sanitizer, stands in every Vulkan call of ours,
    # where its own threads and locks would either be reported or have to be suppressed along with
    # ours. The loader then refuses the layer even to code that asks for it by name.
    list(APPEND STAGEFIRE_GPU_TEST_ENVIRONMENT VK_LOADER_LAYERS_DISABLE=VK_LAYER_KHRONOS_validation)
else()
    list(APPEND STAGEFIRE_GPU_TEST_ENVIRONMENT VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation)
endif()

function(stagefire_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;CASES" ${ARGN})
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
    set(tests ${name})
    if(ARG_CASES)
        set(tests "")
        foreach(case IN LISTS ARG_CASES)
            add_test(NAME ${name}.${case} COMMAND ${command} --gtest_filter=*.${case}
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
            list(APPEND tests ${name}.${case})
        endforeach()
        # A case renamed in the program but not here selects nothing, which GoogleTest passes.
        set_tests_properties(${tests} PROPERTIES FAIL_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
    else()
        add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    endif()

    set(environment ${ARG_ENVIRONMENT})
    if("gpu" IN_LIST ARG_LABELS OR "x11" IN_LIST ARG_LABELS)
        list(APPEND environment ${STAGEFIRE_GPU_TEST_ENVIRONMENT})
    endif()
    set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
    if(environment)
        set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${environment}")
    endif()
endfunction()

# stagefire_label_tests(<test>... LABELS <label>...): adds labels to tests already registered in this
# folder with add_test or stagefire_add_test.
function(stagefire_label_tests)
    cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
    set_property(TEST ${ARG_UNPARSED_ARGUMENTS} APPEND PROPERTY LABELS ${ARG_LABELS})
endfunction()

# stagefire_label_discovered_tests(<target> LABELS <label>...): the labels of every test that
# gtest_discover_tests finds in <target> (its default test list, <target>_TESTS), set once ctest has
# listed them: all of a program's cases, so that a case added or renamed keeps them. (The discovery's
# own PROPERTIES lose list values, so one label is all it can give.)
function(stagefire_label_discovered_tests target)
    cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
    file(WRITE ${script}
        "foreach(test IN LISTS ${target}_TESTS)\n"
        "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
        "endforeach()\n")
    # After the include file of the discovery, which this call must follow.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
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
