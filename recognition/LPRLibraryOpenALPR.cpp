/*
 * Keeps the OpenALPR-specific settings of a plate-recognition engine configuration next to the
 * common engine data. Each method first runs the base class's version and then handles the
 * Specific record. That record travels as one bytes parameter named "OpenALPRData", written after
 * the base parameters. Reading stops as soon as the base part fails.
 */
#include "recognition/LPRLibraryOpenALPR.h"

#include "core/RecordSerialization.h"
#include "model/RegistrationLibrary.h"

namespace sentrova::recognition {

void TLPRConfigurationEngineDataOpenALPR::WriteParams(core::TCommParams& Params) const {
  TLPRConfigurationEngineData::WriteParams(Params);
  Params.CreateBytesParam("OpenALPRData", core::TRecordSerialization<TLPRConfigurationOpenALPRSpecific>::Serialize(Specific));
}

bool TLPRConfigurationEngineDataOpenALPR::ReadParams(core::TCommParams& Params) {
  if (!TLPRConfigurationEngineData::ReadParams(Params)) return false;
  // The deserialiser's result becomes ReadParams' result, so a bad OpenALPR blob fails the whole
  // read even when the base part was fine.
  return core::TRecordSerialization<TLPRConfigurationOpenALPRSpecific>::Deserialize(
      Specific, Params.ReadBytesParam("OpenALPRData", true, {}));
}

void TLPRConfigurationEngineDataOpenALPR::SetDefaults() {
  TLPRConfigurationEngineData::SetDefaults();
  Specific.ClassifyVehicle = false;
}

void TLPRConfigurationEngineDataOpenALPR::Assign(const TLPRConfigurationEngineData& Value) {
  TLPRConfigurationEngineData::Assign(Value);  // refuses another kind
  // The downcast is valid only because the base call above has already stopped a Value of another
  // kind; keep that call first.
  Specific = static_cast<const TLPRConfigurationEngineDataOpenALPR&>(Value).Specific;
}

void TLPRConfigurationEngineDataOpenALPR::AnalyzeDiff(const TLPRConfigurationEngineData& NewData,
                                                      std::string& Diff) const {
  TLPRConfigurationEngineData::AnalyzeDiff(NewData, Diff);  // refuses another kind
  // The OpenALPR differences are appended after whatever text the base comparison wrote, so Diff
  // lists common fields first.
  Diff += model::TRecordDiffAnalyser<TLPRConfigurationOpenALPRSpecific>::AnalyseDiff(
      Specific, static_cast<const TLPRConfigurationEngineDataOpenALPR&>(NewData).Specific, {});
}

}  // namespace sentrova::recognition
