# The static program's code in the order in which a run needs it. A run of a small header spends
# more of its time bringing code in (page faults, cache misses) than running it, and the default
# link spreads the C library's functions over most of a megabyte. Linked by lld in the order of
# cmake/link_order.txt (written by bench/link_order.sh), the code of a typical run lies together
# on far fewer pages (bench/README.md has the figures), and the program drops the
# functions that nothing calls. A name that the list lacks, or that the program lacks, costs
# locality only, so lld is told not to warn.
# Without lld, or for another system than the one the list was made on, the link is the default.
include(CheckCXXSourceCompiles)

function(quillet_order_link target)
  if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
  endif()
  set(order ${PROJECT_SOURCE_DIR}/cmake/link_order.txt)
  set(options -fuse-ld=lld "LINKER:--symbol-ordering-file=${order}" LINKER:--no-warn-symbol-ordering
              LINKER:--gc-sections)
  # The very link that the program gets, tried on a program of nothing; with link-time
  # optimisation, of objects that only their own compiler's linker plugin reads (lld reads clang's,
  # not GCC's).
  # The answer is kept apart for each, so that turning the optimisation on later asks again.
  set(CMAKE_REQUIRED_LINK_OPTIONS -static ${options})
  set(works QUILLET_HAVE_LLD_ORDERING)
  if(CMAKE_INTERPROCEDURAL_OPTIMIZATION)
    list(JOIN CMAKE_CXX_COMPILE_OPTIONS_IPO " " CMAKE_REQUIRED_FLAGS)
    set(works QUILLET_HAVE_LLD_ORDERING_WITH_IPO)
  endif()
  check_cxx_source_compiles("int main() { return 0; }" ${works})
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  unset(CMAKE_REQUIRED_FLAGS)
  if(NOT ${works})
    message(STATUS "Quillet: the program cannot be linked by lld here (it is not installed, "
                   "Debian: lld; or GCC's link-time optimisation needs GNU ld), so it is linked in "
                   "the default order, and starts slower")
    return()
  endif()
  # Each function in its own section, so that the linker can place it, or drop it.
  target_compile_options(quillet_core PRIVATE -ffunction-sections)
  target_compile_options(${target} PRIVATE -ffunction-sections)
  target_link_options(${target} PRIVATE ${options})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${order})
endfunction()
