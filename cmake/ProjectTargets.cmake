# Common compile settings and the helpers every library directory uses.
#
# A library directory holds its sources side by side and its tests in test/; both are
# collected by glob so that adding a class means adding its two files, nothing else.

add_library(project_options INTERFACE)
# __FILE__ names a source from the repository root. ccache with base_dir set compiles with paths relative to the
# build folder, so that prefix is mapped away too.
file(RELATIVE_PATH relative_source_dir "${PROJECT_BINARY_DIR}" "${PROJECT_SOURCE_DIR}")
target_include_directories(project_options INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_compile_options(project_options INTERFACE
    -Wall -Wextra
    -ffp-contract=off
    -fno-fast-math
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=
    -fmacro-prefix-map=${relative_source_dir}=
    $<$<BOOL:${WARNINGS_AS_ERRORS}>:-Werror>
    $<$<BOOL:${ENABLE_SANITIZERS}>:-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined>
    # A target that sets NO_SANITIZE_VPTR leaves out the dynamic-type check; it has to follow -fsanitize=undefined,
    # which a target's own options never do.
    $<$<AND:$<BOOL:${ENABLE_SANITIZERS}>,$<BOOL:$<TARGET_PROPERTY:NO_SANITIZE_VPTR>>>:-fno-sanitize=vptr>
    $<$<BOOL:${ENABLE_THREAD_SANITIZER}>:-fsanitize=thread -fno-omit-frame-pointer>)
target_link_options(project_options INTERFACE
    $<$<BOOL:${ENABLE_SANITIZERS}>:-fsanitize=address,undefined>
    $<$<BOOL:${ENABLE_THREAD_SANITIZER}>:-fsanitize=thread>)
target_compile_definitions(project_options INTERFACE
    $<$<BOOL:${RT_ALLOCATION_TRAP}>:RT_ALLOCATION_TRAP=1>)
target_link_libraries(project_options INTERFACE Threads::Threads)

# add_project_library(<target> [SUBDIRS <folders>...] [DEPENDS <libs>...])
# A static library from every *.cpp in the calling directory and in the named subfolders.
function(add_project_library target)
    cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPENDS" ${ARGN})
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    foreach(subdir ${ARG_SUBDIRS})
        list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${subdir}/*.cpp)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
    if(NOT sources)
        # A library whose first sources are still to come.
        set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC project_options ${ARG_DEPENDS})
endfunction()

# add_project_tests(<target> LABEL <label> [RUN_SERIAL] DEPENDS <libs>...)
# One GoogleTest executable from every *.cpp in the calling directory's test/ folder. RUN_SERIAL keeps its tests
# from running beside others, for tests that measure real time against real peers.
function(add_project_tests target)
    cmake_parse_arguments(ARG "RUN_SERIAL" "LABEL" "DEPENDS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${ARG_DEPENDS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(serial FALSE)
    if(ARG_RUN_SERIAL)
        set(serial TRUE)
    endif()
    # The longest cases run blocks offline for minutes in the sanitizer builds (over ten for one under asan at a load
    # of 50).
    math(EXPR timeout "300 * ${TEST_TIMEOUT_FACTOR}")
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${ARG_LABEL} RUN_SERIAL ${serial} TIMEOUT ${timeout}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# add_project_fuzzer(<target> SOURCES <files>... DEPENDS <libs>...)
# A libFuzzer target, built only with -DBUILD_FUZZERS=ON and clang (see scripts/fuzz). Every library of such a build
# carries the coverage instrumentation (below), so the fuzzer sees into the code under test, not only its entry point.
function(add_project_fuzzer target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target} PRIVATE project_options ${ARG_DEPENDS})
endfunction()

if(BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "BUILD_FUZZERS needs clang: -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14")
    endif()
    target_compile_options(project_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
