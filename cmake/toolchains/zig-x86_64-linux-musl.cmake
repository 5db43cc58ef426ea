# Cross-builds a static x86_64 Linux program on musl, the C library of Alpine and the one nearer
# the BSDs' than glibc: it runs on any x86_64 Linux, so its tests run on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(quillet_zig_target x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# Every program of the build static, the tests too, as a musl program is.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
