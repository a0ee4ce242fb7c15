#include "media/PixelMemory.h"

#include <array>
#include <new>

#include "platform/ThreadSafety.h"

namespace sentrova::media {

namespace {

struct TParkedBlock {
  void* Memory = nullptr;
  std::size_t Bytes = 0;
  std::uint64_t ParkedAt = 0;  // the store's return count when it was parked
};

class TPixelStore {
public:
  // A parked block of exactly bytes bytes (the most recently parked), or nullptr.
  void* Take(std::size_t bytes) EXCLUDES(Lock) {
    platform::TMutexLock guard(Lock);
    for (std::size_t i = Count; i-- > 0;) {
      if (Blocks[i].Bytes != bytes) continue;
      void* memory = Blocks[i].Memory;
      Remove(i);
      return memory;
    }
    return nullptr;
  }

  // Parks the block. What no longer fits, or waited too long, is put in
  // leaving and freed by the caller once the lock is let go.
  void Park(void* memory, std::size_t bytes, std::array<void*, kMaxPixelStoreBlocks + 1>& leaving,
            std::size_t& leavingCount) EXCLUDES(Lock) {
    platform::TMutexLock guard(Lock);
    ++Returns;
    // Oldest first: the first blocks are the longest parked.
    while (Count > 0 && (Returns - Blocks[0].ParkedAt > kMaxPixelBlockWait || Count == kMaxPixelStoreBlocks ||
                         Bytes + bytes > kMaxPixelStoreBytes)) {
      leaving[leavingCount++] = Blocks[0].Memory;
      Remove(0);
    }
    Blocks[Count++] = {memory, bytes, Returns};
    Bytes += bytes;
  }

  // Empties the store into leaving.
  void Drain(std::array<void*, kMaxPixelStoreBlocks + 1>& leaving, std::size_t& leavingCount) EXCLUDES(Lock) {
    platform::TMutexLock guard(Lock);
    while (Count > 0) {
      leaving[leavingCount++] = Blocks[0].Memory;
      Remove(0);
    }
  }

  TPixelStoreState State() EXCLUDES(Lock) {
    platform::TMutexLock guard(Lock);
    return {Count, Bytes};
  }

private:
  void Remove(std::size_t index) REQUIRES(Lock) {
    Bytes -= Blocks[index].Bytes;
    for (std::size_t i = index + 1; i < Count; ++i) Blocks[i - 1] = Blocks[i];
    --Count;
  }

  platform::TMutex Lock;
  std::array<TParkedBlock, kMaxPixelStoreBlocks> Blocks GUARDED_BY(Lock){};
  std::size_t Count GUARDED_BY(Lock) = 0;
  std::size_t Bytes GUARDED_BY(Lock) = 0;
  std::uint64_t Returns GUARDED_BY(Lock) = 0;
};

// Made on first use and never destroyed: pictures held by other statics or by
// threads still ending may give their blocks back during exit.
TPixelStore& Store() {
  static TPixelStore* const store = new TPixelStore();
  return *store;
}

void FreeAll(const std::array<void*, kMaxPixelStoreBlocks + 1>& leaving, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) ::operator delete(leaving[i]);
}

}  // namespace

void* TakePixelBlock(std::size_t bytes) {
  if (bytes >= kMinPixelBlockBytes) {
    if (void* parked = Store().Take(bytes)) return parked;
  }
  return ::operator new(bytes);
}

void ReturnPixelBlock(void* block, std::size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes < kMinPixelBlockBytes || bytes > kMaxPixelStoreBytes) {
    ::operator delete(block);
    return;
  }
  std::array<void*, kMaxPixelStoreBlocks + 1> leaving{};
  std::size_t leavingCount = 0;
  Store().Park(block, bytes, leaving, leavingCount);
  FreeAll(leaving, leavingCount);
}

TPixelStoreState PixelStoreState() { return Store().State(); }

void ReleasePixelStore() noexcept {
  std::array<void*, kMaxPixelStoreBlocks + 1> leaving{};
  std::size_t leavingCount = 0;
  Store().Drain(leaving, leavingCount);
  FreeAll(leaving, leavingCount);
}

}  // namespace sentrova::media
