# tessaro_fuzzer(name SOURCES ... LIBS ... CORPUS dir)
#
# A fuzz target is a source defining LLVMFuzzerTestOneInput. Every build replays
# the seed corpus through it (ctest "<name>_seeds"), so the entry points run under
# the sanitizers on each ./test. With -DTESSARO_FUZZERS=ON (clang only) the real
# libFuzzer binary <name> is built too, and ctest "<name>_short" fuzzes it for a few
# seconds; scripts/fuzz-long runs the same binaries for as long as asked.
include_guard(GLOBAL)

set(TESSARO_FUZZ_SECONDS 5 CACHE STRING "How long the ctest run of each fuzzer lasts")

if(TESSARO_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSARO_FUZZERS needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT TESSARO_SANITIZE)
    # The sanitizer runtime also serves the coverage hooks of the instrumented code.
    message(FATAL_ERROR "TESSARO_FUZZERS needs -DTESSARO_SANITIZE=ON")
  endif()
  # Coverage instrumentation for every library the targets link.
  target_compile_options(tessaro_options INTERFACE -fsanitize=fuzzer-no-link)
  # scripts/fuzz-long finds the targets and their seeds here.
  set(TESSARO_FUZZ_MANIFEST ${PROJECT_BINARY_DIR}/fuzzers.txt)
  file(WRITE ${TESSARO_FUZZ_MANIFEST} "")
endif()

function(tessaro_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/fuzz/ReplayMain.cpp)
  target_link_libraries(${name}_replay PRIVATE tessaro_options Threads::Threads ${ARG_LIBS})
  add_test(NAME ${name}_seeds COMMAND ${name}_replay ${ARG_CORPUS})
  set_tests_properties(${name}_seeds PROPERTIES TIMEOUT 60)

  if(NOT TESSARO_FUZZERS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tessaro_options Threads::Threads ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # New inputs go to the first folder, in the build tree; the seeds stay untouched.
  set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${name}_short
      COMMAND ${name} -max_total_time=${TESSARO_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=1024 ${found} ${ARG_CORPUS})
  set_tests_properties(${name}_short PROPERTIES TIMEOUT 120 LABELS fuzz)
  file(APPEND ${TESSARO_FUZZ_MANIFEST} "${name} ${ARG_CORPUS}\n")
endfunction()
