# JNI libraries and the Java programs that test them.
#
# add_jni_library(<target> LABEL <label> SOURCES <files>... [DEPENDS <libs>...])
#   A shared library loaded by a Java runtime (System.loadLibrary("<target>")). Its own code is compiled with
#   hidden visibility, and a version script keeps every symbol local except the JNI entry points (Java_* and
#   JNI_OnLoad/JNI_OnUnload), so static libraries linked into it (the base library) stay private and several JNI
#   libraries can share one process. A test "<target>_exports" checks the exported symbols.
#
# add_java_native_test(<name> MAIN <class> SOURCES <java files>... LIBRARIES <jni targets>... LABEL <label>
#                      [ARGS <args>...] [ENVIRONMENT <VAR=value>...])
#   Compiles the Java sources (with the shared NativeTest helper beside this file) with javac from JDK 17 and
#   registers a ctest that runs `java -Djava.library.path=<library dirs> -cp <classes> <class>` in its own JVM,
#   in the test's binary folder, labelled <label>. The program fails the test by exiting non-zero.
#
# The JDK is JAVA_NATIVE_JDK (default Debian's OpenJDK 17); it is never searched for, as other JDKs may be present.

set(JAVA_NATIVE_JDK "/usr/lib/jvm/java-17-openjdk-amd64" CACHE PATH "JDK whose headers, javac and java the JNI libraries use")
set(JAVA_NATIVE_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/java-native-tests/NativeTest.java)

if(NOT EXISTS ${JAVA_NATIVE_JDK}/include/jni.h OR NOT EXISTS ${JAVA_NATIVE_JDK}/bin/javac)
    message(FATAL_ERROR "JDK 17 not found at ${JAVA_NATIVE_JDK} (scripts/setup installs openjdk-17-jdk-headless)")
endif()

if(NOT TARGET jni_headers)
    add_library(jni_headers INTERFACE)
    target_include_directories(jni_headers SYSTEM INTERFACE ${JAVA_NATIVE_JDK}/include ${JAVA_NATIVE_JDK}/include/linux)
    file(WRITE ${CMAKE_BINARY_DIR}/jni-exports.map "{\n  global: Java_*; JNI_OnLoad; JNI_OnUnload;\n  local: *;\n};\n")
endif()

# A JVM catches SIGSEGV for its own null checks, so a sanitized library runs with the sanitizer's runtime preloaded
# and its SIGSEGV handling off.
set(JAVA_NATIVE_TEST_ENVIRONMENT "")
if(ENABLE_SANITIZERS)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan_runtime
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The C++ runtime too: the sanitizer resolves its exception interceptors when it starts.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6 OUTPUT_VARIABLE cxx_runtime
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(JAVA_NATIVE_TEST_ENVIRONMENT
        "LD_PRELOAD=${asan_runtime}:${cxx_runtime}"
        "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0")
endif()

function(add_jni_library target)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPENDS" ${ARGN})
    add_library(${target} SHARED ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE project_options jni_headers ${ARG_DEPENDS})
    set_target_properties(${target} PROPERTIES
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
        LINK_DEPENDS ${CMAKE_BINARY_DIR}/jni-exports.map)
    target_link_options(${target} PRIVATE -Wl,--version-script=${CMAKE_BINARY_DIR}/jni-exports.map
                        $<$<NOT:$<BOOL:${ENABLE_SANITIZERS}>>:-Wl,--no-undefined>)
    add_test(NAME ${target}_exports
             COMMAND sh -c "nm -D --defined-only \"$0\" | awk '{print $3}' | grep -v -E '^(Java_|JNI_On)' && exit 1 || exit 0"
                     $<TARGET_FILE:${target}>)
    set_tests_properties(${target}_exports PROPERTIES LABELS ${ARG_LABEL})
endfunction()

function(add_java_native_test name)
    cmake_parse_arguments(ARG "" "MAIN;LABEL" "SOURCES;LIBRARIES;ARGS;ENVIRONMENT" ${ARGN})
    set(classes ${CMAKE_CURRENT_BINARY_DIR}/${name}-classes)
    set(stamp ${classes}.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
        COMMAND ${JAVA_NATIVE_JDK}/bin/javac -Xlint:all -Werror -encoding UTF-8 -d ${classes}
                ${JAVA_NATIVE_TEST_SUPPORT} ${ARG_SOURCES}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${JAVA_NATIVE_TEST_SUPPORT} ${ARG_SOURCES}
        COMMENT "Compiling the Java classes of ${name}"
        VERBATIM)
    add_custom_target(${name}_classes ALL DEPENDS ${stamp})
    set(library_path "")
    foreach(library ${ARG_LIBRARIES})
        list(APPEND library_path $<TARGET_FILE_DIR:${library}>)
        add_dependencies(${name}_classes ${library})
    endforeach()
    string(JOIN ":" library_path ${library_path})
    add_test(NAME ${name}
             COMMAND ${JAVA_NATIVE_JDK}/bin/java -Xcheck:jni -Djava.library.path=${library_path} -cp ${classes}
                     ${ARG_MAIN} ${ARG_ARGS}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set(environment ${JAVA_NATIVE_TEST_ENVIRONMENT} ${ARG_ENVIRONMENT})
    set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL})
    if(environment)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
endfunction()
