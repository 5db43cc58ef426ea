# quillet_stamp_header(<name>
#                      REVISION_FILE <file>
#                      PROTOTYPE <file> ...
#                      HEADER <file> ...
#                      [RAISE BUILD|REVISION|VERSION|NONE]
#                      [DEFINES NAME=VALUE ...])
#
# Adds the target <name>, which runs Quillet on every build: it raises the counter that RAISE
# names (NONE, the default, raises none) in REVISION_FILE and generates each HEADER from the
# PROTOTYPE in its place, all from the one raise (a header and a resource script, say).
# Relative paths are taken from the current source directory for REVISION_FILE and PROTOTYPE, and
# from the current binary directory for HEADER. Each DEFINES entry is a keyword for the
# prototype's placeholders (quillet --define), which is never written to the revision file. Quillet leaves a header whose content is the same
# untouched, so a build that raises nothing recompiles nothing. A target that includes the header
# depends on <name>:
#
#   add_dependencies(app <name>)
#   target_include_directories(app PRIVATE <the header's directory>)
#
# The revision file must not name PROTO or TARGET: its lines would win over these arguments.

function(quillet_stamp_header name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "REVISION_FILE;RAISE" "PROTOTYPE;HEADER;DEFINES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillet_stamp_header(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  foreach(required REVISION_FILE PROTOTYPE HEADER)
    if(NOT arg_${required})
      message(FATAL_ERROR "quillet_stamp_header(${name}): ${required} is missing")
    endif()
  endforeach()

  string(TOUPPER "${arg_RAISE}" raise)
  if(raise STREQUAL "BUILD" OR raise STREQUAL "REVISION" OR raise STREQUAL "VERSION")
    set(switch INC${raise})
  elseif(raise STREQUAL "" OR raise STREQUAL "NONE")
    set(switch "")
  else()
    message(FATAL_ERROR "quillet_stamp_header(${name}): RAISE is BUILD, REVISION, VERSION or NONE, "
                        "not \"${arg_RAISE}\"")
  endif()

  list(LENGTH arg_PROTOTYPE prototype_count)
  list(LENGTH arg_HEADER header_count)
  if(NOT prototype_count EQUAL header_count)
    message(FATAL_ERROR "quillet_stamp_header(${name}): ${header_count} HEADER files for ${prototype_count} "
                        "PROTOTYPE files; give one prototype for each")
  endif()

  get_filename_component(revision_file "${arg_REVISION_FILE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # The first pair as TARGET and PROTO, each later one as --stamp HEADER=PROTOTYPE.
  set(stamps "")
  set(headers "")
  foreach(given_prototype given_header IN ZIP_LISTS arg_PROTOTYPE arg_HEADER)
    get_filename_component(prototype "${given_prototype}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(header "${given_header}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    if(NOT headers)
      set(stamps "TARGET=${header}" "PROTO=${prototype}")
    elseif(header MATCHES "=")
      message(FATAL_ERROR "quillet_stamp_header(${name}): ${header} holds a =, which only the first HEADER may")
    else()
      list(APPEND stamps --stamp "${header}=${prototype}")
    endif()
    list(APPEND headers "${header}")
    get_filename_component(header_dir "${header}" DIRECTORY)
    file(MAKE_DIRECTORY "${header_dir}")
  endforeach()
  if(EXISTS "${revision_file}")
    file(STRINGS "${revision_file}" path_lines REGEX "^[\t ]*(PROTO|TARGET)[\t ]*=")
    if(path_lines)
      message(FATAL_ERROR "quillet_stamp_header(${name}): ${revision_file} names ${path_lines}, which "
                          "would win over PROTOTYPE and HEADER; take that line out")
    endif()
  endif()
  set(defines "")
  foreach(define IN LISTS arg_DEFINES)
    if(NOT define MATCHES "^[^=]+=")
      message(FATAL_ERROR "quillet_stamp_header(${name}): DEFINES takes NAME=VALUE, not \"${define}\"")
    endif()
    list(APPEND defines --define "${define}")
  endforeach()

  # A cross build runs a program of the system it builds for under the emulator (Wine, say),
  # which CMake puts before a program that it builds but not before an installed one; an installed
  # program of the host runs as it is.
  set(program Quillet::quillet)
  get_target_property(installed Quillet::quillet IMPORTED)
  get_target_property(program_system Quillet::quillet QUILLET_SYSTEM_NAME)
  if(installed AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR AND program_system STREQUAL CMAKE_SYSTEM_NAME)
    set(program ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:Quillet::quillet>)
  endif()

  list(JOIN arg_HEADER ", " header_names)
  # Always run, and the headers byproducts: Ninja and Make look at their times again after the run,
  # so what includes one is rebuilt only when Quillet replaced it.
  add_custom_target(${name}
    COMMAND ${program} "${revision_file}" ${switch} ${defines} ${stamps}
    BYPRODUCTS ${headers}
    COMMENT "Stamping ${header_names} from ${arg_REVISION_FILE}"
    VERBATIM)
endfunction()
