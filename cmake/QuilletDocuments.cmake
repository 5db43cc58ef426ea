# Run by `cmake --install` (see QuilletInstall.cmake), where CMAKE_INSTALL_PREFIX is this
# install's own, --prefix included: installs the manual, naming the path that this install gives
# the README, and the changelog, both compressed as Debian keeps them (gzip -9n: the same bytes
# on every install). They are made in a directory of this prefix's own, so that installs of one
# build to other places at the same time leave each other's files alone.
#
# In: quillet_source_dir, quillet_scratch_dir, quillet_docdir and quillet_mandir (each absolute,
# or under the prefix).

find_program(quillet_gzip gzip)
if(NOT quillet_gzip)
  message(FATAL_ERROR "Installing Quillet's manual and changelog needs gzip")
endif()

function(quillet_compress input output)
  execute_process(COMMAND ${quillet_gzip} -9 -n -c INPUT_FILE ${input} OUTPUT_FILE ${output}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(dir docdir mandir)
  if(IS_ABSOLUTE "${quillet_${dir}}")
    set(${dir} "${quillet_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${quillet_${dir}}")
  endif()
endforeach()

string(MD5 made "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(made "${quillet_scratch_dir}/${made}")
file(MAKE_DIRECTORY "${made}")

file(READ "${quillet_source_dir}/doc/quillet.1" manual)
string(REGEX REPLACE "\n\\.ds readme [^\n]*" "\n.ds readme ${docdir}/README.md" installed "${manual}")
if(installed STREQUAL manual)
  message(FATAL_ERROR "doc/quillet.1 has lost its line \".ds readme\", which names the README")
endif()
file(WRITE "${made}/quillet.1" "${installed}")

quillet_compress("${made}/quillet.1" "${made}/quillet.1.gz")
quillet_compress("${quillet_source_dir}/doc/changelog" "${made}/changelog.gz")
file(INSTALL "${made}/quillet.1.gz" DESTINATION "${mandir}/man1")
file(INSTALL "${made}/changelog.gz" DESTINATION "${docdir}")
