# The Windows build: the Windows layer, tervalon.exe with its version record
# and icons, and (for 64-bit) the tests run under wine64.

enable_language(RC)

add_subdirectory(${CMAKE_SOURCE_DIR}/src/platform/windows)
add_subdirectory(${CMAKE_SOURCE_DIR}/src/platform/windows/profiles ${CMAKE_BINARY_DIR}/src/platform/windows/profiles)

# The two icons, drawn from the pictures the Linux build uses.
set(TERVALON_ICON_DIR ${CMAKE_BINARY_DIR}/generated/icons)
find_program(TERVALON_CONVERT convert REQUIRED)  # ImageMagick
foreach(icon enabled disabled)
  add_custom_command(OUTPUT ${TERVALON_ICON_DIR}/${icon}.ico
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TERVALON_ICON_DIR}
    COMMAND ${TERVALON_CONVERT} ${CMAKE_SOURCE_DIR}/resources/${icon}.png ${TERVALON_ICON_DIR}/${icon}.ico
    DEPENDS ${CMAKE_SOURCE_DIR}/resources/${icon}.png
    COMMENT "Icon ${icon}.ico")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/src/platform/windows/tervalon.rc.in ${CMAKE_BINARY_DIR}/generated/tervalon.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/tervalon.rc PROPERTIES
  OBJECT_DEPENDS "${TERVALON_ICON_DIR}/enabled.ico;${TERVALON_ICON_DIR}/disabled.ico")

# The help page goes beside the program, where "Help & Website" opens it.
configure_file(${CMAKE_SOURCE_DIR}/resources/help/index.html ${CMAKE_BINARY_DIR}/help/index.html COPYONLY)

add_executable(tervalon WIN32 src/main_windows.cpp ${CMAKE_BINARY_DIR}/generated/tervalon.rc)
target_include_directories(tervalon PRIVATE ${CMAKE_SOURCE_DIR}/src/platform/windows)
target_link_libraries(tervalon PRIVATE tervalon_windows_profiles tervalon_windows tervalon_windows_companion
                                       tervalon_browser_collection tervalon_program tervalon_warnings)

# The companion's native host beside the program, and the extension laid
# out beside them for the user to add to the browser.
add_subdirectory(${CMAKE_SOURCE_DIR}/src/companion_host ${CMAKE_BINARY_DIR}/src/companion_host)
add_subdirectory(${CMAKE_SOURCE_DIR}/extension ${CMAKE_BINARY_DIR}/extension-build)
set_target_properties(tervalon-companion-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(TERVALON_BUILD_TESTS)
  # GoogleTest from Debian's source package, built with the cross compiler;
  # find_package(GTest) in the test folders then finds this one.
  include(FetchContent)
  FetchContent_Declare(GTest SOURCE_DIR /usr/src/googletest OVERRIDE_FIND_PACKAGE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  FetchContent_MakeAvailable(GTest)

  # Test executables run under wine64 in a prefix of the build's own; the
  # tests are listed when they first run, not while building.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(TERVALON_WINE64 wine64 PATHS /usr/lib/wine REQUIRED)
    find_program(TERVALON_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine REQUIRED)
    set(TERVALON_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
                   FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
  endif()
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
