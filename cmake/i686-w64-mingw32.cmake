# 32-bit Windows, the program's own platform. Built and inspected only: a
# 32-bit Wine cannot start on the build machines.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TERVALON_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-posix.cmake)
