# How the tests are added: GoogleTest executables, one per test file, and
# end-to-end scripts.
find_package(GTest REQUIRED)
include(GoogleTest)

# tervalon_add_gtest(<target> <source>... LIBRARIES <library>...
#                    [LABELS <label>...] [PROPERTIES <name> <value>...])
# A GoogleTest executable linked with the libraries, GoogleTest's main and
# the warnings, each of its tests with the labels and properties given.
function(tervalon_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LIBRARIES;LABELS;PROPERTIES")
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main tervalon_warnings)
  set(properties "")
  if(arg_LABELS)
    # GoogleTest's discovery hands the properties on as one flat list of
    # names and values: a second label would be read as a property's name,
    # and what follows it lost.
    list(LENGTH arg_LABELS label_count)
    if(label_count GREATER 1)
      message(FATAL_ERROR "${target}: one label at most for discovered tests, not ${arg_LABELS}")
    endif()
    list(APPEND properties LABELS ${arg_LABELS})
  endif()
  list(APPEND properties ${arg_PROPERTIES})
  # Under Wine the executable that lists its tests starts slowly.
  if(WIN32)
    set(discovery_timeout 120)
  else()
    set(discovery_timeout 60)
  endif()
  if(properties)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${discovery_timeout} PROPERTIES ${properties})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT ${discovery_timeout})
  endif()
endfunction()

# tervalon_test_file(<file>... [LABELS <label>...] [PROPERTIES <name> <value>...])
# Labels and properties that the tests of these files of the folder get
# beyond the folder's own (tervalon_add_gtest_folder).
function(tervalon_test_file)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "LABELS;PROPERTIES")
  set_property(SOURCE ${arg_UNPARSED_ARGUMENTS} APPEND PROPERTY TERVALON_TEST_LABELS ${arg_LABELS})
  set_property(SOURCE ${arg_UNPARSED_ARGUMENTS} APPEND PROPERTY TERVALON_TEST_PROPERTIES ${arg_PROPERTIES})
endfunction()

# tervalon_add_gtest_folder(PREFIX <prefix> LIBRARIES <library>...
#                           [LABELS <label>...] [PROPERTIES <name> <value>...])
# One executable for each *_test.cpp of the calling folder, named <prefix>
# and the file's name, as tervalon_add_gtest makes it; a file's own labels
# and properties (tervalon_test_file) come after the folder's.
function(tervalon_add_gtest_folder)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "PREFIX" "LIBRARIES;LABELS;PROPERTIES")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(source ${sources})
    get_filename_component(name ${source} NAME_WE)
    get_property(labels SOURCE ${source} PROPERTY TERVALON_TEST_LABELS)
    get_property(properties SOURCE ${source} PROPERTY TERVALON_TEST_PROPERTIES)
    tervalon_add_gtest(${arg_PREFIX}${name} ${source} LIBRARIES ${arg_LIBRARIES}
                       LABELS ${arg_LABELS} ${labels} PROPERTIES ${arg_PROPERTIES} ${properties})
  endforeach()
endfunction()

# tervalon_add_e2e_test(<name> [SKIPPABLE] [WINE] [PROPERTIES <name> <value>...]
#                       COMMAND <command> <argument>...)
# An end-to-end script: labelled e2e (and windows under WINE), and run alone,
# since it starts the real program, displays and browsers. SKIPPABLE: its
# exit code 77 says that what it needs is not installed. WINE: it runs
# tervalon.exe under the build's wine64.
function(tervalon_add_e2e_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SKIPPABLE;WINE" "" "PROPERTIES;COMMAND")
  add_test(NAME ${name} COMMAND ${arg_COMMAND})
  if(arg_WINE)
    set_tests_properties(${name} PROPERTIES LABELS "windows;e2e" RUN_SERIAL TRUE)
  else()
    set_tests_properties(${name} PROPERTIES LABELS e2e RUN_SERIAL TRUE)
  endif()
  if(arg_SKIPPABLE)
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(arg_PROPERTIES)
    set_tests_properties(${name} PROPERTIES ${arg_PROPERTIES})
  endif()
  if(arg_WINE)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "TERVALON_WINE64=${TERVALON_WINE64};TERVALON_WINESERVER=${TERVALON_WINESERVER}")
  endif()
endfunction()
