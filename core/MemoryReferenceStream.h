#pragma once
// A read-only, seekable stream over memory that someone else owns. It never
// allocates, copies or frees that memory; the owner keeps it alive while the
// stream is used. Decoders read a byte block through it without a copy.

#include <cstdint>

namespace sentrova::core {

enum class TSeekOrigin : std::uint8_t { soBeginning, soCurrent, soEnd };

class TMemoryReferenceStream {
public:
  TMemoryReferenceStream(const void* data, std::int64_t len) { SetData(data, len); }

  // Points the stream at other memory and rewinds it. A negative length or
  // missing memory counts as empty.
  void SetData(const void* data, std::int64_t len);

  // Copies up to count bytes from the position on; answers how many.
  std::int64_t Read(void* buffer, std::int64_t count);
  // The new position; positions beyond the end are allowed (reads answer 0),
  // a position before the start is refused (the position stays) with -1.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);

  const void* Memory() const { return FData; }
  std::int64_t Size() const { return FSize; }
  std::int64_t Position() const { return FPosition; }

private:
  const std::uint8_t* FData = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
};

}  // namespace sentrova::core
