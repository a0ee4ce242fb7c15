#pragma once
// Frame metadata: a small block that a compressed video frame may carry in
// front of its codec data, telling the viewer how to treat the decoded
// picture (weave two stacked fields, turn it, or a fisheye dewarp description).
//
// Block (all numbers big-endian), at the very start of the frame:
//   D5 FF 5A DA   magic
//   uint16        item count
//   uint16        payload length: the total size of the items that follow
//   items         each: uint8 type (TVideoFrameMetadataType), uint16 length, payload
// The codec data begin right after the block, at offset 8 + payload length.
//
// Frames come from cameras and peers: nothing here reads past the given
// length or raises on a malformed block. A block that cannot be read counts as
// no block (see ParseFrameMetadata).
//
// A list belongs to one decoder, used by one thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"

namespace sentrova::media {

enum class TVideoFrameMetadataType : std::uint8_t {
  fmNone = 0,
  fmFrameInterlace = 1,
  fmPelcoOpteraDewarpInfo = 2,
  fmImageFilters = 3,
};

enum class TVideoFrameMetadataImageFilterRotationType : std::uint8_t {
  ifrNone = 0,
  ifr90Clockwise = 1,
  ifr90CounterClockwise = 2,
  ifr180 = 3,
};

inline constexpr std::uint8_t kFrameMetadataMagic[4] = {0xD5, 0xFF, 0x5A, 0xDA};

// The base of the metadata items: an item of no type that accepts any payload.
class TVideoFrameMetadata {
public:
  virtual ~TVideoFrameMetadata() = default;
  virtual TVideoFrameMetadataType GetMetadataType() const { return TVideoFrameMetadataType::fmNone; }
  // Reads the item's payload; false when it cannot be read.
  virtual bool LoadData(const void* data, int len) { return true; }
  virtual core::TBytes SaveData() const { return {}; }
};

// Weave the two fields stacked in the picture; the payload is ignored.
class TVideoFrameMetadataFrameInterlace final : public TVideoFrameMetadata {
public:
  TVideoFrameMetadataType GetMetadataType() const override { return TVideoFrameMetadataType::fmFrameInterlace; }
};

// A fisheye dewarp description, kept as the ASCII text of the payload. The
// system stores and hands it on; nothing here interprets it.
class TVideoFrameMetadataPelcoOpteraDewarpInfo final : public TVideoFrameMetadata {
public:
  TVideoFrameMetadataType GetMetadataType() const override {
    return TVideoFrameMetadataType::fmPelcoOpteraDewarpInfo;
  }
  // Bytes above 127 are not ASCII and read as '?'.
  bool LoadData(const void* data, int len) override;
  core::TBytes SaveData() const override;

  std::string DewarpInfo;
};

struct TVideoFrameMetadataImageFiltersData {
  TVideoFrameMetadataImageFilterRotationType Rotation = TVideoFrameMetadataImageFilterRotationType::ifrNone;
};

// Image filters: a TCommParams block with the Integer "Rotation".
class TVideoFrameMetadataImageFilters final : public TVideoFrameMetadata {
public:
  TVideoFrameMetadataType GetMetadataType() const override { return TVideoFrameMetadataType::fmImageFilters; }
  // Rotation is the block's Integer "Rotation", ifrNone when it is missing or
  // of another type. A value outside the enumeration is kept as its byte and
  // asks for no filter.
  bool LoadData(const void* data, int len) override;
  core::TBytes SaveData() const override;

  TVideoFrameMetadataImageFiltersData Filters;
};

// The items of one frame, owned by the list.
class TVideoFrameMetadataList {
public:
  int Count() const { return static_cast<int>(Items.size()); }
  // The item, or nullptr when index is outside 0..Count-1.
  TVideoFrameMetadata* Item(int index) const;
  void Clear() { Items.clear(); }
  // Appends a new item of the type (1, 2 or 3) and answers it; nullptr, with
  // nothing appended, for any other type.
  TVideoFrameMetadata* CreateMetadata(TVideoFrameMetadataType metadataType);
  // Replaces the contents with itemCount items read from data. False, with the
  // list empty, when an item is cut short, has an unknown type or refuses its
  // payload. Bytes after the last item are ignored.
  bool Load(int itemCount, const void* data, int len);

private:
  std::vector<std::unique_ptr<TVideoFrameMetadata>> Items;
};

// Whether len >= 4 and the data begin with the magic.
bool HasFrameMetadata(const void* data, int len);
// The size of the block (8 + payload length) when a block was read into list;
// 0 when there is no list, no block, or a block whose payload does not fit;
// -1 when a block was found but its items could not be read. The list is
// cleared first whenever there is one.
int ParseFrameMetadata(const void* data, int len, TVideoFrameMetadataList* list);
// ParseFrameMetadata; when it read a block, data and len move past it and the
// answer is true. Otherwise they stay as they are (a block that could not be
// read stays in front of the codec data) and the answer is false.
bool StripFrameMetadata(const void*& data, int& len, TVideoFrameMetadataList* list);

// A whole block holding the items of the list: what a sender puts in front of
// a frame. Items whose payload exceeds 65535 bytes, or a block that would,
// cannot be written: the answer is then empty.
core::TBytes BuildFrameMetadata(const TVideoFrameMetadataList& list);

}  // namespace sentrova::media
