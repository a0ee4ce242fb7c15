#pragma once
// Plate records: what a plate-recognition server reports for every plate it
// reads (the plate text, the time, the picture and a metadata record with the
// plate's position, colours, single characters, country, speed and what the
// engine learnt about the vehicle), as it travels inside the binary command
// protocol, and the list of them that a single-frame answer carries.
//
// Blocks (TCommParams, hand-keyed record forms, model/RecordForm.h):
//   TLPRCoordinates   Integer "X1", "Y1", ... "X4", "Y4"
//   TLPRPlateChar     Bytes "CRD" (coordinates), Integer "BCK", "CLR", "COD", "CNF"
//   characters array  Integer "CO", Bytes "CHR1" .. "CHR<n>" (numbered from 1)
//   metadata          String "LicensePlate", Bytes "CRD", Integer "BCK", "CLR",
//                     "TYP", Bytes "CHR", String "COU", Integer "SPD", String
//                     "PDJ", Bytes "VCD", String "VYR", "VTY", "MAN", Single
//                     "MANC", String "VMD", Single "VMDC", Integer "VCO",
//                     Single "VCOC"
//   plate record      DateTime "DateTime", Bytes "JPEGData", String
//                     "LicensePlate", Bytes "Metadata", Bytes "EngineProperties"
// The engine properties go through the record serialiser (String
// "AnalyzePlateColors"). Readers of the metadata and its parts take a block
// that does not parse as an empty one and fall back to defaults key by key;
// only coordinates that do not parse make them answer false. The plate
// record's reader is strict about its five keys and the picture.
//
// Pictures: a record made here holds its picture as a bitmap (Image) and
// sends it as JPEG at quality 70, encoded anew on every write through media's
// JPEG image. A picture that cannot be encoded (an empty one) still writes all
// five keys, with empty "JPEGData"; such a record reads back with an empty
// picture. A received picture is kept as the bytes it came in (its header
// read and checked, nothing decoded): a single-frame answer carries a list of
// records, and a list of decoded pictures took gigabytes. It is decoded when
// asked for, one at a time (DecodePicture), within kMaxPlatePicturePixels, and
// written on as it came.
//
// Plain values and plate records: one thread at a time per object (a plate
// record reuses its own JPEG and bitmap working objects for every conversion).

#include <boost/describe/class.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/CommParams.h"
#include "core/DUID.h"
#include "core/DateTime.h"
#include "core/RecordSerialization.h"
#include "core/SerializableLists.h"
#include "media/FastDIB.h"

namespace sentrova::media {
class TJPEGImage;
}

namespace sentrova::recognition {

// A quadrilateral by its four corners, in picture pixels.
struct TLPRCoordinates {
  std::int32_t X1 = 0;
  std::int32_t Y1 = 0;
  std::int32_t X2 = 0;
  std::int32_t Y2 = 0;
  std::int32_t X3 = 0;
  std::int32_t Y3 = 0;
  std::int32_t X4 = 0;
  std::int32_t Y4 = 0;

  void SetDefaults() { *this = TLPRCoordinates{}; }
  // Empty when the block cannot be made.
  core::TBytes Serialize() const;
  // Resets to all 0, then reads every key present; false when Data is not a block.
  bool Deserialize(const core::TBytes& Data);

  bool operator==(const TLPRCoordinates&) const = default;
};

// One character of a read plate.
struct TLPRPlateChar {
  TLPRCoordinates Coordinates;
  std::int32_t BackgroundColor = 0;
  std::int32_t Color = 0;
  std::int32_t Code = 0;  // the character read
  std::int32_t Confidence = 0;

  void SetDefaults() { *this = TLPRPlateChar{}; }
  core::TBytes Serialize() const;
  // Resets, then reads the colours, code and confidence (a block that does not
  // parse reads as empty); the answer is that of the coordinates, which read
  // their current (zero) bytes when "CRD" is missing.
  bool Deserialize(const core::TBytes& Data);

  bool operator==(const TLPRPlateChar&) const = default;
};
using TLPRPlateCharArray = std::vector<TLPRPlateChar>;

// The characters array: "CO" and "CHR1" .. "CHR<n>".
core::TBytes SerializePlateCharArray(const TLPRPlateCharArray& Tips);
// Sizes Tips to "CO" (0 when missing) when it is within the announced-count
// ceiling (core/UntrustedCount.h); beyond it, false with no characters. Reads
// the characters in order; a missing one reads as empty bytes, which make a
// zero character with a true answer, so a "CO" larger than the characters
// present gives that many, the missing ones zero. After the first that fails
// the rest stay zero and the answer is false. A block that does not parse
// reads as empty (true).
bool DeserializePlateCharArray(const core::TBytes& Data, TLPRPlateCharArray& Tips);

// Whether the engine that made the read analysed plate colours. A fresh record
// holds false; there is no default routine.
struct TLPREngineProperties {
  bool AnalyzePlateColors = false;

