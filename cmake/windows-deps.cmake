# Dependencies of the 32-bit Windows target, built from the sources that
# scripts/install-deps.sh unpacks into TAVU_DEPS_DIR. Debian packages none of
# them for mingw. The targets carry the names the Linux build gets from its
# packages (Boost::headers, Boost::thread, SQLite::SQLite3), so that code
# links them the same way on both targets.

# Boost headers: a folder holding only a link to Debian's boost/, so that the
# cross compiler never sees the Linux /usr/include.
add_library(tavu_boost_headers INTERFACE)
target_include_directories(tavu_boost_headers SYSTEM INTERFACE "${TAVU_DEPS_DIR}/boost-include")
target_compile_definitions(tavu_boost_headers INTERFACE BOOST_ALL_NO_LIB BOOST_CHRONO_HEADER_ONLY)
add_library(Boost::headers ALIAS tavu_boost_headers)

# Boost.Thread's compiled part, as a static library.
set(tavu_boost_thread_dir "${TAVU_DEPS_DIR}/boost-thread/src")
add_library(tavu_boost_thread STATIC EXCLUDE_FROM_ALL
  "${tavu_boost_thread_dir}/win32/thread.cpp"
  "${tavu_boost_thread_dir}/win32/thread_primitives.cpp"
  "${tavu_boost_thread_dir}/win32/tss_pe.cpp"
  "${tavu_boost_thread_dir}/future.cpp")
target_compile_definitions(tavu_boost_thread PRIVATE BOOST_THREAD_BUILD_LIB PUBLIC BOOST_THREAD_USE_LIB)
target_compile_options(tavu_boost_thread PRIVATE -w)
target_link_libraries(tavu_boost_thread PUBLIC tavu_boost_headers)
add_library(Boost::thread ALIAS tavu_boost_thread)

# SQLite from its amalgamation.
add_library(tavu_sqlite3 STATIC EXCLUDE_FROM_ALL "${TAVU_DEPS_DIR}/sqlite/sqlite3.c")
target_include_directories(tavu_sqlite3 SYSTEM PUBLIC "${TAVU_DEPS_DIR}/sqlite")
target_compile_definitions(tavu_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(tavu_sqlite3 PRIVATE -w)
add_library(SQLite::SQLite3 ALIAS tavu_sqlite3)
