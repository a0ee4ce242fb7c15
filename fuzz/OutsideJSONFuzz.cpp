// libFuzzer target for JSON from outside as the bridge reads it: one input is
// taken as a request body (the credentials of the session check, then the
// body built and read as an event post's Services, Event and CustomData), as
// a gateway callback (the body, its plate, its ContentData flattened) and as
// a service's answer (read within MaxAnswerValues, flattened, turned into the
// key/value array the event's answer carries). Built and run by
// scripts/fuzz-json.sh with address and undefined-behaviour checks and a
// memory limit; it is not part of the test build.
//
// Besides "no crash, no read past the input, memory within the limit", each
// input is checked against nlohmann's own parser: the bounded reader must
// build exactly what it builds whenever the text is within the bounds, refuse
// only text beyond them (or no JSON), and the credentials read without
// building the body must be the ones a parsed body holds.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/PlatewiseAuthSessionList.h"
#include "bridge/shared/LPREventRequest.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/shared/Service.h"
#include "core/JSONText.h"
#include "platform/AsciiText.h"
#include "platform/IntegerText.h"

namespace {

using namespace sentrova;
using TJSON = nlohmann::ordered_json;

// The answers' own bounds as a driver has them by default.
constexpr std::size_t kMaxAnswerValues = 10000;
constexpr std::size_t kMaxAnswerBytes = 4u * 1024u * 1024u;

void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "OutsideJSONFuzz: %s (input of %zu bytes)\n", what, text.size());
  std::abort();
}

// The credentials as the session check read them from a parsed body: each
// member in order, "id" as an integer's text, "authdata" as text.
struct TCredentials {
  bool Read = false;
  std::int32_t Id = 0;
  std::string AuthData;
};

std::string ValueText(const TJSON& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

TCredentials ReferenceCredentials(const TJSON& body) {
  TCredentials result;
  if (!body.is_object()) return result;
  bool idFound = false;
  std::int32_t id = -1;
  std::string authData;
  for (const auto& [name, value] : body.items()) {
    if (platform::SameTextAscii(name, "id")) {
      std::int32_t number = 0;
      idFound = platform::TryTextToInt(ValueText(value), number);
      if (idFound) id = number;
    } else if (platform::SameTextAscii(name, "authdata")) {
      authData = ValueText(value);
    }
  }
  if (!idFound || id < 0 || authData.empty()) return result;
  return {true, id, authData};
}

// What the flattening makes of a value, as a driver reports it.
void FlattenAsAnAnswer(const TJSON& value) {
  const bridge::TFlattenLimits limits{.MaxKeyBytes = bridge::kMaxFlattenedKeyBytes, .MaxBytes = 2 * kMaxAnswerBytes};
  std::string refusal;
  const auto members = bridge::FlattenJSON(value, limits, &refusal);
  if (!members) {
    if (refusal.empty()) Fail("a refused flattening says no bound", {});
    return;
  }
  std::size_t bytes = 0;
  for (const auto& [name, leaf] : *members) {
    if (name.size() > limits.MaxKeyBytes) Fail("a flattened name is longer than its bound", {});
    bytes += name.size() + (leaf.is_string() ? leaf.get_ref<const std::string&>().size() : 0);
  }
  if (bytes > limits.MaxBytes) Fail("the flattened pairs hold more than their bound", {});
  const std::string text = bridge::CompactJSONText(bridge::JSONToKeyValueArray(&*members, ""));
  if (core::CheckJSONText(text, {.MaxValues = SIZE_MAX, .MaxMembers = SIZE_MAX}) != core::TJSONTextCheck::Ok) {
    Fail("the key/value array is not JSON", text);
  }
}

// The bounded reader against nlohmann's parser, for one set of bounds.
TJSON ReadAndCompare(std::string_view text, const core::TJSONLimits& limits) {
  core::TJSONTextCheck outcome = core::TJSONTextCheck::Ok;
  TJSON value = core::ParseJSONText(text, limits, &outcome);
  if (outcome != core::CheckJSONText(text, limits)) Fail("the reader and the check disagree", text);
  if (value.is_discarded() != (outcome != core::TJSONTextCheck::Ok)) Fail("a value beside a refusal", text);
  if (outcome == core::TJSONTextCheck::Ok || outcome == core::TJSONTextCheck::NotJSON) {
    // Within the bounds nlohmann's parser cannot take long; beyond them it
    // would not be asked.
    const TJSON reference = TJSON::parse(text, nullptr, false);
    if (reference.is_discarded() != value.is_discarded()) Fail("the reader and nlohmann's parser disagree", text);
    if (!value.is_discarded() && value.dump(-1, ' ', false, TJSON::error_handler_t::replace) !=
                                     reference.dump(-1, ' ', false, TJSON::error_handler_t::replace)) {
      Fail("the reader built another value than nlohmann's parser", text);
    }
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bridge::InitServicesManager();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A request body: its credentials first, read without building it.
  const TJSON body = ReadAndCompare(text, {});
  bridge::TPlatewiseAuthSessionData session;
  const bool read = session.FromJSON(text);
  const TCredentials reference = body.is_discarded() ? TCredentials{} : ReferenceCredentials(body);
  // An array or object as authdata is handed over empty: its text differs,
  // and like the whole text it can never be a digest.
  const auto sameAuthData = [](const std::string& mine, const std::string& parsed) {
    return mine == parsed || (!mine.empty() && !parsed.empty() && (parsed[0] == '{' || parsed[0] == '[') &&
                              mine[0] == parsed[0]);
  };
  if (read != reference.Read || (read && (session.Id != reference.Id || !sameAuthData(session.AuthData, reference.AuthData)))) {
    Fail("the credentials read as the text comes differ from a parsed body's", text);
  }

  // An event post, as the event interface reads its members.
  if (body.is_object()) {
    const auto catalogue = bridge::ServicesManager();
    for (const auto& [name, value] : body.items()) {
      if (platform::SameTextAscii(name, "Services") && value.is_array()) {
        for (const auto& element : value) {
          try {
            catalogue->FromJSONValue(element);
          } catch (const bridge::EServiceJSONError&) {
          }
        }
      } else if (platform::SameTextAscii(name, "Event")) {
        std::unique_ptr<bridge::TLPREventRequest> event;
        bridge::TLPREventRequest::FromJSONValue(value, event);
      }
    }
  }

  // A gateway callback: the body as compact text handed to the driver, which
  // reads it as an answer and flattens its ContentData (or the whole body).
  if (body.is_object()) {
    const std::string handed = body.dump(-1, ' ', false, TJSON::error_handler_t::replace);
    const TJSON callback = core::ParseJSONText(handed, {.MaxValues = kMaxAnswerValues});
    if (!callback.is_discarded()) {
      const auto contentData = callback.find("ContentData");
      const bool hasContentData = contentData != callback.end() && contentData->is_object();
      FlattenAsAnAnswer(hasContentData && !contentData->empty() ? *contentData : callback);
    }
  }

  // A service's answer.
  const TJSON answer = ReadAndCompare(text, {.MaxValues = kMaxAnswerValues});
  if (!answer.is_discarded()) FlattenAsAnAnswer(answer);
  return 0;
}
