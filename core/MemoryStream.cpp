/*
 * Owns a byte vector and a position: Write grows the vector as needed, Read and Seek work as in
 * the reference stream, and LoadFrom, SetSize and Clear replace or resize the bytes.
 */
#include "core/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace sentrova::core {

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0 || buffer == nullptr) return 0;
  const std::int64_t end = FPosition + count;
  // Growing value-initialises the new bytes: size 10, position 12, count 3 gives size 15 with
  // bytes 10 and 11 zero.
  if (end > Size()) FData.resize(static_cast<std::size_t>(end));
  std::memcpy(FData.data() + FPosition, buffer, static_cast<std::size_t>(count));
  FPosition = end;
  return count;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0 || buffer == nullptr || FPosition >= Size()) return 0;
  const std::int64_t n = std::min(count, Size() - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = FPosition;
  if (origin == TSeekOrigin::soEnd) base = Size();
  const std::int64_t target = base + offset;
  if (target < 0) return -1;
  FPosition = target;
  return FPosition;
}

void TMemoryStream::LoadFrom(std::string_view bytes) {
  FData.assign(bytes.begin(), bytes.end());
  FPosition = 0;
}

void TMemoryStream::SetSize(std::int64_t size) {
  // A negative size empties the stream; the position is then clamped to the new end.
  FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear() {
  FData.clear();
  // Also releases the capacity, not just the contents.
  FData.shrink_to_fit();
  FPosition = 0;
}

}  // namespace sentrova::core
