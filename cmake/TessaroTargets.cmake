# Common compile settings and the small functions every folder uses to declare
# its libraries, programs, tests and benchmarks.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(tessaro_options INTERFACE)
target_compile_options(tessaro_options INTERFACE -Wall -Wextra)
target_include_directories(tessaro_options INTERFACE ${PROJECT_SOURCE_DIR})
if(TESSARO_SANITIZE)
  target_compile_options(tessaro_options INTERFACE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # The sanitizers' stack traces read only line tables (inlined frames included);
  # full debug information would double every object and the time to link it.
  target_compile_options(tessaro_options INTERFACE $<$<CONFIG:RelWithDebInfo>:-g1>)
  target_link_options(tessaro_options INTERFACE -fsanitize=address,undefined)
  # Every program gets the runtime's defaults, compiled once; libraries take them
  # from the program.
  add_library(tessaro_sanitizer_defaults OBJECT ${PROJECT_SOURCE_DIR}/cmake/SanitizerDefaults.cpp)
  target_sources(tessaro_options INTERFACE
      $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:$<TARGET_OBJECTS:tessaro_sanitizer_defaults>>)
endif()

# The linker that links the many large test programs in a fraction of the time.
find_program(MOLD_PROGRAM mold)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
endif()

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)

# A target's files are compiled in batches of eight, each batch one translation
# unit, so the headers they share are parsed and instantiated once per batch:
# a third off a library's compile, half off a test program's. File-local names
# must therefore be unique within a target (an anonymous namespace is per
# batch, not per file): a helper many files need lives in a shared test header
# (testing/FloatSpecials.h, for one), and a test names GoogleTest ::testing,
# since a namespace of ours called `testing` may stand in the same batch.
# Several work trees of one machine share the compiler cache only file by
# file: a batch names its files by absolute path. Such trees build with
# -DTESSARO_COMPILE_IN_BATCHES=OFF.
option(TESSARO_COMPILE_IN_BATCHES "Compile each target's files in batches of eight" ON)
function(tessaro_compile_together name)
  if(TESSARO_COMPILE_IN_BATCHES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  # A batch includes its files, so the compiler takes a class a file defines
  # around its own file-local types for one a header would share.
  target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
  if(TESSARO_SANITIZE AND TESSARO_COMPILE_LIGHTLY)
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# Code on no real-time path (the HTTP stack, the pages, the proxies, the window
# system, the analysis program's framework and tool windows, the settings
# service) costs the sanitizer tree far more to compile at -O2 than it gains
# there: the web server's pages take 36 s of processor against 17 s, the tool
# windows 246 s against 151 s. A folder of it calls this first: its code
# compiles at -O1 under the sanitizers, still optimised, and the release build
# keeps -O2. The signal kernels and the graph kit stay at -O2: -O1 saves them
# a tenth.
macro(tessaro_compile_lightly)
  set(TESSARO_COMPILE_LIGHTLY ON)
endmacro()

# tessaro_library(name [STATIC|SHARED|INTERFACE] SOURCES ... LIBS ...)
function(tessaro_library name)
  cmake_parse_arguments(ARG "SHARED;INTERFACE" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_INTERFACE)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tessaro_options ${ARG_LIBS})
    return()
  endif()
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  tessaro_compile_together(${name})
  target_link_libraries(${name} PUBLIC tessaro_options Threads::Threads ${ARG_LIBS})
endfunction()

# tessaro_program(name SOURCES ... LIBS ...)
function(tessaro_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tessaro_compile_together(${name})
  target_link_libraries(${name} PRIVATE tessaro_options Threads::Threads ${ARG_LIBS})
endfunction()

# tessaro_test(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT seconds] [COST seconds] [END_TO_END] [ALONE]
#              [ALONE_CASES gtest-pattern] [ARGS ...])
# COST is about how long the test takes in the sanitizer tree beside the others.
# END_TO_END: it runs the system's real processes (the kernel host, a service,
# a program on an X server) on real time, where a starved machine can fail it
# (the label "end-to-end"; ./test runs such a test once more when it fails, as
# it does those labelled "alone", which are end to end too).
# ALONE: it holds audio to real time, or answers under attack to the time they
# took alone a moment before, so it runs with no other test beside it
# (RUN_SERIAL, and the label "alone" to pick such tests out).
# ALONE_CASES: only the cases the pattern names hold audio to real time. They run
# alone as the test "name.alone"; the program's other cases (set-ups, resets,
# pulled interfaces, refusals) wait on what the programs say, not on time, and
# run beside the other tests instead of keeping every processor but one idle.
# One test binary is one CTest test, so ctest -j spreads binaries over the cores.
# ARGS go to the binary (a --gtest_filter leaving cases to another registration).
function(tessaro_test name)
  cmake_parse_arguments(ARG "END_TO_END;ALONE" "TIMEOUT;COST;ALONE_CASES" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  tessaro_compile_together(${name})
  if(TESSARO_SANITIZE)
    # A test's own code only drives and checks: built unoptimised it compiles in
    # half the time, while the libraries it tests keep the optimiser's timing.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_link_libraries(${name} PRIVATE tessaro_options Threads::Threads
      GTest::gtest GTest::gmock GTest::gtest_main ${ARG_LIBS})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(environment "TESSARO_BUILD_DIR=${PROJECT_BINARY_DIR};TESSARO_SOURCE_DIR=${PROJECT_SOURCE_DIR};DBUS_SYSTEM_BUS_ADDRESS=unix:path=${PROJECT_BINARY_DIR}/no-system-bus;FONTCONFIG_FILE=${PROJECT_SOURCE_DIR}/platform/gui/fonts/fonts.conf")
  if(ARG_ALONE_CASES)
    add_test(NAME ${name}.alone COMMAND ${name} --gtest_brief=1 --gtest_filter=${ARG_ALONE_CASES})
    set_tests_properties(${name}.alone PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}"
        RUN_SERIAL TRUE LABELS alone)
    list(APPEND ARG_ARGS --gtest_filter=-${ARG_ALONE_CASES})
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${environment}")
  if(ARG_ALONE)
    list(APPEND ARG_LABELS alone)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(ARG_END_TO_END)
    list(APPEND ARG_LABELS end-to-end)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  # ctest starts the costliest tests first, but a fresh tree has no record of
  # their times and starts them in the order they were declared: the long ones,
  # declared last, then run alone at the end while the other cores wait.
  if(ARG_COST)
    set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()

# tessaro_benchmark(name SOURCES ... LIBS ...): built only with TESSARO_BENCHMARKS.
function(tessaro_benchmark name)
  if(NOT TESSARO_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tessaro_options Threads::Threads benchmark::benchmark ${ARG_LIBS})
endfunction()
