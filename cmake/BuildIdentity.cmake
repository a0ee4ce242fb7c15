# The build identity that the programs' --version prints after the version:
# the commit of the checkout they were built from, "-dirty" when tracked files
# differed from it, nothing when the sources are no git checkout (a release
# archive).
#
# platewise_build_identity runs WriteBuildIdentity.cmake at every build, so the
# identity follows new commits without a new configure; the script rewrites
# generated/BuildIdentity.h only when its text changes, and only
# programs/ProgramVersion.cpp includes it, so an unchanged identity recompiles
# nothing and a changed one recompiles that one file and relinks the programs.

find_package(Git QUIET)

set(PLATEWISE_BUILD_IDENTITY_HEADER ${PROJECT_BINARY_DIR}/generated/BuildIdentity.h)
add_custom_target(platewise_build_identity
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DGIT_EXECUTABLE=${GIT_EXECUTABLE}
          -DOUTPUT=${PLATEWISE_BUILD_IDENTITY_HEADER} -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildIdentity.cmake
  BYPRODUCTS ${PLATEWISE_BUILD_IDENTITY_HEADER}
  COMMENT "Build identity"
  VERBATIM)

# The programs' version text; each program links it.
add_library(platewise_program_version STATIC ${PROJECT_SOURCE_DIR}/programs/ProgramVersion.cpp)
target_include_directories(platewise_program_version PRIVATE ${PROJECT_BINARY_DIR})
target_link_libraries(platewise_program_version PUBLIC sentrova_core)
add_dependencies(platewise_program_version platewise_build_identity)
