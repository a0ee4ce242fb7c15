/*
 * Implements the OpenALPR settings object's overridden operations; each calls the base class's
 * version first and then handles the Specific record. WriteParams and ReadParams share the
 * "OpenALPRData" bytes param made by the record serialiser, so the name and record layout must
 * stay the same on both sides. Assign and AnalyzeDiff both go through OpenALPRKind, which throws
 * on settings of another engine kind.
 */
#include "recognition/records/LPRLibraryOpenALPR.h"

#include <stdexcept>

#include "core/RecordSerialization.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::recognition {

namespace {

// Another object's OpenALPR part; settings of another kind have none to read.
const TLPRConfigurationEngineDataOpenALPR& OpenALPRKind(const TLPRConfigurationEngineData& Other) {
  const auto* other = dynamic_cast<const TLPRConfigurationEngineDataOpenALPR*>(&Other);
  if (other == nullptr) throw std::invalid_argument("Engine settings of another engine kind");
  return *other;
}

}  // namespace

void TLPRConfigurationEngineDataOpenALPR::WriteParams(core::TCommParams& Params) const {
  TLPRConfigurationEngineData::WriteParams(Params);
  // Written after the base's params, under the same name that ReadParams looks up.
  Params.CreateBytesParam("OpenALPRData", core::TRecordSerialization<TLPRConfigurationOpenALPRSpecific>::Serialize(Specific));
}

bool TLPRConfigurationEngineDataOpenALPR::ReadParams(core::TCommParams& Params) {
  // A failed base read returns false at once, leaving Specific untouched.
  if (!TLPRConfigurationEngineData::ReadParams(Params)) return false;
  return core::TRecordSerialization<TLPRConfigurationOpenALPRSpecific>::Deserialize(
      Specific, Params.ReadBytesParam("OpenALPRData", true, {}));
}

void TLPRConfigurationEngineDataOpenALPR::SetDefaults() {
  TLPRConfigurationEngineData::SetDefaults();
  // Specific's one field is set after the base's defaults.
  Specific.ClassifyVehicle = false;
}

void TLPRConfigurationEngineDataOpenALPR::Assign(const TLPRConfigurationEngineData& Value) {
  const TLPRConfigurationEngineDataOpenALPR& value = OpenALPRKind(Value);  // before anything is copied
  TLPRConfigurationEngineData::Assign(value);
  // A plain member copy of the whole specific record, made after the base part.
  Specific = value.Specific;
}

void TLPRConfigurationEngineDataOpenALPR::AnalyzeDiff(const TLPRConfigurationEngineData& NewData,
                                                      std::string& Diff) const {
  const TLPRConfigurationEngineDataOpenALPR& newData = OpenALPRKind(NewData);  // before anything is appended
  TLPRConfigurationEngineData::AnalyzeDiff(newData, Diff);
  Diff += model::TRecordDiffAnalyser<TLPRConfigurationOpenALPRSpecific>::AnalyseDiff(Specific, newData.Specific, {});
}

}  // namespace sentrova::recognition
