# cmake -DSOURCE_DIR=... -DGIT_EXECUTABLE=... -DOUTPUT=... -P WriteBuildIdentity.cmake
#
# Writes OUTPUT, a header defining PLATEWISE_BUILD_IDENTITY: the short hash of
# the commit SOURCE_DIR has checked out, with "-dirty" when a tracked file
# differs from it, or "" when SOURCE_DIR is not the top of a git checkout (an
# archive unpacked inside some other repository must not take that one's
# commit). OUTPUT is left untouched when its text would not change.

set(identity "")
if(GIT_EXECUTABLE)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --short HEAD
                    OUTPUT_VARIABLE commit RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed AND commit MATCHES "^[0-9a-f]+$")
      set(identity "${commit}")
      # --no-optional-locks: the build never takes the index lock that the
      # developer's own git commands may hold at the same moment.
      execute_process(COMMAND ${GIT_EXECUTABLE} --no-optional-locks -C ${SOURCE_DIR} status --porcelain
                              --untracked-files=no
                      OUTPUT_VARIABLE changes RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(failed OR NOT changes STREQUAL "")
        string(APPEND identity "-dirty")
      endif()
    endif()
  endif()
endif()

set(text "// Written by cmake/WriteBuildIdentity.cmake at every build, do not edit.\n"
         "#define PLATEWISE_BUILD_IDENTITY \"${identity}\"\n")
string(CONCAT text ${text})
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
