#include "programs/MemoryCeiling.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#ifdef PLATEWISE_MIMALLOC
#include <malloc.h>
#include <mimalloc.h>
#include <pthread.h>
#include <stdlib.h>
#endif

namespace sentrova::programs {

namespace {
// The ceiling in force, in MiB; -1 until ApplyMemoryCeiling has run.
std::atomic<std::int32_t> ceilingMB{-1};
bool ceilingRequested = false;  // main thread, at start
}  // namespace

#ifdef PLATEWISE_MIMALLOC
namespace {
// Whether blocks are counted (a ceiling is set), the ceiling in bytes and what
// the counted blocks hold together with the credit the threads have taken.
// Blocks made before counting began give their bytes back too as they are
// freed, so the count may fall below zero.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> ceilingBytes{0};
std::atomic<std::int64_t> heldBytes{0};

// Each thread takes room from heldBytes in steps and counts its blocks
// against its own credit, so that making and freeing a block touches no
// memory shared with other threads; a thread gives back what is beyond two
// steps, and all of it when it ends. So the ceiling may be reached a step or
// two a thread early. A negative credit is room used and not yet taken (a
// realloc that grew past its credit).
constexpr std::int64_t kCreditStep = 256 * 1024;
thread_local std::int64_t credit = 0;
thread_local bool creditReturnedAtExit = false;
// The thread is ending and gave its credit back: from then on (glibc frees a
// thread's own blocks after the keys' destructors) it counts against
// heldBytes directly.
thread_local bool creditClosed = false;
pthread_key_t creditKey;  // its destructor gives the credit back when the thread ends

void ReturnCredit(void*) {
  heldBytes.fetch_sub(credit, std::memory_order_relaxed);
  credit = 0;
  creditClosed = true;
}

// Room for bytes more, taken; false (nothing taken) when it would pass the ceiling.
bool Take(std::int64_t bytes) {
  if (credit >= bytes) {
    credit -= bytes;
    return true;
  }
  if (!creditReturnedAtExit && !creditClosed) {
    creditReturnedAtExit = true;
    // A key below PTHREAD_KEY_2NDLEVEL_SIZE: set without allocating.
    pthread_setspecific(creditKey, &creditReturnedAtExit);
  }
  const std::int64_t lacking = bytes - credit;
  for (const std::int64_t step : {creditClosed ? std::int64_t{0} : kCreditStep, std::int64_t{0}}) {
    const std::int64_t asked = lacking + step;
    if (heldBytes.fetch_add(asked, std::memory_order_relaxed) + asked <= ceilingBytes.load(std::memory_order_relaxed)) {
      credit = step;
      return true;
    }
    heldBytes.fetch_sub(asked, std::memory_order_relaxed);
  }
  return false;
}

void Give(std::int64_t bytes) {
  credit += bytes;
  if (credit > 2 * kCreditStep || creditClosed) {
    const std::int64_t kept = creditClosed ? 0 : kCreditStep;
    heldBytes.fetch_sub(credit - kept, std::memory_order_relaxed);
    credit = kept;
  }
}

// Whether a block of bytes may be made at all: one past the ceiling is
// refused before mimalloc makes it.
bool RoomFor(std::size_t bytes) {
  // Within the thread's own credit: no look at what is shared with the
  // other threads, which they change as they take and give back theirs.
  if (credit >= 0 && bytes <= static_cast<std::size_t>(credit)) return true;
  return bytes <= static_cast<std::size_t>(INT64_MAX / 2) &&
         static_cast<std::int64_t>(bytes) <= ceilingBytes.load(std::memory_order_relaxed) -
                                                 heldBytes.load(std::memory_order_relaxed) + credit;
}

// The block made, counted; null (the block freed again) when its bytes pass
// the ceiling, which blocks made at once on other threads may have moved.
void* Counted(void* block) {
  if (block == nullptr) return nullptr;
  if (!Take(static_cast<std::int64_t>(mi_usable_size(block)))) {
    mi_free(block);
    errno = ENOMEM;
    return nullptr;
  }
  return block;
}

void Uncount(void* block) {
  if (block != nullptr && counting.load(std::memory_order_relaxed)) {
    Give(static_cast<std::int64_t>(mi_usable_size(block)));
  }
}

void* Allocate(std::size_t size, std::size_t alignment) {
  if (!counting.load(std::memory_order_relaxed)) {
    return alignment == 0 ? mi_malloc(size) : mi_malloc_aligned(size, alignment);
  }
  if (!RoomFor(size)) {
    errno = ENOMEM;
    return nullptr;
  }
  return Counted(alignment == 0 ? mi_malloc(size) : mi_malloc_aligned(size, alignment));
}

// As the standard says: the new-handler, when one is set, may make room;
// without one the failure is std::bad_alloc.
void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  for (;;) {
    if (void* block = Allocate(size, alignment)) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void Release(void* block) {
  Uncount(block);
  mi_free(block);
}
}  // namespace
#endif

bool MemoryCeilingAvailable() {
#ifdef PLATEWISE_MIMALLOC
  return true;
#else
  return false;
#endif
}

std::int32_t ApplyMemoryCeiling(std::int32_t megabytes) {
  if (const std::int32_t applied = ceilingMB.load(); applied >= 0) return applied;
  ceilingRequested = megabytes > 0;
  std::int32_t applied = 0;
#ifdef PLATEWISE_MIMALLOC
  if (megabytes > 0 && pthread_key_create(&creditKey, &ReturnCredit) == 0) {
    applied = std::max(megabytes, kMinMemoryCeilingMB);
    ceilingBytes.store(static_cast<std::int64_t>(applied) * 1024 * 1024);
    counting.store(true);
  }
#endif
  ceilingMB.store(applied);
  return applied;
}

std::string MemoryCeilingReport(const std::string& program, const std::string& settingName) {
  const std::int32_t applied = std::max<std::int32_t>(ceilingMB.load(), 0);
  if (applied > 0) {
    return program + ": memory ceiling " + std::to_string(applied) + " MiB (" + settingName +
           "): an allocation past it fails the request that makes it";
  }
  if (!ceilingRequested) return program + ": no memory ceiling (" + settingName + "=0)";
  return program + ": no memory ceiling: this build's allocator cannot hold one (" + settingName + " is ignored)";
}

}  // namespace sentrova::programs

#ifdef PLATEWISE_MIMALLOC
// The program's allocation functions, for every library it loads (the ODBC
// drivers, libpq, SQLite, OpenSSL, libcurl): mimalloc's, counted while a
// ceiling is set. Every block comes from mimalloc, which frees them all alike.
using sentrova::programs::AllocateOrThrow;
using sentrova::programs::Allocate;
using sentrova::programs::Counted;
using sentrova::programs::Release;
using sentrova::programs::RoomFor;
using sentrova::programs::counting;
using sentrova::programs::credit;
using sentrova::programs::creditClosed;
using sentrova::programs::Give;
using sentrova::programs::heldBytes;

extern "C" {

void* malloc(std::size_t size) noexcept { return Allocate(size, 0); }

void free(void* block) noexcept { Release(block); }

void* calloc(std::size_t count, std::size_t size) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return mi_calloc(count, size);
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total) || !RoomFor(total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return Counted(mi_calloc(count, size));
}

void* realloc(void* block, std::size_t size) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return mi_realloc(block, size);
  if (block == nullptr) return Allocate(size, 0);
  const std::size_t before = mi_usable_size(block);
  if (size > before && !RoomFor(size - before)) {
    errno = ENOMEM;
    return nullptr;  // the block stays as it was
  }
  void* moved = mi_realloc(block, size);
  if (moved == nullptr) return nullptr;
  // Room made is room used: what other threads took meanwhile may pass the
  // ceiling by this much.
  const std::int64_t grown = static_cast<std::int64_t>(mi_usable_size(moved)) - static_cast<std::int64_t>(before);
  if (grown > 0 && creditClosed) {
    heldBytes.fetch_add(grown, std::memory_order_relaxed);
  } else if (grown > 0) {
    credit -= grown;
  } else {
    Give(-grown);
  }
  return moved;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return mi_posix_memalign(result, alignment, size);
  if (!RoomFor(size)) return ENOMEM;
  void* block = nullptr;
  if (const int error = mi_posix_memalign(&block, alignment, size); error != 0) return error;
  block = Counted(block);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return mi_aligned_alloc(alignment, size);
  return RoomFor(size) ? Counted(mi_aligned_alloc(alignment, size)) : nullptr;
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return mi_memalign(alignment, size);
  return RoomFor(size) ? Counted(mi_memalign(alignment, size)) : nullptr;
}

void* valloc(std::size_t size) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return mi_valloc(size);
  return RoomFor(size) ? Counted(mi_valloc(size)) : nullptr;
}

void* pvalloc(std::size_t size) noexcept {
  if (!counting.load(std::memory_order_relaxed)) return mi_pvalloc(size);
  return RoomFor(size) ? Counted(mi_pvalloc(size)) : nullptr;
}

std::size_t malloc_usable_size(void* block) noexcept { return mi_usable_size(block); }

}  // extern "C"

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { Release(block); }
#endif
