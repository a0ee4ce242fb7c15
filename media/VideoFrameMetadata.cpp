/*
 * Reads and writes the frame-metadata block and its item kinds. ParseFrameMetadata checks the
 * 8-byte header, then TVideoFrameMetadataList::Load walks the items: it asks CreateMetadata for an
 * object per type byte and lets that object's LoadData read its payload. StripFrameMetadata moves
 * the caller's pointer past the block only when every item was read. BuildFrameMetadata goes the
 * other way, asking each item's SaveData and writing the same header. Reads stay within the given
 * length, and every failed parse leaves the list empty.
 */
#include "media/VideoFrameMetadata.h"

#include <cstring>
#include <exception>

#include "core/CommParams.h"

namespace sentrova::media {

namespace {

// The first byte is the high one: bytes 01 2C read as 300.
std::uint16_t ReadBigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// Writes the low 16 bits of value, high byte first; BuildFrameMetadata checks that each value fits
// in 65535 before calling.
void AppendBigEndian16(core::TBytes& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

bool TVideoFrameMetadataPelcoOpteraDewarpInfo::LoadData(const void* data, int len) {
  DewarpInfo.clear();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Each byte from 0x80 up becomes its own '?', so the stored text is plain ASCII with one
  // character per payload byte.
  for (int i = 0; i < len; ++i) DewarpInfo.push_back(bytes[i] < 0x80 ? static_cast<char>(bytes[i]) : '?');
  return true;
}

core::TBytes TVideoFrameMetadataPelcoOpteraDewarpInfo::SaveData() const {
  // The text is UTF-8 in memory: every byte of a character beyond ASCII is a
  // byte above 127, and each character gives one '?'.
  core::TBytes out;
  for (unsigned char c : DewarpInfo) {
    if (c < 0x80) {
      out.push_back(c);
    } else if ((c & 0xC0) != 0x80) {
      out.push_back('?');
    }
  }
  return out;
}

bool TVideoFrameMetadataImageFilters::LoadData(const void* data, int len) {
  try {
    core::TCommParams params;
    params.Deserialize(data, len);
    Filters.Rotation =
        static_cast<TVideoFrameMetadataImageFilterRotationType>(params.ReadIntegerParam("Rotation", true, 0) & 0xFF);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

core::TBytes TVideoFrameMetadataImageFilters::SaveData() const {
  core::TCommParams params;
  params.CreateIntegerParam("Rotation", static_cast<std::int32_t>(Filters.Rotation));
  return params.Serialize();
}

TVideoFrameMetadata* TVideoFrameMetadataList::Item(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return Items[static_cast<std::size_t>(index)].get();
}

TVideoFrameMetadata* TVideoFrameMetadataList::CreateMetadata(TVideoFrameMetadataType metadataType) {
  std::unique_ptr<TVideoFrameMetadata> item;
  switch (metadataType) {
    case TVideoFrameMetadataType::fmFrameInterlace:
      item = std::make_unique<TVideoFrameMetadataFrameInterlace>();
      break;
    case TVideoFrameMetadataType::fmPelcoOpteraDewarpInfo:
      item = std::make_unique<TVideoFrameMetadataPelcoOpteraDewarpInfo>();
      break;
    case TVideoFrameMetadataType::fmImageFilters:
      item = std::make_unique<TVideoFrameMetadataImageFilters>();
      break;
    default:
      return nullptr;
  }
  Items.push_back(std::move(item));
  return Items.back().get();
}

bool TVideoFrameMetadataList::Load(int itemCount, const void* data, int len) {
  Clear();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  int offset = 0;
  for (int i = 0; i < itemCount; ++i) {
    // Each item header takes 3 bytes: the type and a 16-bit length.
    if (len - offset < 3) {
      Clear();
      return false;
    }
    const auto type = static_cast<TVideoFrameMetadataType>(bytes[offset]);
    const int itemLen = ReadBigEndian16(bytes + offset + 1);
    offset += 3;
    // The length is checked before any object is made, so a cut-short item appends nothing; an
    // unknown type gets nullptr from CreateMetadata.
    TVideoFrameMetadata* item = len - offset < itemLen ? nullptr : CreateMetadata(type);
    if (item == nullptr || !item->LoadData(bytes + offset, itemLen)) {
      Clear();
      return false;
    }
    offset += itemLen;
  }
  return true;
}

bool HasFrameMetadata(const void* data, int len) {
  return data != nullptr && len >= 4 && std::memcmp(data, kFrameMetadataMagic, 4) == 0;
}

int ParseFrameMetadata(const void* data, int len, TVideoFrameMetadataList* list) {
  if (list == nullptr) return 0;
  list->Clear();
  // Under 8 bytes the count and payload fields are missing, and the frame counts as having no
  // block.
  if (!HasFrameMetadata(data, len) || len < 8) return 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const int count = ReadBigEndian16(bytes + 4);
  const int payload = ReadBigEndian16(bytes + 6);
  // A payload longer than the frame counts as no block (0), not a bad one (-1): with len 20, a
  // payload of 16 exceeds the 12 bytes left.
  if (payload > len - 8) return 0;
  // A payload of 10 gives 18, so the codec data start at offset 18.
  return list->Load(count, bytes + 8, payload) ? 8 + payload : -1;
}

bool StripFrameMetadata(const void*& data, int& len, TVideoFrameMetadataList* list) {
  const int size = ParseFrameMetadata(data, len, list);
  if (size <= 0) return false;
  data = static_cast<const std::uint8_t*>(data) + size;
  len -= size;
  return true;
}

core::TBytes BuildFrameMetadata(const TVideoFrameMetadataList& list) {
  core::TBytes items;
  for (int i = 0; i < list.Count(); ++i) {
    const TVideoFrameMetadata* item = list.Item(i);
    const core::TBytes payload = item->SaveData();
    // The 16-bit length cannot describe an item over 65535 bytes, so the whole block is given up.
    if (payload.size() > 0xFFFF) return {};
    items.push_back(static_cast<std::uint8_t>(item->GetMetadataType()));
    AppendBigEndian16(items, payload.size());
    items.insert(items.end(), payload.begin(), payload.end());
  }
  // The header's count and payload fields are 16 bits too, so totals over 65535 also give an empty
  // answer; an empty list still gives the 8-byte header.
  if (items.size() > 0xFFFF || list.Count() > 0xFFFF) return {};
  core::TBytes block(std::begin(kFrameMetadataMagic), std::end(kFrameMetadataMagic));
  AppendBigEndian16(block, static_cast<std::size_t>(list.Count()));
  AppendBigEndian16(block, items.size());
  block.insert(block.end(), items.begin(), items.end());
  return block;
}

}  // namespace sentrova::media
