# Warnings and sanitizers for the project's own targets.
set(STAGEFIRE_SANITIZE "" CACHE STRING "Sanitizers to build with: a list such as address,undefined, or thread")
option(STAGEFIRE_BUILD_BENCHMARKS "Build the benchmarks in bench/" ON)

add_compile_options(-Wall -Wextra)

if(STAGEFIRE_SANITIZE)
    string(REPLACE "," ";" _sanitizers "${STAGEFIRE_SANITIZE}")
    if("thread" IN_LIST _sanitizers AND ("address" IN_LIST _sanitizers OR "leak" IN_LIST _sanitizers))
        message(FATAL_ERROR "the thread sanitizer is a build of its own; it cannot be combined with ${STAGEFIRE_SANITIZE}")
    endif()
    string(REPLACE ";" "," _sanitizer_list "${_sanitizers}")
    add_compile_options(-fsanitize=${_sanitizer_list} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${_sanitizer_list})
endif()
# A deliberate data race of ours, for proving that ThreadSanitizer's run in CI reports a race whose
# second access lies inside the Vulkan driver (tests/sanitizer_check); never part of the suite.
option(STAGEFIRE_SANITIZER_CHECK "Build the deliberate race that ThreadSanitizer's run must report" OFF)
