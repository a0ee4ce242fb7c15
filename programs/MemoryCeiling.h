#pragma once
// The ceiling on what a program's blocks hold (the companion's [Connection]
// MemoryCeilingMB, the bridge's [Server] MemoryCeilingMB): past it an
// allocation fails (malloc answers null, new throws std::bad_alloc) instead of
// the process growing until the kernel ends it at its unit's MemoryMax. A
// backstop for what no bound of the programs covers: the request that meets
// it fails with an error, and the next is answered once that request has let
// its memory go.
//
// Only a program linked with mimalloc (cmake/Allocator.cmake) can hold one:
// MemoryCeiling.cpp defines the C and C++ allocation functions of such a
// program, over mimalloc's, and while a ceiling is set they count the usable
// bytes of every block as it is made and freed (one shared counter; a block
// whose bytes would pass the ceiling is refused, freed again if it was made
// before its size was known). Debian 12's mimalloc (2.0) has no limit of its
// own, and its arenas are taken 32 MiB a thread at a time, so a ceiling made
// of one would fail a program of many threads long before its memory was
// used. Not counted: what the program allocated before the ceiling was set
// (its freeing gives the ceiling that much room), mimalloc's own pages kept
// for reuse, thread stacks, mapped files and the kernel's buffers; so the
// ceiling sits below the unit's MemoryMax by kMemoryCeilingMarginMB.
//
// The replaced operator new also throws std::bad_alloc when no ceiling is
// set: Debian's mimalloc, built as C, ends the process instead.
// Main thread, at start.

#include <cstdint>
#include <string>

namespace sentrova::programs {

// What a unit's MemoryMax leaves above the ceiling for what the ceiling does
// not count (the figure the companion's default is made with).
inline constexpr std::int32_t kMemoryCeilingMarginMB = 256;
// The least ceiling taken; a smaller one is raised to it.
inline constexpr std::int32_t kMinMemoryCeilingMB = 128;

// Whether this build's allocator can hold a ceiling (false in sanitizer builds
// and with PLATEWISE_MIMALLOC=OFF).
bool MemoryCeilingAvailable();

// Sets the ceiling, in MiB (0: none), once per process: later calls change
// nothing and answer the ceiling in force. A ceiling below
// kMinMemoryCeilingMB is raised to it. Answers the ceiling in force in MiB, 0
// when none (none asked for, or an allocator that cannot hold one).
std::int32_t ApplyMemoryCeiling(std::int32_t megabytes);

// The start report's line about it: "<program>: memory ceiling N MiB (...)",
// or that there is none and why. settingName names the setting (with its
// section).
std::string MemoryCeilingReport(const std::string& program, const std::string& settingName);

}  // namespace sentrova::programs