  core::TBytes Serialize() const;
  bool Deserialize(const core::TBytes& Data);
};
BOOST_DESCRIBE_STRUCT(TLPREngineProperties, (), (AnalyzePlateColors))

using core::TLPRValueWithConfidence;

// What the engine reports about one plate.
struct TLPRLicensePlateMetadata {
  std::string LicensePlate;
  TLPRCoordinates Coordinates;
  std::int32_t BackgroundColor = 0;
  std::int32_t Color = 0;  // of the plate's characters
  std::int32_t PlateType = 0;  // the engine's plate type code
  TLPRPlateCharArray Tips;  // the single characters
  std::string Country;
  std::int32_t Speed = 0;
  TLPRCoordinates VehicleCoordinates;
  std::string VehicleType;
  TLPRValueWithConfidence<std::string> Make;
  TLPRValueWithConfidence<std::int32_t> VehicleColor;
  TLPRValueWithConfidence<std::string> Model;
  std::string VehicleYear;
  std::string PlatewiseDataJSON;  // what a plate bridge added; passed on unchanged

  // "-" for the plate text (not an empty text), -1 for both colours and the
  // vehicle colour, everything else empty or 0.
  void SetDefaults();
  // Empty when the block cannot be made.
  core::TBytes Serialize() const;
  // SetDefaults, then every key present. A block without "LicensePlate" gives
  // an empty plate text, not "-". False when the coordinates, the vehicle
  // coordinates (only read after the coordinates) or the characters (only
  // read after both) do not read.
  bool Deserialize(const core::TBytes& Data);
};

// The most pixels a plate record's picture may have to be decoded: an 8K
// frame (7680 x 4320). Its header is read first; a larger one is never decoded.
inline constexpr std::uint64_t kMaxPlatePicturePixels = 7680ull * 4320ull;

// One recognised plate with its picture.
class TLPRLicensePlateData : public core::TSerializableObject {
public:
  // An empty record with its working objects.
  TLPRLicensePlateData();
  // An empty record, then Assign(Data).
  TLPRLicensePlateData(const TLPRLicensePlateData& Data);
  TLPRLicensePlateData& operator=(const TLPRLicensePlateData&) = delete;
  ~TLPRLicensePlateData() override;

  // Copies the time, the plate text, the metadata, the engine properties and
  // the picture; the working objects stay this record's own.
  void Assign(const TLPRLicensePlateData& Source);

  // Appends the five keys in order; false when something raised (the keys
  // written before it stay). A picture that cannot be encoded writes empty
  // "JPEGData".
  bool SaveParams(core::TCommParams& Params) override;
  // Reads the five keys in order, each strictly (a missing or mistyped one
  // answers false; the keys before it keep what they read); the metadata and
  // engine properties load right after their keys, their answers not looked
  // at. Then the picture: empty "JPEGData" gives an empty picture; bytes
  // without a readable JPEG header answer false with the picture unchanged;
  // otherwise the bytes are kept as they came (ReceivedPicture) and Image is
  // emptied.
  bool LoadParams(core::TCommParams& Params) override;

  // The picture as JPEG: the bytes it came in while Image is empty and they
  // are kept; else Image encoded at quality 70, anew on every call (empty for
  // an empty picture or when encoding fails).
  core::TBytes JPEGData();

  // The received picture, kept as it came; empty when none is kept.
  const core::TBytes& GetReceivedPicture() const { return ReceivedPicture; }
  // Decodes the picture into Target: Image when it holds one, else the
  // received bytes. False, Target emptied, when there is no picture, the
  // bytes do not decode, or their header gives more than
  // kMaxPlatePicturePixels (checked before anything is decoded).
  bool DecodePicture(media::TFastDIB& Target) const;
  // Decodes the received picture into Image and lets the bytes go; true
  // when Image holds the picture afterwards (also when it did already).
  bool DecodePicture();

  core::TDateTime DateTime = 0;  // when the plate was read
  media::TFastDIB Image;  // the picture in which the plate was read
  std::string LicensePlate;
  TLPRLicensePlateMetadata Metadata;
  TLPREngineProperties EngineProperties;

private:
  // The picture as it came in "JPEGData", until it is decoded into Image.
  core::TBytes ReceivedPicture;
  // Working objects, reused for every conversion; freed after the picture
  // fields are (declared after them).
  std::unique_ptr<media::TJPEGImage> JPEG;
  std::unique_ptr<media::TBitmap> Bitmap;  // 24 bits per pixel
};

// An owning list of plate records in the object-list form ("CO", "REC<i>"
// holding "ClassName" and "Data"). Loading makes a TLPRLicensePlateData for
// every entry, whatever class name it names.
class TLPRLicensePlateDataList : public core::TSerializableSimpleObjectOwnerList<TLPRLicensePlateData> {
public:
  TLPRLicensePlateData* CreateItem(const std::string& ClassName) override;
};

}  // namespace sentrova::recognition

SENTROVA_OBJECT_LIST_EXTERN(sentrova::recognition::TLPRLicensePlateData);
