# The memory allocator of the two server programs.
#
# An event allocates and frees some hundred and fifty blocks, most of them small
# (the JSON tree of its POST, the fields of its requests and answers, its
# service's copy), on whichever I/O thread runs it, with many events in flight on
# every thread. With mimalloc (free lists per thread and page) instead of glibc's
# allocator the programs spend about 4 % less CPU per event, and answer some 3 %
# more events, HTTPS requests and QueryLPR queries a second
# (bench/event-profile.sh, bench/load.sh). Only the programs link it; the
# libraries and the tests keep the system's allocator, and sanitizer builds
# (which bring their own) never link it.
#
#   PLATEWISE_MIMALLOC=ON   link platewise and platewise-database with mimalloc
#                           (Debian's libmimalloc-dev; the default)
#   PLATEWISE_MIMALLOC=OFF  glibc's allocator

option(PLATEWISE_MIMALLOC "Link the server programs with mimalloc (libmimalloc-dev)" ON)

if(PLATEWISE_MIMALLOC AND PLATEWISE_SANITIZE)
  message(STATUS "Sanitizer build: the programs keep the sanitizer's allocator, not mimalloc")
  set(PLATEWISE_MIMALLOC OFF)
endif()

if(PLATEWISE_MIMALLOC)
  find_package(mimalloc CONFIG QUIET)
  if(NOT mimalloc_FOUND)
    message(FATAL_ERROR "mimalloc not found: install libmimalloc-dev (scripts/install-deps.sh does), "
                        "or configure with -DPLATEWISE_MIMALLOC=OFF for the system's allocator")
  endif()
endif()

# platewise_link_allocator(TARGET): TARGET's malloc, free, new and delete become
# mimalloc's (the library overrides them for the whole process: everything the
# program loads, the ODBC drivers and libcurl included, shares one allocator).
# It is linked even under --as-needed, and ahead of the C library, so its
# definitions are the ones the process uses. The program's own
# programs/AllocatorNew.cpp (which every program lists among its sources) is
# compiled with PLATEWISE_MIMALLOC: it replaces operator new, which mimalloc
# built as C ends the process from when an allocation fails, with one that
# throws std::bad_alloc, so that a request whose allocation fails (a database
# worker at its memory share) is answered.
function(platewise_link_allocator target)
  if(PLATEWISE_MIMALLOC)
    target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed mimalloc -Wl,--pop-state)
    target_compile_definitions(${target} PRIVATE PLATEWISE_MIMALLOC=1)
  endif()
endfunction()
