#pragma once
// The plate-read event as a client posts it and as every driver reads it.
// Fields are set only by reading JSON (and the record number by the event
// interface); drivers only read. Not thread-safe to change; safe to read from
// many threads once built.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sentrova::bridge {

class TPlateRect {
public:
  TPlateRect(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom)
      : FLeft(left), FRight(right), FTop(top), FBottom(bottom) {}
  std::int32_t Left() const { return FLeft; }
  std::int32_t Right() const { return FRight; }
  std::int32_t Top() const { return FTop; }
  std::int32_t Bottom() const { return FBottom; }

private:
  std::int32_t FLeft, FRight, FTop, FBottom;
};

enum class TCoordinateIndex { Latitude, Longitude, Other };

class TLPREventRequest {
public:
  // Reads an event from JSON object text. Members are matched to fields by
  // their camel-case names without regard to ASCII case; members that name no
  // field are ignored; a later member of the same field wins. Returns false,
  // with a reason in error when given, when data is not a JSON object or a
  // member's value cannot be converted to its field's type.
  static bool FromJSON(std::string_view data, std::unique_ptr<TLPREventRequest>& event,
                       std::string* error = nullptr);
  // The same from a value already parsed (a member of a larger body). A
  // separate name, so that a text is never taken for a JSON string value.
  static bool FromJSONValue(const nlohmann::ordered_json& document, std::unique_ptr<TLPREventRequest>& event,
                       std::string* error = nullptr);

  const std::string& RecordNumber() const { return FRecordNumber; }
  void SetRecordNumber(std::string value) { FRecordNumber = std::move(value); }
  const std::string& LicensePlate() const { return FLicensePlate; }
  const std::string& CameraName() const { return FCameraName; }
  const std::string& CameraDescription() const { return FCameraDescription; }
  const std::string& Hit() const { return FHit; }
  float CameraLatitude() const { return FCameraLatitude; }
  float CameraLongitude() const { return FCameraLongitude; }
  const std::string& Country() const { return FCountry; }
  const std::string& ImageBase64() const { return FImageBase64; }
  const std::string& PlateImageBase64() const { return FPlateImageBase64; }
  const std::string& DateTime() const { return FDateTime; }
  const TPlateRect* PlateRect() const { return FPlateRect.get(); }  // null when absent
  std::int32_t PlateColor() const { return FPlateColor; }

  std::string CameraLatitudeStr() const { return GetCoordinateStr(TCoordinateIndex::Latitude); }
  std::string CameraLongitudeStr() const { return GetCoordinateStr(TCoordinateIndex::Longitude); }
  // The coordinate as six-decimal text; any other index gives "0".
  std::string GetCoordinateStr(TCoordinateIndex index) const;

private:
  friend struct LPREventReader;

  std::string FRecordNumber;
  std::string FLicensePlate;
  std::string FCameraName;
  std::string FCameraDescription;
  std::string FHit;
  float FCameraLatitude = 0;
  float FCameraLongitude = 0;
  std::string FCountry;
  std::string FImageBase64;
  std::string FPlateImageBase64;
  std::string FDateTime;
  std::unique_ptr<TPlateRect> FPlateRect;
  std::int32_t FPlateColor = 0;
};

}  // namespace sentrova::bridge
