# What both Windows targets' toolchain files share; they set
# CMAKE_SYSTEM_PROCESSOR and TAVU_MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model gives std::thread, std::mutex and friends, which the
# win32 model lacks (GoogleTest needs them); with -static its thread library is
# linked in, so the module still imports only system DLLs.
set(CMAKE_C_COMPILER ${TAVU_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVU_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVU_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TAVU_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
