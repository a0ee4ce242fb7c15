#pragma once
// The pixel memory of pictures (TFastDIB's pixels).
//
// A still image crosses several pictures of one size on its road (the decoded
// scene, its grey copy, the encoder's copy) and a camera sends picture after
// picture of the same size. Blocks of picture size that a picture lets go are
// therefore parked in one small store shared by every thread and handed to the
// next picture that asks for exactly that many bytes: after the first images
// the road takes no fresh memory from the system (which costs a page fault per
// 4 KiB touched, more than the work done on the pixels).
//
// The store is bounded so that what a burst left behind does not stay for
// ever: it keeps at most kMaxPixelStoreBlocks blocks and kMaxPixelStoreBytes in
// all (the longest parked go first), a block larger than kMaxPixelStoreBytes
// is never parked, and a block that waited through kMaxPixelBlockWait returns
// of other blocks without being asked for is let go. Blocks smaller than
// kMinPixelBlockBytes go straight to and from the heap, whose own bins serve
// them well.
//
// Any thread; a block may be returned on another thread than the one that took it.

#include <cstddef>
#include <cstdint>

namespace sentrova::media {

inline constexpr std::size_t kMinPixelBlockBytes = 128 * 1024;
inline constexpr std::size_t kMaxPixelStoreBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxPixelStoreBlocks = 16;
inline constexpr std::size_t kMaxPixelBlockWait = 64;

// At least bytes bytes, aligned as operator new aligns; throws std::bad_alloc
// when no memory can be had. bytes may be 0.
void* TakePixelBlock(std::size_t bytes);
// Gives back a block from TakePixelBlock with the size it was asked for.
void ReturnPixelBlock(void* block, std::size_t bytes) noexcept;
// What the store holds now: blocks and their bytes. For tests and benchmarks.
struct TPixelStoreState {
  std::size_t Blocks = 0;
  std::size_t Bytes = 0;
};
TPixelStoreState PixelStoreState();
// Lets every parked block go.
void ReleasePixelStore() noexcept;

// The allocator of TFastDIB's pixel vector: the store above.
template <class T>
struct TPixelAllocator {
  using value_type = T;
  TPixelAllocator() noexcept = default;
  template <class U>
  TPixelAllocator(const TPixelAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(TakePixelBlock(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept { ReturnPixelBlock(block, count * sizeof(T)); }
  template <class U>
  bool operator==(const TPixelAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace sentrova::media
