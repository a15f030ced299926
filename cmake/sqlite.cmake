# SQLite for the Windows build: the one-file form that scripts/fetch-sqlite.sh
# makes from Debian's sqlite3 source package, compiled with the cross compiler
# and linked in statically, with the options Debian builds its library with
# where they matter to the browsers' databases.
if(NOT TARGET SQLite::SQLite3)
  set(TERVALON_SQLITE_DIR "${CMAKE_SOURCE_DIR}/build-windows/sqlite3" CACHE PATH
      "Folder with sqlite3.c and sqlite3.h made by scripts/fetch-sqlite.sh")
  if(NOT EXISTS ${TERVALON_SQLITE_DIR}/sqlite3.c)
    message(FATAL_ERROR "No sqlite3.c in ${TERVALON_SQLITE_DIR}: run scripts/fetch-sqlite.sh ${TERVALON_SQLITE_DIR}")
  endif()
  enable_language(C)
  add_library(tervalon_sqlite3 STATIC ${TERVALON_SQLITE_DIR}/sqlite3.c)
  target_include_directories(tervalon_sqlite3 SYSTEM PUBLIC ${TERVALON_SQLITE_DIR})
  target_compile_definitions(tervalon_sqlite3 PRIVATE
    SQLITE_THREADSAFE=1 SQLITE_SECURE_DELETE SQLITE_ENABLE_FTS3 SQLITE_ENABLE_FTS3_PARENTHESIS SQLITE_ENABLE_FTS4
    SQLITE_ENABLE_FTS5 SQLITE_ENABLE_RTREE=1 SQLITE_ENABLE_COLUMN_METADATA SQLITE_ENABLE_DBSTAT_VTAB
    SQLITE_USE_URI=1 SQLITE_MAX_SCHEMA_RETRY=25 SQLITE_OMIT_LOAD_EXTENSION SQLITE_MAX_VARIABLE_NUMBER=250000)
  target_compile_options(tervalon_sqlite3 PRIVATE -O2 -w)
  add_library(SQLite::SQLite3 ALIAS tervalon_sqlite3)
endif()
