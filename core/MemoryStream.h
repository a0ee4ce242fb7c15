#pragma once
// A growable, seekable stream over memory of its own, in the role of the
// class library's memory stream: a body that arrived is copied into one and
// kept for later readers (the image decoders take its Memory() and Size()).
// TMemoryReferenceStream is its read-only sibling over memory someone else
// owns. One thread at a time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/MemoryReferenceStream.h"

namespace sentrova::core {

class TMemoryStream {
public:
  TMemoryStream() = default;

  // Copies count bytes in at the position, growing the stream as needed (a
  // position beyond the end is filled with zero bytes first); answers count.
  std::int64_t Write(const void* buffer, std::int64_t count);
  // Copies up to count bytes from the position on; answers how many.
  std::int64_t Read(void* buffer, std::int64_t count);
  // As TMemoryReferenceStream::Seek.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);
  // Replaces the whole contents by bytes and rewinds.
  void LoadFrom(std::string_view bytes);
  // Cuts or grows (with zero bytes) to size; the position is kept, at most at the end.
  void SetSize(std::int64_t size);
  void Clear();

  const void* Memory() const { return FData.data(); }
  std::int64_t Size() const { return static_cast<std::int64_t>(FData.size()); }
  std::int64_t Position() const { return FPosition; }
  // The contents as bytes, without copy; valid until the next change.
  std::string_view Bytes() const { return {reinterpret_cast<const char*>(FData.data()), FData.size()}; }

private:
  std::vector<std::uint8_t> FData;
  std::int64_t FPosition = 0;
};

}  // namespace sentrova::core
