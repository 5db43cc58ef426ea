# What the POSIX system can do beyond POSIX, learnt from the headers and libraries of the system
# that the build is for, never from its name. The Linux extras come as one set: each check must
# pass for QUILLET_LINUX_EXTRAS to be offered; set to OFF, the build uses POSIX alone, as on
# macOS and the BSDs.
include(CheckCXXSymbolExists)
include(CheckCXXSourceCompiles)

check_cxx_symbol_exists(O_TMPFILE fcntl.h QUILLET_HAVE_O_TMPFILE)
check_cxx_symbol_exists(AT_EMPTY_PATH fcntl.h QUILLET_HAVE_AT_EMPTY_PATH)
check_cxx_symbol_exists(O_PATH fcntl.h QUILLET_HAVE_O_PATH)
check_cxx_symbol_exists(F_OFD_SETLKW fcntl.h QUILLET_HAVE_OFD_LOCKS)
check_cxx_symbol_exists(sync_file_range fcntl.h QUILLET_HAVE_SYNC_FILE_RANGE)
check_cxx_symbol_exists(memfd_create sys/mman.h QUILLET_HAVE_MEMFD_CREATE)
check_cxx_symbol_exists(MADV_HUGEPAGE sys/mman.h QUILLET_HAVE_MADV_HUGEPAGE)
check_cxx_symbol_exists(syncfs unistd.h QUILLET_HAVE_SYNCFS)
# The xattr calls of Linux; macOS has calls of the same names that take other arguments.
check_cxx_source_compiles([[
  #include <sys/xattr.h>
  int main() { char names[8]; return static_cast<int>(flistxattr(0, names, sizeof names)); }
]] QUILLET_HAVE_LINUX_XATTR)
# Flushing past the drive's cache, which fsync does not do on macOS.
check_cxx_symbol_exists(F_FULLFSYNC fcntl.h QUILLET_HAVE_F_FULLFSYNC)

set(quillet_linux_extras_found ON)
foreach(feature O_TMPFILE AT_EMPTY_PATH O_PATH OFD_LOCKS SYNC_FILE_RANGE MEMFD_CREATE MADV_HUGEPAGE SYNCFS
        LINUX_XATTR)
  if(NOT QUILLET_HAVE_${feature})
    set(quillet_linux_extras_found OFF)
  endif()
endforeach()

option(QUILLET_LINUX_EXTRAS "Use the Linux extras (unnamed temporary files, OFD locks, ...)" ${quillet_linux_extras_found})
if(QUILLET_LINUX_EXTRAS AND NOT quillet_linux_extras_found)
  message(FATAL_ERROR "QUILLET_LINUX_EXTRAS is ON, but this system lacks some of them (see the "
                      "QUILLET_HAVE_ entries of the cache); configure with -DQUILLET_LINUX_EXTRAS=OFF")
endif()
