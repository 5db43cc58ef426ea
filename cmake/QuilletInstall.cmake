# What `cmake --install` and the Debian package put in place: the program, its manual, the README
# and the documents it links to, the licence and the changelog, and the CMake package that
# find_package(Quillet) reads.
# The documents go to CMAKE_INSTALL_DOCDIR, whose default the top-level CMakeLists.txt sets.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed program says which system it runs on, so that a cross build runs it under its
# emulator only when it is a program of the system the build is for.
set_target_properties(quillet PROPERTIES QUILLET_SYSTEM_NAME ${CMAKE_SYSTEM_NAME} EXPORT_PROPERTIES QUILLET_SYSTEM_NAME)
install(TARGETS quillet EXPORT QuilletTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The user's documents that the README links to, where its links find them.
install(FILES doc/manual.md doc/replacement.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
# The licence under the name that Debian gives it.
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
# The manual names the README's path, which only the install knows (its prefix may be given to
# `cmake --install`), so it is made, with the changelog, as the install runs.
install(CODE "
  set(quillet_source_dir [[${CMAKE_CURRENT_SOURCE_DIR}]])
  set(quillet_scratch_dir [[${CMAKE_CURRENT_BINARY_DIR}/installed-documents]])
  set(quillet_docdir [[${CMAKE_INSTALL_DOCDIR}]])
  set(quillet_mandir [[${CMAKE_INSTALL_MANDIR}]])
  include([[${CMAKE_CURRENT_SOURCE_DIR}/cmake/QuilletDocuments.cmake]])")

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
  set(CPACK_PACKAGE_CONTACT "the Quillet developers <maintainers@quillet.example>" CACHE STRING
      "The package's maintainer, as \"name <address>\": whoever builds the package")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  set(CPACK_PACKAGE_DESCRIPTION [[
Quillet keeps the VERSION, REVISION and BUILD counters of a project in a
plain-text revision file, raises the ones its switches name, and stamps
them, with the date and time, into a file generated from a prototype, such
as a C header.
.
It is meant to be called from a build on every build: a target whose content
is unchanged is left untouched, so a build that raises nothing rebuilds
nothing. Both files are replaced whole, and runs on one revision file take
turns. The package holds a CMake package whose quillet_stamp_header()
stamps a header on every build.]])
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()
