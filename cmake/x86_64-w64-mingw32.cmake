# 64-bit Windows; its executables run here under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TERVALON_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-posix.cmake)
