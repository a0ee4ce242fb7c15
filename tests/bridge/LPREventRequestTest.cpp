/*
 * Checks how TLPREventRequest::FromJSON turns a camera event's JSON text into an event object.
 * Every member is read into its accessor, and absent or null members keep their empty values.
 * Compatible types are converted and member names are matched without regard to case. For text
 * that cannot be read, FromJSON answers false, leaves a null event and fills an error text. Each
 * test hands it a unique_ptr to fill.
 */
#include "bridge/shared/LPREventRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sentrova::bridge {
namespace {

TEST(LPREventRequest, ReadsEveryField) {
  // The extra member somethingElse shows that a member the event does not know is skipped, not
  // refused.
  const char* json = R"({
    "recordNumber": "17", "licensePlate": "ABC1D23", "cameraName": "Gate 1",
    "cameraDescription": "Entrada principal – norte", "hit": "yes",
    "cameraLatitude": -23.5505, "cameraLongitude": -46.6333, "country": "BR",
    "imageBase64": "AAEC", "plateImageBase64": "AwQF", "dateTime": "2026-03-05T14:07:09.045Z",
    "plateRect": {"left": 10, "right": 110, "top": 20, "bottom": 60}, "plateColor": 3,
    "somethingElse": {"ignored": true}
  })";
  std::unique_ptr<TLPREventRequest> event;
  ASSERT_TRUE(TLPREventRequest::FromJSON(json, event));
  EXPECT_EQ(event->RecordNumber(), "17");
  EXPECT_EQ(event->LicensePlate(), "ABC1D23");
  EXPECT_EQ(event->CameraName(), "Gate 1");
  EXPECT_EQ(event->CameraDescription(), "Entrada principal – norte");
  EXPECT_EQ(event->Hit(), "yes");
  EXPECT_FLOAT_EQ(event->CameraLatitude(), -23.5505f);
  // The latitude is held as a float, so its text shows six decimals with the float's rounding
  // rather than the digits of the JSON.
  EXPECT_EQ(event->CameraLatitudeStr(), "-23.550501");
  EXPECT_EQ(event->CameraLongitudeStr(), "-46.633301");
  // Any index other than latitude or longitude gives "0".
  EXPECT_EQ(event->GetCoordinateStr(TCoordinateIndex::Other), "0");
  EXPECT_EQ(event->Country(), "BR");
  EXPECT_EQ(event->ImageBase64(), "AAEC");
  EXPECT_EQ(event->PlateImageBase64(), "AwQF");
  EXPECT_EQ(event->DateTime(), "2026-03-05T14:07:09.045Z");
  ASSERT_NE(event->PlateRect(), nullptr);
  EXPECT_EQ(event->PlateRect()->Left(), 10);
  EXPECT_EQ(event->PlateRect()->Right(), 110);
  EXPECT_EQ(event->PlateRect()->Top(), 20);
  EXPECT_EQ(event->PlateRect()->Bottom(), 60);
  EXPECT_EQ(event->PlateColor(), 3);

  // The setter replaces the value that was read from the JSON.
  event->SetRecordNumber("custom");
  EXPECT_EQ(event->RecordNumber(), "custom");
}

TEST(LPREventRequest, MissingMembersKeepEmptyValues) {
  std::unique_ptr<TLPREventRequest> event;
  ASSERT_TRUE(TLPREventRequest::FromJSON(R"({"licensePlate":"XYZ9876","plateRect":null})", event));
  EXPECT_EQ(event->LicensePlate(), "XYZ9876");
  EXPECT_EQ(event->PlateRect(), nullptr);
  // An absent latitude is 0, still printed with six decimals.
  EXPECT_EQ(event->CameraLatitudeStr(), "0.000000");
  EXPECT_EQ(event->PlateColor(), 0);
}

TEST(LPREventRequest, ConvertsCompatibleValuesAndMatchesNamesWithoutCase) {
  std::unique_ptr<TLPREventRequest> event;
  ASSERT_TRUE(TLPREventRequest::FromJSON(
      R"({"LicensePlate":"abc","RECORDNUMBER":42,"cameraLatitude":"-23.5","plateColor":"7","hit":true})", event));
  EXPECT_EQ(event->LicensePlate(), "abc");
  EXPECT_EQ(event->RecordNumber(), "42");
  EXPECT_FLOAT_EQ(event->CameraLatitude(), -23.5f);
  EXPECT_EQ(event->PlateColor(), 7);
  EXPECT_EQ(event->Hit(), "true");
}

TEST(LPREventRequest, AnswersFalseForWhatCannotBeRead) {
  // Covers text that is no JSON object and unfinished JSON. Also covers members of the wrong
  // shape, 1e300 beyond float range, and 2147483648 one past and -2147483649 one below the int
  // range. The last kinds are a fraction where an int is due and text that is only partly a
  // number.
  const std::vector<const char*> cases = {
      "",
      "not json",
      R"(["an", "array"])",
      R"("text")",
      R"({"licensePlate": "ABC"  )",
      R"({"licensePlate": {"nested": 1}})",
      R"({"licensePlate": ["A"]})",
      R"({"cameraLatitude": "north"})",
      R"({"cameraLatitude": "1.5x"})",
      R"({"cameraLatitude": 1e300})",
      R"({"cameraLatitude": [1]})",
      R"({"plateColor": 2147483648})",
      R"({"plateColor": -2147483649})",
      R"({"plateColor": 1.5})",
      R"({"plateColor": "red"})",
      R"({"plateRect": [1, 2, 3, 4]})",
      R"({"plateRect": {"left": "wide"}})",
  };
  for (const char* json : cases) {
    // The pointer starts non-null, so the check below proves that a failed read resets it instead
    // of leaving an event behind.
    std::unique_ptr<TLPREventRequest> event = std::make_unique<TLPREventRequest>();
    std::string error;
    EXPECT_FALSE(TLPREventRequest::FromJSON(json, event, &error)) << json;
    EXPECT_EQ(event, nullptr) << json;
    EXPECT_FALSE(error.empty()) << json;
  }
}

}  // namespace
}  // namespace sentrova::bridge
