# JSON for the companion's messages: Debian's header-only nlohmann-json3-dev.
# The native build takes it through its CMake package; the cross build gets
# that library's folder alone (a folder of the build's own holding a link to
# it), never the whole of the build machine's /usr/include, whose headers are
# not the cross compiler's.
add_library(tervalon_json INTERFACE)
if(CMAKE_CROSSCOMPILING)
  find_path(TERVALON_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(json_root ${CMAKE_BINARY_DIR}/generated/json-include)
  file(MAKE_DIRECTORY ${json_root})
  file(CREATE_LINK ${TERVALON_JSON_INCLUDE}/nlohmann ${json_root}/nlohmann SYMBOLIC)
  target_include_directories(tervalon_json SYSTEM INTERFACE ${json_root})
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  target_link_libraries(tervalon_json INTERFACE nlohmann_json::nlohmann_json)
endif()
