# Shared part of the MinGW-w64 toolchain files: Debian's cross compilers in
# their -posix flavour (std::thread and friends), a runtime linked in whole so
# that an executable needs nothing beside it but Windows' own DLLs.
# Expects TERVALON_MINGW_TRIPLET.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${TERVALON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TERVALON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TERVALON_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TERVALON_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
