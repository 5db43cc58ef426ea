# Cross-builds with zig's clang, which carries the C libraries and headers of the systems it
# targets and builds LLVM's C++ library for each: the checks of macOS and of musl on a Linux
# machine. Included by the toolchain file of each target, which sets quillet_zig_target (zig's
# name for it) first. zig is found on the PATH, or given as -DQUILLET_ZIG=/path/to/zig.
#
# CMake takes a compiler as one program, and zig's are subcommands: each is called through a
# script written in the build directory, that names the target.

# CMake's checks build in projects of their own, which read this file again: they are handed the
# build's zig and scripts.
get_property(quillet_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUILLET_ZIG quillet_zig_bin)
if(NOT quillet_in_try_compile)
  find_program(QUILLET_ZIG zig DOC "zig, whose clang cross-builds the program")
  if(NOT QUILLET_ZIG)
    message(FATAL_ERROR "zig was not found: put it on the PATH or configure with -DQUILLET_ZIG=/path/to/zig")
  endif()
  set(quillet_zig_bin ${CMAKE_BINARY_DIR}/zig-${quillet_zig_target})
  foreach(tool cc c++ ar ranlib)
    set(target_option "")
    if(tool MATCHES "^c")
      set(target_option "-target ${quillet_zig_target}")
    endif()
    file(WRITE ${quillet_zig_bin}/zig-${tool} "#!/bin/sh\nexec '${QUILLET_ZIG}' ${tool} ${target_option} \"$@\"\n")
    file(CHMOD ${quillet_zig_bin}/zig-${tool} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endif()
# zig's build of LLVM's C++ library leaves out the memory resources of std::pmr, whose source it
# ships: they are compiled once for the build and linked into every program of it.
set(quillet_zig_pmr ${quillet_zig_bin}/libquillet_pmr.a)
if(NOT quillet_in_try_compile AND NOT EXISTS ${quillet_zig_pmr})
  get_filename_component(quillet_zig_libcxx ${QUILLET_ZIG} DIRECTORY)
  set(quillet_zig_libcxx ${quillet_zig_libcxx}/lib/libcxx/src)
  execute_process(
    COMMAND ${quillet_zig_bin}/zig-c++ -std=c++20 -O2 -DNDEBUG -D_LIBCPP_BUILDING_LIBRARY -I${quillet_zig_libcxx}
            -c ${quillet_zig_libcxx}/memory_resource.cpp -o ${quillet_zig_bin}/memory_resource.o
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${quillet_zig_bin}/zig-ar rcs ${quillet_zig_pmr} ${quillet_zig_bin}/memory_resource.o
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
set(CMAKE_CXX_STANDARD_LIBRARIES_INIT ${quillet_zig_pmr})

set(CMAKE_C_COMPILER ${quillet_zig_bin}/zig-cc)
set(CMAKE_CXX_COMPILER ${quillet_zig_bin}/zig-c++)
set(CMAKE_AR ${quillet_zig_bin}/zig-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${quillet_zig_bin}/zig-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
