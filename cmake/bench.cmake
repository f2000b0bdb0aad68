find_package(benchmark REQUIRED)
file(GLOB bench_sources CONFIGURE_DEPENDS bench/*.cpp)
if(bench_sources)
  add_executable(vellumin_bench ${bench_sources})
  target_include_directories(vellumin_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(vellumin_bench PRIVATE vellumin_lib vellumin_memory benchmark::benchmark)
  find_package(PNG)
  if(PNG_FOUND)
    target_link_libraries(vellumin_bench PRIVATE PNG::PNG)
  endif()
  if(VELLUMIN_DESKTOP)
    target_link_libraries(vellumin_bench PRIVATE vellumin_linux)
    target_compile_definitions(vellumin_bench PRIVATE VELLUMIN_BENCH_DESKTOP=1)
  endif()
endif()

# The stitch benchmark's script, bundled from bench/stitch/ and the page's
# sources: run in the overlay's web view by bench/stitch_webview.cpp, and in
# node as build/bench/stitch_node.mjs.
if(bench_sources)
  file(GLOB_RECURSE stitch_bench_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/stitch/*.ts
       ${CMAKE_SOURCE_DIR}/web/stitch/*.ts ${CMAKE_SOURCE_DIR}/web/editor/*.ts)
  set(esbuild ${CMAKE_SOURCE_DIR}/web/node_modules/.bin/esbuild)
  set(stitch_bench_js ${CMAKE_BINARY_DIR}/bench/stitch_webview.js)
  add_custom_command(
    OUTPUT ${stitch_bench_js} ${CMAKE_BINARY_DIR}/bench/stitch_node.mjs
    COMMAND ${esbuild} ${CMAKE_SOURCE_DIR}/bench/stitch/webview.ts --bundle --format=iife --log-level=warning
            --outfile=${stitch_bench_js}
    COMMAND ${esbuild} ${CMAKE_SOURCE_DIR}/bench/stitch/node.ts --bundle --platform=node --format=esm --log-level=warning
            --outfile=${CMAKE_BINARY_DIR}/bench/stitch_node.mjs
    DEPENDS ${stitch_bench_sources} ${web_packages_stamp}
    COMMENT "Bundling the stitch benchmark's script"
    VERBATIM)
  add_custom_target(stitch_bench_js DEPENDS ${stitch_bench_js})
  add_dependencies(vellumin_bench stitch_bench_js)
  target_compile_definitions(vellumin_bench PRIVATE VELLUMIN_STITCH_BENCH_JS="${stitch_bench_js}")
endif()

# The plainest one-window WebKitGTK program, beside which bench/startup.py
# times the program's start.
if(VELLUMIN_DESKTOP)
  add_executable(vellumin_plain_webview EXCLUDE_FROM_ALL bench/plain_webview.c)
  target_link_libraries(vellumin_plain_webview PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  add_dependencies(vellumin_bench vellumin_plain_webview)
endif()
