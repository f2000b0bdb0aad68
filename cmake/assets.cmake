# The page bundle: web/ is built by Vite into this build folder and compiled
# into the program as a brotli asset table, so one `cmake --build` yields a
# program that needs no page file on disk.
#
# Sets VELLUMIN_ASSET_SOURCES (the generated table) and VELLUMIN_ASSET_DEPENDS
# (the target that makes it) for the context library, and VELLUMIN_WEB_DIST.

find_program(VELLUMIN_NODE node REQUIRED)
find_program(VELLUMIN_NPM npm REQUIRED)
# Several build folders share web/node_modules: an install must never run while
# another folder's page build reads it.
find_program(VELLUMIN_FLOCK flock)

set(web_dir ${CMAKE_SOURCE_DIR}/web)
# Each build folder gets its own page build, so parallel builds never race on web/dist.
set(VELLUMIN_WEB_DIST ${CMAKE_BINARY_DIR}/web-dist)
set(web_table ${CMAKE_BINARY_DIR}/generated/embedded_assets_data.cpp)

set(web_lock)
if(VELLUMIN_FLOCK)
  set(web_lock ${VELLUMIN_FLOCK} ${web_dir}/package-lock.json)
endif()

# npm writes node_modules/.package-lock.json on every install: missing or older
# than the lock file means node_modules has to be installed again. The check
# runs in the shell, not as a ninja output, so a new build folder does not
# reinstall (and pull node_modules from under) a tree that is already current.
set(web_packages_stamp ${CMAKE_BINARY_DIR}/web-packages.stamp)
add_custom_command(
  OUTPUT ${web_packages_stamp}
  COMMAND ${web_lock} sh -c "[ node_modules/.package-lock.json -nt package-lock.json ] && [ node_modules/.package-lock.json -nt package.json ] || { ${VELLUMIN_NPM} ci --no-audit --no-fund --loglevel=error && touch node_modules/.package-lock.json; }"
  COMMAND ${CMAKE_COMMAND} -E touch ${web_packages_stamp}
  DEPENDS ${web_dir}/package.json ${web_dir}/package-lock.json
  WORKING_DIRECTORY ${web_dir}
  COMMENT "Checking the page's packages (npm ci when web/node_modules is missing or stale)"
  VERBATIM)

# The page's sources: every file of web/ outside node_modules and the build
# output; tests change no byte of the bundle.
file(GLOB web_top LIST_DIRECTORIES true CONFIGURE_DEPENDS ${web_dir}/*)
set(web_sources)
foreach(entry ${web_top})
  get_filename_component(name ${entry} NAME)
  if(name STREQUAL "node_modules" OR name STREQUAL "dist")
    continue()
  endif()
  if(IS_DIRECTORY ${entry})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${entry}/*)
    list(APPEND web_sources ${found})
  else()
    list(APPEND web_sources ${entry})
  endif()
endforeach()
list(FILTER web_sources EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${web_table}
  COMMAND ${web_lock} ${VELLUMIN_NPM} run --silent build -- --outDir ${VELLUMIN_WEB_DIST} --emptyOutDir --logLevel warn
  COMMAND ${VELLUMIN_NODE} ${CMAKE_SOURCE_DIR}/context/assets_gen.mjs ${VELLUMIN_WEB_DIST} ${web_table}
  DEPENDS ${web_sources} ${web_packages_stamp} ${CMAKE_SOURCE_DIR}/context/assets_gen.mjs
  WORKING_DIRECTORY ${web_dir}
  COMMENT "Building the page bundle and its asset table"
  VERBATIM)

add_custom_target(vellumin_web_assets DEPENDS ${web_table})
set(VELLUMIN_ASSET_SOURCES ${web_table})
set(VELLUMIN_ASSET_DEPENDS vellumin_web_assets)

# The asset tests compare the table with the files it was made from; their
# target is created later (cmake/tests.cmake), hence the deferred call.
function(vellumin_assets_test_setup)
  if(TARGET vellumin_context_tests)
    target_compile_definitions(vellumin_context_tests PRIVATE VELLUMIN_WEB_DIST="${VELLUMIN_WEB_DIST}")
  endif()
endfunction()
cmake_language(DEFER CALL vellumin_assets_test_setup)
