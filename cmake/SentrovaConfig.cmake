# The installed libraries of the code base (cmake --install BUILD --component
# Development). Use:
#
#   find_package(Sentrova CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE sentrova::media)
#
# Targets: sentrova::platform, sentrova::core, sentrova::model, sentrova::net,
# sentrova::media, sentrova::recognition, sentrova::bridge_shared,
# sentrova::dbsvc; each brings its include folder, C++20 and the libraries
# below it. The static libraries link these outside libraries, found here as
# the build found them (the Debian packages of scripts/install-deps.sh).
# FFmpeg, the codec and GPU libraries are loaded by name at run time, not
# linked. The include folder also holds examples/H264File.h, the examples'
# helper that README.md's key lines include.

include(CMakeFindDependencyMacro)
find_dependency(Threads)
find_dependency(nlohmann_json 3)
find_dependency(Boost 1.81)
find_dependency(OpenSSL)
find_dependency(CURL)
find_dependency(ICU COMPONENTS uc i18n)
find_dependency(ZLIB)
find_dependency(JPEG)
# sentrova::dbsvc: unixODBC (its settings library odbcinst is linked by path)
# and SQLite.
find_dependency(ODBC)
find_dependency(SQLite3)

include("${CMAKE_CURRENT_LIST_DIR}/SentrovaTargets.cmake")
