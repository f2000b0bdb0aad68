find_package(GTest REQUIRED)
include(GoogleTest)

# Layers 1 and 2: pure functions and commands on the in-memory platform, one
# binary per area: tests/unit/<area>_*.cpp.
# Commands run on tests/support/test_platform.hpp: the in-memory platform
# holding the program's state records.
foreach(area codec platform context pages hotkeys capture recording shell lib)
  file(GLOB area_tests CONFIGURE_DEPENDS tests/unit/${area}_*.cpp)
  if(area_tests)
    add_executable(vellumin_${area}_tests ${area_tests})
    target_include_directories(vellumin_${area}_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(vellumin_${area}_tests PRIVATE vellumin_${area} vellumin_memory vellumin_lib
      GTest::gtest GTest::gmock GTest::gtest_main)
    # Prefixed with the area, so `ctest -R <area>` runs one area's tests.
    gtest_discover_tests(vellumin_${area}_tests TEST_PREFIX "${area}." DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120)
  endif()
endforeach()

if(VELLUMIN_DESKTOP)
  # Platform tests against a real X server, each binary under its own Xvfb.
  file(GLOB x11_test_sources CONFIGURE_DEPENDS tests/x11/*.cpp)
  if(x11_test_sources)
    add_executable(vellumin_x11_tests ${x11_test_sources})
    target_include_directories(vellumin_x11_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
    target_link_libraries(vellumin_x11_tests PRIVATE vellumin_linux vellumin_memory vellumin_lib
      GTest::gtest GTest::gmock GTest::gtest_main)
    # The program's module in the web process, which the views load from beside the binary.
    add_dependencies(vellumin_x11_tests vellumin_web_process)
    add_test(NAME x11_platform
      COMMAND ${CMAKE_SOURCE_DIR}/tests/with_desktop.sh $<TARGET_FILE:vellumin_x11_tests>)
    set_tests_properties(x11_platform PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
    if(VELLUMIN_SANITIZE)
      set_tests_properties(x11_platform PROPERTIES
        ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan_toolkit.supp")
    endif()
  endif()

  # Layer 4: the real program under Xvfb, driven from outside; the screen
  # probe watches the screen for them as a person would. The page probe,
  # preloaded by a test, runs that test's script in the program's pages.
  pkg_check_modules(PROBE_X11 REQUIRED IMPORTED_TARGET x11 xext xtst xfixes)
  add_executable(vellumin_screen_probe tests/e2e/screen_probe.c)
  target_link_libraries(vellumin_screen_probe PRIVATE PkgConfig::PROBE_X11)
  # A program of another toolkit's kind that changes as it loses the focus.
  add_executable(vellumin_focus_window tests/e2e/focus_window.c)
  target_link_libraries(vellumin_focus_window PRIVATE PkgConfig::GTK3)
  # A scrolled window of known content that says where it is scrolled to.
  add_executable(vellumin_scroll_window tests/e2e/scroll_window.c)
  target_link_libraries(vellumin_scroll_window PRIVATE PkgConfig::GTK3)
  # Another program's window to drag a file or a link from.
  add_executable(vellumin_drag_source tests/e2e/drag_source.c)
  target_link_libraries(vellumin_drag_source PRIVATE PkgConfig::GTK3)
  add_library(vellumin_page_probe MODULE tests/e2e/page_probe.c)
  target_link_libraries(vellumin_page_probe PRIVATE ${CMAKE_DL_LIBS})
  file(GLOB e2e_scripts CONFIGURE_DEPENDS tests/e2e/test_*.py)
  # These also run under a compositing manager, where transparent windows
  # and shapes are drawn by another program.
  set(e2e_composited test_capture)
  # Other desktops people have (tests/with_desktop.sh): the suite, or the
  # cases given, under a window manager and compositing manager named in the
  # test's name, as e2e_<script>[_<cases>]_<wm>_<compositor>.
  #   desktop: "<wm> <compositor> <script> <suffix> [unittest names...]"
  set(e2e_desktops
    "openbox picom-sample test_capture capture"
    "openbox xcompmgr-c test_capture capture"
    "openbox picom-cf test_capture capture CaptureTest.test_a_timed_capture_counts_down_over_the_live_screen_and_leaves_itself_out CaptureTest.test_a_scrolling_capture_scrolls_the_window_through_the_selection_and_saves_its_true_rows CaptureTest.test_the_first_frame_of_a_scrolling_capture_is_saved"
    "openbox picom-sample test_recording recording_video VideoTest"
    "openbox xcompmgr-c test_recording recording_video VideoTest"
    "openbox picom-cf test_recording recording_video VideoTest"
    "xfwm4 xfwm4 test_capture capture CaptureTest.test_region_hotkey_drag_and_copy_put_that_part_of_the_screen_on_the_clipboard CaptureTest.test_a_timed_capture_counts_down_over_the_live_screen_and_leaves_itself_out CaptureTest.test_the_first_frame_of_a_scrolling_capture_is_saved"
    "xfwm4 xfwm4 test_recording recording_video VideoTest"
    # i3 tiles the scroll window over the whole screen and keeps a strip at its
    # bottom edge: the cases that compare neither with the known desktop.
    "i3 none test_capture capture CaptureTest.test_region_hotkey_drag_and_copy_put_that_part_of_the_screen_on_the_clipboard CaptureTest.test_a_capture_never_shows_the_one_before CaptureTest.test_a_timed_capture_counts_down_over_the_live_screen_and_leaves_itself_out CaptureTest.test_a_window_that_changes_when_it_loses_the_focus_is_captured_as_it_was CaptureTest.test_one_escape_ends_each_capture CaptureTest.test_the_first_frame_of_a_scrolling_capture_is_saved")
  set(e2e_env "VELLUMIN_SCREEN_PROBE=$<TARGET_FILE:vellumin_screen_probe>"
              "VELLUMIN_FOCUS_WINDOW=$<TARGET_FILE:vellumin_focus_window>"
              "VELLUMIN_SCROLL_WINDOW=$<TARGET_FILE:vellumin_scroll_window>"
              "VELLUMIN_DRAG_SOURCE=$<TARGET_FILE:vellumin_drag_source>"
              "VELLUMIN_PAGE_PROBE_LIBRARY=$<TARGET_FILE:vellumin_page_probe>")
  foreach(script ${e2e_scripts})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME e2e_${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/with_desktop.sh python3 ${script} $<TARGET_FILE:vellumin>)
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE ENVIRONMENT "${e2e_env}")
    if(name IN_LIST e2e_composited)
      add_test(NAME e2e_${name}_composited
        COMMAND ${CMAKE_SOURCE_DIR}/tests/with_desktop.sh python3 ${script} $<TARGET_FILE:vellumin>)
      set_tests_properties(e2e_${name}_composited PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE
        ENVIRONMENT "${e2e_env};VELLUMIN_COMPOSITOR=1")
    endif()
  endforeach()
  # Its monitor layouts are split out of one wide screen.
  if(TARGET vellumin AND EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/test_monitors.py)
    set_tests_properties(e2e_test_monitors PROPERTIES ENVIRONMENT "${e2e_env};VELLUMIN_SCREEN=3840x1200x24")
  endif()
  foreach(desktop ${e2e_desktops})
    separate_arguments(desktop)
    list(POP_FRONT desktop wm compositor script suffix)
    string(REPLACE "-" "_" wm_name ${wm})
    string(REPLACE "-" "_" compositor_name ${compositor})
    set(name e2e_test_${suffix}_${compositor_name})
    if(NOT wm STREQUAL "openbox")
      set(name e2e_test_${suffix}_${wm_name}_${compositor_name})
      if(wm STREQUAL compositor)
        set(name e2e_test_${suffix}_${wm_name}_compositor)
      elseif(compositor STREQUAL "none")
        set(name e2e_test_${suffix}_${wm_name})
      endif()
    endif()
    add_test(NAME ${name}
      COMMAND ${CMAKE_SOURCE_DIR}/tests/with_desktop.sh python3 ${CMAKE_SOURCE_DIR}/tests/e2e/${script}.py
              $<TARGET_FILE:vellumin> ${desktop})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE
      ENVIRONMENT "${e2e_env};VELLUMIN_WM=${wm};VELLUMIN_COMPOSITOR=${compositor}")
  endforeach()
endif()

# Layer 3: page logic with Vitest.
if(EXISTS ${CMAKE_SOURCE_DIR}/web/package.json)
  add_test(NAME web_vitest COMMAND npm --prefix ${CMAKE_SOURCE_DIR}/web run --silent test)
  set_tests_properties(web_vitest PROPERTIES TIMEOUT 600)
endif()

# The codec tests also read the PNG writer's files back with libpng, a second
# and stricter decoder, when it is installed.
find_package(PNG)
if(PNG_FOUND AND TARGET vellumin_codec_tests)
  target_link_libraries(vellumin_codec_tests PRIVATE PNG::PNG)
  target_compile_definitions(vellumin_codec_tests PRIVATE VELLUMIN_HAVE_LIBPNG)
endif()
