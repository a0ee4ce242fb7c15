#include "bridge/shared/LPREventRequest.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "bridge/shared/PlatewiseServerUtils.h"
#include "core/JSONText.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace sentrova::bridge {

namespace {

// A member whose value does not fit its field. Caught by FromJSON, never leaves it.
class EConversion : public std::runtime_error {
public:
  explicit EConversion(const std::string& member, const char* expected)
      : std::runtime_error("member \"" + member + "\" is not " + expected) {}
};

std::string ReadText(const std::string& name, const TJSONValue& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  throw EConversion(name, "text");
}

float ReadFloat(const std::string& name, const TJSONValue& value) {
  if (value.is_null()) return 0;
  double number = 0;
  if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    // Clients sometimes quote their coordinates; the text must be a number and nothing else.
    const auto& text = value.get_ref<const std::string&>();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) throw EConversion(name, "a number");
  } else {
    throw EConversion(name, "a number");
  }
  if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
    throw EConversion(name, "a 32-bit floating-point number");
  }
  return static_cast<float>(number);
}

std::int32_t ReadInteger(const std::string& name, const TJSONValue& value) {
  if (value.is_null()) return 0;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return static_cast<std::int32_t>(number);
      }
    } else {
      const auto number = value.get<std::int64_t>();
      if (number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max()) {
        return static_cast<std::int32_t>(number);
      }
    }
  } else if (value.is_number_float()) {
    const double number = value.get<double>();
    if (number == std::trunc(number) && number >= std::numeric_limits<std::int32_t>::min() &&
        number <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(number);
    }
  } else if (value.is_string()) {
    std::int32_t number = 0;
    if (platform::TryTextToInt(value.get_ref<const std::string&>(), number)) return number;
  }
  throw EConversion(name, "a 32-bit integer");
}

std::unique_ptr<TPlateRect> ReadPlateRect(const std::string& name, const TJSONValue& value) {
  if (value.is_null()) return nullptr;
  if (!value.is_object()) throw EConversion(name, "an object");
  std::int32_t left = 0, right = 0, top = 0, bottom = 0;
  for (const auto& [member, memberValue] : value.items()) {
    std::int32_t* field = platform::SameTextAscii(member, "left")     ? &left
                          : platform::SameTextAscii(member, "right")  ? &right
                          : platform::SameTextAscii(member, "top")    ? &top
                          : platform::SameTextAscii(member, "bottom") ? &bottom
                                                                      : nullptr;
    if (field) *field = ReadInteger(name + "." + member, memberValue);
  }
  return std::make_unique<TPlateRect>(left, right, top, bottom);
}

}  // namespace

// Knows the field table; a friend of the event so that the fields stay read-only elsewhere.
struct LPREventReader {
  static void Assign(TLPREventRequest& event, const std::string& name, const TJSONValue& value) {
    using platform::SameTextAscii;
    if (SameTextAscii(name, "recordNumber")) event.FRecordNumber = ReadText(name, value);
    else if (SameTextAscii(name, "licensePlate")) event.FLicensePlate = ReadText(name, value);
    else if (SameTextAscii(name, "cameraName")) event.FCameraName = ReadText(name, value);
    else if (SameTextAscii(name, "cameraDescription")) event.FCameraDescription = ReadText(name, value);
    else if (SameTextAscii(name, "hit")) event.FHit = ReadText(name, value);
    else if (SameTextAscii(name, "cameraLatitude")) event.FCameraLatitude = ReadFloat(name, value);
    else if (SameTextAscii(name, "cameraLongitude")) event.FCameraLongitude = ReadFloat(name, value);
    else if (SameTextAscii(name, "country")) event.FCountry = ReadText(name, value);
    else if (SameTextAscii(name, "imageBase64")) event.FImageBase64 = ReadText(name, value);
    else if (SameTextAscii(name, "plateImageBase64")) event.FPlateImageBase64 = ReadText(name, value);
    else if (SameTextAscii(name, "dateTime")) event.FDateTime = ReadText(name, value);
    else if (SameTextAscii(name, "plateRect")) event.FPlateRect = ReadPlateRect(name, value);
    else if (SameTextAscii(name, "plateColor")) event.FPlateColor = ReadInteger(name, value);
  }
};

bool TLPREventRequest::FromJSON(std::string_view data, std::unique_ptr<TLPREventRequest>& event,
                                std::string* error) {
  const TJSONValue document = core::ParseJSONText(data);
  return FromJSONValue(document, event, error);
}

bool TLPREventRequest::FromJSONValue(const TJSONValue& document, std::unique_ptr<TLPREventRequest>& event,
                                     std::string* error) {
  event.reset();
  if (document.is_discarded() || !document.is_object()) {
    if (error) *error = "the event is not a JSON object";
    return false;
  }
  auto result = std::make_unique<TLPREventRequest>();
  try {
    for (const auto& [name, value] : document.items()) LPREventReader::Assign(*result, name, value);
  } catch (const EConversion& e) {
    if (error) *error = e.what();
    return false;
  }
  event = std::move(result);
  return true;
}

std::string TLPREventRequest::GetCoordinateStr(TCoordinateIndex index) const {
  switch (index) {
    case TCoordinateIndex::Latitude: return CoordinateToText(FCameraLatitude);
    case TCoordinateIndex::Longitude: return CoordinateToText(FCameraLongitude);
    default: return "0";
  }
}

}  // namespace sentrova::bridge
