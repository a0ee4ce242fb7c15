/*
 * Reads copy bytes out of borrowed memory from a moving position; SetData resets the view and Seek
 * moves the position, which may pass the end.
 */
#include "core/MemoryReferenceStream.h"

#include <algorithm>
#include <cstring>

namespace sentrova::core {

void TMemoryReferenceStream::SetData(const void* data, std::int64_t len) {
  const bool empty = data == nullptr || len <= 0;
  FData = empty ? nullptr : static_cast<const std::uint8_t*>(data);
  FSize = empty ? 0 : len;
  FPosition = 0;
}

std::int64_t TMemoryReferenceStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || buffer == nullptr || FPosition >= FSize) return 0;
  // Clamped to what remains: size 10, position 8, count 5 copies 2.
  const std::int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FData + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryReferenceStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPosition;
  if (origin == TSeekOrigin::soEnd) base = FSize;
  const std::int64_t target = base + offset;
  // A negative target is refused and the position stays where it was.
  if (target < 0) return -1;
  FPosition = target;
  return FPosition;
}

}  // namespace sentrova::core
