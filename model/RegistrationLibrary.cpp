/*
 * Serialises registration replies and the two object-list commands, and renders record differences
 * as audit text. A reply stores its error as an Integer parameter. Each list command stores its
 * whole list as one Bytes "List" parameter, through the shared SaveList and LoadList helpers.
 * MakeAuditComplement asks the callback about each diff entry in turn and passes every entry it
 * keeps to AddDiffValue, which appends one CR LF line. The detail functions turn float and
 * date-time values into the texts that the header's DiffField templates compare and record.
 */
#include "model/RegistrationLibrary.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <exception>

#include "core/DateTime.h"
#include "core/FormatSettings.h"

namespace sentrova::model {

// ---------------------------------------------------------------------------
// Registration replies

bool TCommCommandRegistrationResult::SaveRegistrationResult(core::TCommParams& Params) const {
  Params.CreateIntegerParam("RegistrationError", static_cast<std::int32_t>(RegistrationError));
  return true;
}

bool TCommCommandRegistrationResult::LoadRegistrationResult(core::TCommParams& Params) {
  try {
    const std::int32_t value = Params.ReadIntegerParam("RegistrationError", false, 0);
    // The low byte is reinterpreted as signed: 0x1FF keeps 0xFF and is stored as -1. An ordinal
    // outside the enum is stored as it is.
    RegistrationError = static_cast<TRegistrationError>(static_cast<std::int8_t>(static_cast<std::uint8_t>(value & 0xFF)));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

namespace {

// The count must equal the number of X entries: ordinals 0–108 and 110–178 make 178. Adding a
// column without raising it fails to compile.
const std::array<core::TEnumMember<TRegistrationExtendedColumnType>, 178> kExtendedColumnTypeNames = {{
#define SENTROVA_ENUM_NAME(name, value) {name, #name},
    SENTROVA_REGISTRATION_EXTENDED_COLUMN_TYPES(SENTROVA_ENUM_NAME)
#undef SENTROVA_ENUM_NAME
}};

template <class L>
bool SaveList(L& list, core::TCommParams& params) {
  // A Serialize exception becomes false, so the caller sees a failed save.
  try {
    params.CreateBytesParam("List", list.Serialize());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

template <class L>
bool LoadList(L& list, core::TCommParams& params) {
  // An exception from the read or from Deserialize becomes false.
  try {
    return list.Deserialize(params.ReadBytesParam("List", true, {}));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// The pointer parameter only selects this overload; it is never read.
std::span<const core::TEnumMember<TRegistrationExtendedColumnType>> SentrovaEnumTable(TRegistrationExtendedColumnType*) {
  return kExtendedColumnTypeNames;
}

bool TCommCommandObjectDescriptionList::SaveParams(core::TCommParams& Params) { return SaveList(*List, Params); }
bool TCommCommandObjectDescriptionList::LoadParams(core::TCommParams& Params) { return LoadList(*List, Params); }
bool TCommCommandObjectStatusList::SaveParams(core::TCommParams& Params) { return SaveList(*List, Params); }
bool TCommCommandObjectStatusList::LoadParams(core::TCommParams& Params) { return LoadList(*List, Params); }

// ---------------------------------------------------------------------------
// Audit text

void TDiffAnalyserUtils::AddDiffValue(std::string_view Param, std::string_view OldValue, std::string_view NewValue,
                                      std::string& Diff, bool ShowValues) {
  // Newlines are flattened so that each entry stays on one line; otherwise an embedded CR LF would
  // look like the start of another entry.
  auto oneLine = [](std::string_view value) {
    std::string text(value);
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
  };
  Diff += Param;
  // Secret and byte fields are added with two empty texts, so they always print as the bare name.
  if (ShowValues && (!OldValue.empty() || !NewValue.empty())) {
    Diff += ": ";
    Diff += oneLine(OldValue);
    Diff += " -> ";
    Diff += oneLine(NewValue);
  }
  Diff += "\r\n";
}

std::string TRecordDiffDataList::MakeAuditComplement(const TCommParamsDiffCallback& Callback) const {
  std::string diff;
  for (int i = 0; i < Count(); ++i) {
    const TRecordDiffData& entry = Data(i);
    // These are copies because the callback may rewrite them for this line only, while the list
    // itself stays const.
    std::string oldValue = entry.OldValue;
    std::string newValue = entry.NewValue;
    // With no callback the mode is 0.
    const std::uint8_t mode = Callback ? Callback(entry.FieldName, oldValue, newValue) : 0;
    if (mode == 2) continue;
    // Values are also hidden when the texts are equal after the callback, for example when it
    // blanks both.
    TDiffAnalyserUtils::AddDiffValue(entry.FieldName, oldValue, newValue, diff, mode != 1 && oldValue != newValue);
  }
  return diff;
}

namespace detail {

// Written as !(a == b) so that NaN against NaN counts as a change.
bool DiffFloatsDiffer(long double a, long double b) { return !(a == b); }

std::string DiffFloatText(long double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  // 15 significant digits: d.dddddddddddddde±X.
  char buffer[64];
  // One digit before the point and 14 after gives 15 rounded significant digits.
  std::snprintf(buffer, sizeof(buffer), "%.14Le", value);
  std::string text(buffer);
  const std::size_t e = text.find('e');
  const int exponent = std::stoi(text.substr(e + 1));
  const bool negative = text[0] == '-';
  std::string digits;
  // Only the digits are collected, skipping the sign and the point; trailing zeros are trimmed
  // next.
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (text[i] != '.') digits += text[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string result = negative ? "-" : "";
  // 1e20 gives digits "1" and exponent 20, so the text is "1E20". 0.00012 has exponent -4, so it
  // takes the fixed branch below.
  if (exponent >= 15 || exponent < -4) {
    result += digits[0];
    // Appended piece by piece: GCC 12 at -O3 misreads "." + temporary as an
    // overlapping copy (-Wrestrict).
    if (digits.size() > 1) result.append(".").append(digits, 1);
    result.append("E").append(std::to_string(exponent));
  } else if (exponent < 0) {
    // 0.00012: the exponent -4 puts three zeros after "0.", giving "0.00012".
    result += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    // 1234.5 has digits "12345" and whole 4, giving "1234.5". 100 has digits "1" and whole 3, so
    // it is padded to "100".
    if (digits.size() <= whole) {
      result += digits + std::string(whole - digits.size(), '0');
    } else {
      result += digits.substr(0, whole) + "." + digits.substr(whole);
    }
  }
  return result;
}

std::string DiffDateTimeText(double value) {
  return core::FormatDateTime("c", value, core::TFormatSettings::SystemDefault());
}

}  // namespace detail

}  // namespace sentrova::model

// The field serialisers of this unit's command classes, made once here: their
// classes' tables of virtual functions are emitted with them.
namespace sentrova::model {
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandRegistrationResult)
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandObjectDescriptionList)
TCommCommandObjectDescriptionList::TCommCommandObjectDescriptionList() : List(std::make_unique<TSerializableObjectDescriptionList>()) {}
SENTROVA_COMM_COMMAND_FIELDS(TCommCommandObjectStatusList)
TCommCommandObjectStatusList::TCommCommandObjectStatusList() : List(std::make_unique<TSerializableObjectStatusList>()) {}
}  // namespace sentrova::model

// The lists declared in the header.
SENTROVA_LIST_INSTANCE(sentrova::model::TRegistrationExtendedColumn);
SENTROVA_LIST_INSTANCE(sentrova::model::TSerializableObjectDescriptionListRecord);
SENTROVA_LIST_INSTANCE(sentrova::model::TSerializableObjectStatusListRecord);
