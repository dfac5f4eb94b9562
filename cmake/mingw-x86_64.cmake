# Cross build for 64-bit Windows with MinGW-w64; test programs run under the
# 64-bit Wine loader (Debian's `wine` starts the 32-bit one).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

find_program(WINE64_LOADER wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(NOT WINE64_LOADER)
  message(FATAL_ERROR "The 64-bit Wine loader (wine64) was not found: install the wine64 package (sh scripts/setup.sh)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE64_LOADER})
