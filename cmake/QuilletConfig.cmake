# The installed Quillet: find_package(Quillet) gives the imported program Quillet::quillet and the
# function quillet_stamp_header (see QuilletStampHeader.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/QuilletTargets.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/QuilletStampHeader.cmake")
