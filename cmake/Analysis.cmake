# Optional analysis builds, off by default: the default build (scripts/build.sh,
# scripts/test.sh) is the same with or without this file. The presets
# clang-thread-safety and tsan (CMakePresets.json) switch them on, and
# scripts/check-threads.sh runs both.
#
#   PLATEWISE_THREAD_SAFETY_ANALYSIS=ON  clang's -Wthread-safety over every
#       target of ours, its findings as errors: a member read or written
#       without the lock its GUARDED_BY names fails the build
#       (platform/ThreadSafety.h).
#   PLATEWISE_SANITIZE=thread            ThreadSanitizer on compile and link
#       (any -fsanitize= value is passed through, e.g. address,undefined).

option(PLATEWISE_THREAD_SAFETY_ANALYSIS "Check the thread-safety annotations (clang only; findings are errors)" OFF)
set(PLATEWISE_SANITIZE "" CACHE STRING "Sanitizer to build with: thread, or another -fsanitize= value; empty for none")
set_property(CACHE PLATEWISE_SANITIZE PROPERTY STRINGS "" thread "address,undefined")

if(PLATEWISE_THREAD_SAFETY_ANALYSIS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "PLATEWISE_THREAD_SAFETY_ANALYSIS needs clang (configure with "
                        "-DCMAKE_CXX_COMPILER=clang++, or use the clang-thread-safety preset); "
                        "${CMAKE_CXX_COMPILER_ID} has no thread-safety analysis")
  endif()
  # Set here, before any target is made, so every library, program and test of
  # ours gets it; headers of other projects are system headers and stay quiet.
  add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

if(PLATEWISE_SANITIZE)
  add_compile_options(-fsanitize=${PLATEWISE_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PLATEWISE_SANITIZE})
  if(PLATEWISE_SANITIZE MATCHES "thread")
    message(STATUS "ThreadSanitizer build: run the tests with TSAN_OPTIONS (the tsan test preset sets them)")
  endif()
endif()
