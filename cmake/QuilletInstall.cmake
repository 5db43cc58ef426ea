# What `cmake --install` and the Debian package put in place: the program, its manual, the README
# and the licence, and the CMake package that find_package(Quillet) reads.
# The documents go where Debian keeps a package's, share/doc/quillet, unless the builder says otherwise.
set(CMAKE_INSTALL_DOCDIR share/doc/quillet CACHE PATH "Documentation root (DATAROOTDIR/doc/quillet)")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS quillet EXPORT QuilletTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/quillet.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(quillet_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Quillet)
install(EXPORT QuilletTargets NAMESPACE Quillet:: DESTINATION ${quillet_package_dir})
# A build tool: a project of any word size may run it.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/QuilletConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/QuilletConfig.cmake cmake/QuilletStampHeader.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/QuilletConfigVersion.cmake
        DESTINATION ${quillet_package_dir})

# cpack -G DEB: the package of a distribution build (configure it with -DQUILLET_STATIC=OFF). Only
# for Quillet on its own: a project that holds it as a part makes its own packages.
if(QUILLET_TOP_LEVEL)
  set(CPACK_PACKAGE_NAME quillet)
  set(CPACK_PACKAGE_VENDOR "the Quillet developers")
  set(CPACK_PACKAGE_CONTACT "the Quillet developers")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()
