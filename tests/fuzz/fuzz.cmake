# Brings the fuzz targets into the main build. They are a project of their
# own (CMakeLists.txt beside this file), built with clang++ and libFuzzer
# whatever compiler the main build uses, and each is run briefly as a test,
# from the seed corpus in tests/fuzz/corpus/<target>/. Without clang++ and
# libFuzzer the fuzz tests report themselves skipped.
set(TORSK_FUZZ_SECONDS 30 CACHE STRING "How long each fuzz test runs, in seconds")

set(torsk_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
set(torsk_fuzz_targets switches host_paths)

find_program(TORSK_FUZZ_CXX NAMES clang++ clang++-14)
set(torsk_fuzz_ready OFF)
if(TORSK_FUZZ_CXX)
  # libFuzzer comes in a package of its own: link a trivial target to see
  # whether it is there.
  set(probe_dir ${torsk_fuzz_dir}/probe)
  file(WRITE ${probe_dir}/probe.cpp
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
  execute_process(
    COMMAND ${TORSK_FUZZ_CXX} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
    WORKING_DIRECTORY ${probe_dir}
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(torsk_fuzz_ready ON)
  endif()
endif()

if(torsk_fuzz_ready)
  include(ExternalProject)
  ExternalProject_Add(torsk_fuzz
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz
    BINARY_DIR ${torsk_fuzz_dir}/build
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${TORSK_FUZZ_CXX} -DTORSK_WERROR=${TORSK_WERROR} -DTORSK_VERSION=${PROJECT_VERSION}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${torsk_fuzz_dir}/build/fuzz_switches ${torsk_fuzz_dir}/build/fuzz_host_paths)
  foreach(target IN LISTS torsk_fuzz_targets)
    # New inputs go to a corpus in the build tree; the seeds stay as they are.
    set(work ${torsk_fuzz_dir}/run/${target})
    file(MAKE_DIRECTORY ${work}/corpus)
    add_test(NAME fuzz.${target}
      COMMAND ${torsk_fuzz_dir}/build/fuzz_${target}
        -max_total_time=${TORSK_FUZZ_SECONDS} -max_len=9000 -timeout=20 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix=${work}/
        ${work}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/corpus/${target})
    math(EXPR limit "${TORSK_FUZZ_SECONDS} + 120")
    set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT ${limit})
  endforeach()
else()
  message(STATUS "Fuzz targets: clang++ with libFuzzer not found; the fuzz tests will be skipped")
  foreach(target IN LISTS torsk_fuzz_targets)
    add_test(NAME fuzz.${target}
      COMMAND ${CMAKE_COMMAND} -E echo "skipped: clang++ with libFuzzer (clang, libclang-rt-14-dev) not found")
    set_tests_properties(fuzz.${target} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
  endforeach()
endif()
