# Cross-builds the Windows program (x86-64) with MinGW-w64's POSIX-threads compilers, as Debian's
# g++-mingw-w64-x86-64-posix ships them. Where Wine is installed, the tests and a client project's
# stamping run under it: the emulator is the 64-bit loader, wherever the package put it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries, headers and packages come from the Windows sysroot and from the prefixes that the
# builder names (CMAKE_PREFIX_PATH: a Windows install of Quillet, say), never from the host's /usr.
# Each of those prefixes is a root of its own, which the ONLY modes keep as it is.
cmake_path(CONVERT "$ENV{CMAKE_PREFIX_PATH}" TO_CMAKE_PATH_LIST quillet_environment_prefixes)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${CMAKE_PREFIX_PATH} ${quillet_environment_prefixes})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUILLET_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine /opt/wine-stable/bin)
# The 64-bit loader, in a prefix of the build's own: Wine makes it at the first start (about 10 s)
# in the build directory, not in ~/.wine, and the build's tests and stamping runs share it.
if(QUILLET_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix ${QUILLET_WINE})
endif()
