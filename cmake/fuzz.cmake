# Fuzz harnesses for the parsers, tests/fuzz/<name>.cpp, each with a seed
# corpus in tests/fuzz/corpus/<name>/. ctest replays every seed through each
# harness (fuzz.<name>); with VELLUMIN_FUZZ on, each is also built as a
# libFuzzer program, vellumin_fuzz_<name> (target vellumin_fuzz; `./dev fuzz`).

# name -> the libraries it takes apart
set(fuzz_links_base64 vellumin_codec)
set(fuzz_links_data_url_png vellumin_codec)
set(fuzz_links_png vellumin_codec)
set(fuzz_links_accelerator vellumin_platform)
set(fuzz_links_audio_devices vellumin_recording)
set(fuzz_links_settings vellumin_lib vellumin_memory)
set(fuzz_links_dispatcher vellumin_lib vellumin_memory)
set(fuzz_links_page_message vellumin_pages)
set(fuzz_links_page_pieces vellumin_platform)
set(fuzz_links_page_operations vellumin_lib vellumin_memory)
set(fuzz_harnesses base64 data_url_png png accelerator audio_devices settings dispatcher page_message page_pieces
    page_operations)

if(VELLUMIN_FUZZ)
  # The engine's runtime, from clang's package; g++ builds the code (clang 14
  # lacks C++23's std::expected) and tests/fuzz/coverage.c feeds it coverage.
  file(GLOB fuzz_runtime_candidates /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a)
  find_program(VELLUMIN_CLANG NAMES clang clang-14)
  if(VELLUMIN_CLANG)
    execute_process(COMMAND ${VELLUMIN_CLANG} -print-file-name=libclang_rt.fuzzer-x86_64.a
                    OUTPUT_VARIABLE clang_fuzzer_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(PREPEND fuzz_runtime_candidates ${clang_fuzzer_runtime})
  endif()
  set(VELLUMIN_FUZZER_RUNTIME "")
  foreach(candidate ${fuzz_runtime_candidates})
    if(EXISTS ${candidate} AND NOT VELLUMIN_FUZZER_RUNTIME)
      set(VELLUMIN_FUZZER_RUNTIME ${candidate})
    endif()
  endforeach()
  if(NOT VELLUMIN_FUZZER_RUNTIME)
    message(FATAL_ERROR "VELLUMIN_FUZZ needs libFuzzer's runtime: install libclang-rt-14-dev")
  endif()
  add_library(vellumin_fuzz_coverage OBJECT tests/fuzz/coverage.c)
  add_custom_target(vellumin_fuzz)
endif()

foreach(name ${fuzz_harnesses})
  if(NOT VELLUMIN_FUZZ)
    add_executable(vellumin_fuzz_replay_${name} tests/fuzz/${name}.cpp tests/fuzz/replay.cpp)
    target_include_directories(vellumin_fuzz_replay_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(vellumin_fuzz_replay_${name} PRIVATE ${fuzz_links_${name}})
    add_test(NAME fuzz.${name} COMMAND vellumin_fuzz_replay_${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${name})
  else()
    add_executable(vellumin_fuzz_${name} tests/fuzz/${name}.cpp $<TARGET_OBJECTS:vellumin_fuzz_coverage>)
    target_include_directories(vellumin_fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    # Our trace_pc is linked first and wins over the runtime's.
    target_link_libraries(vellumin_fuzz_${name} PRIVATE ${fuzz_links_${name}}
      -Wl,--allow-multiple-definition ${VELLUMIN_FUZZER_RUNTIME})
    add_dependencies(vellumin_fuzz vellumin_fuzz_${name})
  endif()
endforeach()
