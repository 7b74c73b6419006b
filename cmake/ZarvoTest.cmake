# zarvo_add_test(<name> SOURCES <files...> LIBS <targets...> [TIMEOUT <s>] [LABELS <l...>] [XVFB])
#
# One Qt Test executable per test, run by CTest headless. Each test gets:
#  - its own application tree: the executable sits at
#    build/testroots/<name>/studio/Contents/Linux/, so "<appdir>/../../../" is
#    build/testroots/<name>/, a folder the test may fill with companions of its own;
#  - its own empty home and settings store (HOME, XDG_*), cleared again by the test main.
function(zarvo_add_test name)
  cmake_parse_arguments(ZT "XVFB" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ZT_TIMEOUT)
    set(ZT_TIMEOUT 120)
  endif()
  set(root "${CMAKE_BINARY_DIR}/testroots/${name}")
  set(home "${CMAKE_BINARY_DIR}/testhomes/${name}")
  add_executable(${name} ${ZT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} zarvo_test_support Qt6::Test zarvo_warnings)
  # Tests reach forms through the libraries' generated headers; they have no forms of their own.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${root}/${ZARVO_APP_SUBDIR}" AUTOUIC OFF)
  file(MAKE_DIRECTORY "${home}/config" "${home}/data" "${home}/cache" "${home}/runtime" "${home}/Desktop")
  file(CHMOD "${home}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(ZT_XVFB)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    add_test(NAME ${name} COMMAND ${XVFB_RUN} -a $<TARGET_FILE:${name}>)
    set(platform "QT_QPA_PLATFORM=xcb")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(platform "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ZT_TIMEOUT}
    LABELS "${ZT_LABELS}"
    ENVIRONMENT "${platform};HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_DATA_HOME=${home}/data;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/runtime;ZARVO_TEST_ROOT=${root};ZARVO_BINARY_DIR=${CMAKE_BINARY_DIR};ZARVO_SOURCE_DIR=${CMAKE_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# zarvo_test_companion(<test> <name in the test's tree> <file or $<TARGET_FILE:...>>)
# Places a companion (an engine, "graphing/gnuplot", ...) in the test's own tree as a
# symbolic link, refreshed every time the test is built.
function(zarvo_test_companion test name target)
  set(root "${CMAKE_BINARY_DIR}/testroots/${test}")
  get_filename_component(dir "${root}/${name}" DIRECTORY)
  add_custom_command(TARGET ${test} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "${target}" "${root}/${name}"
    VERBATIM)
endfunction()
