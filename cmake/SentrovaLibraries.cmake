# The libraries as another project uses them: each one's target carries its
# usage requirements, so that
#
#   target_link_libraries(app PRIVATE sentrova::media)
#
# is the whole link line, whether the other project builds a clone with
# add_subdirectory() or finds an installed copy with find_package(Sentrova).
#
#   sentrova_library(TARGET [BUILD_TREE_ONLY])
#       called by each library's folder after its add_library: the name
#       sentrova::<TARGET without "sentrova_">, the repository root as include
#       folder (the install's include/ once installed), C++20, and, unless
#       BUILD_TREE_ONLY, the library and the headers of its folder in the
#       Development install (headers keep the folder layout, sub-folders
#       included: include/media/H264.h, include/bridge/shared/Service.h).
#       Every library that an installed one links must be installed too.
#   sentrova_install_package()
#       called once after the libraries: the CMake package Sentrova
#       (lib/cmake/Sentrova/) in the Development install.
#
# The package is named after the libraries (sentrova_*, namespace sentrova::),
# which the product family shares; Platewise is one of its programs.
#
# The Development install is left out of a plain "cmake --install", which
# installs the programs as before (packaging/); it is asked for by name:
#
#   cmake --install build --component Development --prefix /opt/sentrova
#
# The bridge's server and drivers (sentrova::bridge) and its SOAP library
# (sentrova::bridge_soap) are the programs' own: BUILD_TREE_ONLY. The
# companion's library (sentrova::dbsvc: database kinds, connection manager,
# ODBC layer, REST server) is installed with the others.

include(GNUInstallDirs)

set(SENTROVA_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/Sentrova")

# A library's files compile four to a unit (a unity build) unless it says
# SEPARATE_UNITS: a unit's time goes mostly into the headers and templates its
# files share. Files of one library must not clash in a shared unit (CONTRIBUTING,
# "Build time"). PLATEWISE_UNITY_LIBRARIES=OFF compiles every file alone.
option(PLATEWISE_UNITY_LIBRARIES "Compile the libraries' files four to a unit" ON)

function(sentrova_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "BUILD_TREE_ONLY;SEPARATE_UNITS" "" "")
  if(PLATEWISE_UNITY_LIBRARIES AND NOT arg_SEPARATE_UNITS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 4)
    # GCC takes a file included into the unit for a header and warns of a
    # class there whose field's type is in the file's anonymous namespace.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  string(REGEX REPLACE "^sentrova_" "" name "${target}")
  add_library(sentrova::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                              $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(arg_BUILD_TREE_ONLY OR NOT PLATEWISE_INSTALL_DEVELOPMENT)
    return()
  endif()
  install(TARGETS ${target} EXPORT SentrovaTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development EXCLUDE_FROM_ALL)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  install(DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/${folder}"
          COMPONENT Development EXCLUDE_FROM_ALL
          FILES_MATCHING PATTERN "*.h")
endfunction()

function(sentrova_install_package)
  if(NOT PLATEWISE_INSTALL_DEVELOPMENT)
    return()
  endif()
  install(EXPORT SentrovaTargets NAMESPACE sentrova:: FILE SentrovaTargets.cmake
          DESTINATION ${SENTROVA_PACKAGE_DIR} COMPONENT Development EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/SentrovaConfig.cmake
          DESTINATION ${SENTROVA_PACKAGE_DIR} COMPONENT Development EXCLUDE_FROM_ALL)
  # The examples' helper that cuts a raw H.264 file into access units, which
  # README.md's key lines of the decode example include as
  # "examples/H264File.h" (a clone has it at that path already).
  install(FILES ${PROJECT_SOURCE_DIR}/examples/H264File.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/examples COMPONENT Development EXCLUDE_FROM_ALL)
endfunction()
