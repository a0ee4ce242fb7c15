#include "recognition/records/LPRData.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <utility>

#include "core/UntrustedCount.h"
#include "media/GraphicsLibrary.h"
#include "media/JPEGImage.h"
#include "model/RecordForm.h"

namespace sentrova::recognition {

namespace {

using namespace sentrova::model;

// The quality plate pictures travel at.
constexpr int kPlateJPEGQuality = 70;

const TRecordForm<TLPRCoordinates>& CoordinatesForm() {
  static const TRecordForm<TLPRCoordinates> form{
      Field<&TLPRCoordinates::X1>("X1", fkInteger, kKeepValue),
      Field<&TLPRCoordinates::Y1>("Y1", fkInteger, kKeepValue),
      Field<&TLPRCoordinates::X2>("X2", fkInteger, kKeepValue),
      Field<&TLPRCoordinates::Y2>("Y2", fkInteger, kKeepValue),
      Field<&TLPRCoordinates::X3>("X3", fkInteger, kKeepValue),
      Field<&TLPRCoordinates::Y3>("Y3", fkInteger, kKeepValue),
      Field<&TLPRCoordinates::X4>("X4", fkInteger, kKeepValue),
      Field<&TLPRCoordinates::Y4>("Y4", fkInteger, kKeepValue),
  };
  return form;
}

// The coordinates read last, with their current (zero) bytes when "CRD" is
// missing: their answer is the character's.
const TRecordForm<TLPRPlateChar>& PlateCharForm() {
  static const TRecordForm<TLPRPlateChar> form{
      Field<&TLPRPlateChar::Coordinates>("CRD", fkBlock).CurrentAsFallback().Checked().ReadAfter("CNF"),
      Field<&TLPRPlateChar::BackgroundColor>("BCK", fkInteger, kKeepValue),
      Field<&TLPRPlateChar::Color>("CLR", fkInteger, kKeepValue),
      Field<&TLPRPlateChar::Code>("COD", fkInteger, kKeepValue),
      Field<&TLPRPlateChar::Confidence>("CNF", fkInteger, kKeepValue),
  };
  return form;
}

// A value with its confidence under the line's key: the value under the key
// itself, the confidence under the key followed by "C" ("MAN", "MANC").
const TRecordForm<TLPRValueWithConfidence<std::string>>& TextConfidenceForm() {
  using V = TLPRValueWithConfidence<std::string>;
  static const TRecordForm<V> form{
      Field<&V::Value>("", fkString),
      Field<&V::Confidence>("C", fkSingle),
  };
  return form;
}

const TRecordForm<TLPRValueWithConfidence<std::int32_t>>& ColorConfidenceForm() {
  using V = TLPRValueWithConfidence<std::int32_t>;
  static const TRecordForm<V> form{
      Field<&V::Value>("", fkInteger, -1),
      Field<&V::Confidence>("C", fkSingle),
  };
  return form;
}

void SaveTips(const TLPRPlateCharArray& tips, core::TCommParams& params, const std::string& key) {
  params.CreateBytesParam(key, SerializePlateCharArray(tips));
}

bool LoadTips(TLPRPlateCharArray& tips, core::TCommParams& params, const std::string& key) {
  return DeserializePlateCharArray(params.ReadBytesParam(key, true, {}), tips);
}

// Written in this order; read as the table says: the plain keys first, then
// the coordinates, the vehicle coordinates and the characters, each only when
// the one before read. The plate text's line has no default, so a block
// without it reads an empty text (SetDefaults gives "-").
const TRecordForm<TLPRLicensePlateMetadata>& MetadataForm() {
  using M = TLPRLicensePlateMetadata;
  static const TRecordForm<M> form{
      Field<&M::LicensePlate>("LicensePlate", fkString),
      Field<&M::Coordinates>("CRD", fkBlock).CurrentAsFallback().Checked().ReadAfter("VCO"),
      Field<&M::BackgroundColor>("BCK", fkInteger, -1),
      Field<&M::Color>("CLR", fkInteger, -1),
      Field<&M::PlateType>("TYP", fkInteger),
      Custom<&M::Tips, &SaveTips, &LoadTips>("CHR").ReadAfter("VCD"),
      Field<&M::Country>("COU", fkString),
      Field<&M::Speed>("SPD", fkInteger),
      Field<&M::PlatewiseDataJSON>("PDJ", fkString),
      Field<&M::VehicleCoordinates>("VCD", fkBlock).CurrentAsFallback().Checked().ReadAfter("CRD"),
      Field<&M::VehicleYear>("VYR", fkString),
      Field<&M::VehicleType>("VTY", fkString),
      Record<&M::Make, &TextConfidenceForm>("MAN"),
      Record<&M::Model, &TextConfidenceForm>("VMD"),
      Record<&M::VehicleColor, &ColorConfidenceForm>("VCO"),
  };
  return form;
}

template <class R>
core::TBytes SerializeOrEmpty(const TRecordForm<R>& form, const R& record) {
  try {
    return form.Serialize(record);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

core::TBytes TLPRCoordinates::Serialize() const { return SerializeOrEmpty(CoordinatesForm(), *this); }

bool TLPRCoordinates::Deserialize(const core::TBytes& Data) {
  SetDefaults();
  try {
    core::TCommParams params;
    if (!params.Deserialize(Data)) return false;
    return CoordinatesForm().Load(*this, params, "");
  } catch (const std::exception&) {
    return false;
  }
}

core::TBytes TLPRPlateChar::Serialize() const { return SerializeOrEmpty(PlateCharForm(), *this); }

bool TLPRPlateChar::Deserialize(const core::TBytes& Data) {
  SetDefaults();
  return PlateCharForm().Deserialize(*this, Data);
}

core::TBytes SerializePlateCharArray(const TLPRPlateCharArray& Tips) {
  try {
    core::TCommParams params;
    params.CreateIntegerParam("CO", static_cast<std::int32_t>(Tips.size()));
    for (std::size_t i = 0; i < Tips.size(); ++i) {
      params.CreateBytesParam("CHR" + std::to_string(i + 1), Tips[i].Serialize());
    }
    return params.Serialize();
  } catch (const std::exception&) {
    return {};
  }
}

bool DeserializePlateCharArray(const core::TBytes& Data, TLPRPlateCharArray& Tips) {
  Tips.clear();
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    std::int32_t count = 0;
    if (!core::ReadAnnouncedCount(params, "CO", core::AnnouncedEntryBytes<TLPRPlateChar>(), count)) return false;
    Tips.assign(static_cast<std::size_t>(count), TLPRPlateChar{});
    for (std::int32_t i = 1; i <= count; ++i) {
      if (!Tips[static_cast<std::size_t>(i - 1)].Deserialize(params.ReadBytesParam("CHR" + std::to_string(i), true, {}))) {
        return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TLPRLicensePlateMetadata::SetDefaults() {
  MetadataForm().SetDefaults(*this);
  Tips.clear();  // a custom line: SetDefaults of the form leaves it alone
  LicensePlate = '-';  // a character: GCC 12 -O3 misreads "-" (-Wrestrict)
}

core::TBytes TLPRLicensePlateMetadata::Serialize() const { return SerializeOrEmpty(MetadataForm(), *this); }

bool TLPRLicensePlateMetadata::Deserialize(const core::TBytes& Data) {
  SetDefaults();
  return MetadataForm().Deserialize(*this, Data);
}

TLPRLicensePlateData::TLPRLicensePlateData()
    : JPEG(std::make_unique<media::TJPEGImage>()), Bitmap(media::CreateRGB24Bitmap()) {
  JPEG->SetCompressionQuality(kPlateJPEGQuality);
}

TLPRLicensePlateData::TLPRLicensePlateData(const TLPRLicensePlateData& Data) : TLPRLicensePlateData() {
  Assign(Data);
}

TLPRLicensePlateData::~TLPRLicensePlateData() = default;

void TLPRLicensePlateData::Assign(const TLPRLicensePlateData& Source) {
  if (&Source == this) return;
  DateTime = Source.DateTime;
  LicensePlate = Source.LicensePlate;
  Metadata = Source.Metadata;
  EngineProperties = Source.EngineProperties;
  Image = Source.Image;
  ReceivedPicture = Source.ReceivedPicture;
}

core::TBytes TLPRLicensePlateData::JPEGData() {
  try {
    // A received picture goes on as it came: decoding and encoding it again
    // would cost its pixels' memory and lose quality.
    if (Image.Empty() && !ReceivedPicture.empty()) return ReceivedPicture;
    // The working bitmap takes exactly the picture's size, so a smaller
    // picture after a larger one carries nothing of the earlier one.
    if (Bitmap->Width() != Image.Width() || Bitmap->AbsHeight() != Image.AbsHeight() || Bitmap->Bpp() != 24) {
      Bitmap->SetSize(Image.Width(), Image.AbsHeight(), 24);
    }
    for (int y = 0; y < Image.AbsHeight(); ++y) Image.RowToBGR(y, Bitmap->PictureRow(y));
    JPEG->Assign(*Bitmap);
    return JPEG->SaveToBytes();
  } catch (const std::exception&) {
    return {};
  }
}

bool TLPRLicensePlateData::SaveParams(core::TCommParams& Params) {
  try {
    Params.CreateDateTimeParam("DateTime", DateTime);
    Params.CreateBytesParam("JPEGData", JPEGData());
    Params.CreateStringParam("LicensePlate", LicensePlate);
    Params.CreateBytesParam("Metadata", Metadata.Serialize());
    Params.CreateBytesParam("EngineProperties", EngineProperties.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLPRLicensePlateData::LoadParams(core::TCommParams& Params) {
  try {
    // Strict reads: a missing or mistyped key throws and answers false.
    DateTime = Params.ReadDateTimeParam("DateTime", false, 0);
    core::TBytes jpeg = Params.ReadBytesParam("JPEGData", false, {});
    LicensePlate = Params.ReadStringParam("LicensePlate", false, "");
    Metadata.Deserialize(Params.ReadBytesParam("Metadata", false, {}));
    EngineProperties.Deserialize(Params.ReadBytesParam("EngineProperties", false, {}));
    if (jpeg.empty()) {
      // What a writer sends for a picture it could not encode: the plate
      // without its picture.
      Image.SetSize(0, 0, 24);
      ReceivedPicture.clear();
      return true;
    }
    // Only the header is read here: the pixels are decoded when asked for.
    int width = 0;
    int height = 0;
    if (jpeg.size() > static_cast<std::size_t>(INT_MAX)) return false;
    if (!media::ReadJPEGSize(jpeg.data(), static_cast<int>(jpeg.size()), width, height)) return false;
    ReceivedPicture = std::move(jpeg);
    Image = media::TFastDIB();  // its pixels' memory goes too
    Image.SetSize(0, 0, 24);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TLPRLicensePlateData::DecodePicture(media::TFastDIB& Target) const {
  try {
    if (!Image.Empty()) {
      Target = Image;
      return true;
    }
    Target = media::TFastDIB();
    if (ReceivedPicture.empty() || ReceivedPicture.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int len = static_cast<int>(ReceivedPicture.size());
    int width = 0;
    int height = 0;
    if (!media::ReadJPEGSize(ReceivedPicture.data(), len, width, height) ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kMaxPlatePicturePixels) {
      return false;
    }
    // A decoder of its own: this record's working objects stay untouched, so
    // a const record may be decoded from.
    media::TJPEGImage decoder;
    if (decoder.DecodeInto(ReceivedPicture.data(), len, Target)) return true;
    Target = media::TFastDIB();
    return false;
  } catch (const std::exception&) {
    Target = media::TFastDIB();
    return false;
  }
}

bool TLPRLicensePlateData::DecodePicture() {
  if (!Image.Empty()) return true;
  media::TFastDIB picture;
  if (!DecodePicture(picture)) return false;
  Image = std::move(picture);
  ReceivedPicture.clear();
  ReceivedPicture.shrink_to_fit();
  return true;
}

TLPRLicensePlateData* TLPRLicensePlateDataList::CreateItem(const std::string&) { return new TLPRLicensePlateData(); }

}  // namespace sentrova::recognition

// The block forms of this unit's records, instantiated once here rather than
// in every unit that includes the header.
namespace sentrova::recognition {
SENTROVA_RECORD_BLOCK_FORMS(TLPREngineProperties)
}  // namespace sentrova::recognition

SENTROVA_OBJECT_LIST_INSTANCE(sentrova::recognition::TLPRLicensePlateData);
