#pragma once
// The OpenALPR engine's settings: the base's, plus whether the engine also
// classifies the vehicle. Its block adds Bytes "OpenALPRData" after the base's
// four, holding the specific record by the record serialiser (String
// "ClassifyVehicle").

#include <boost/describe/class.hpp>

#include <string>

#include "recognition/records/LPRLibrary.h"

namespace sentrova::recognition {

struct TLPRConfigurationOpenALPRSpecific {
  bool ClassifyVehicle = false;
};
BOOST_DESCRIBE_STRUCT(TLPRConfigurationOpenALPRSpecific, (), (ClassifyVehicle))

class TLPRConfigurationEngineDataOpenALPR : public TLPRConfigurationEngineData {
public:
  void WriteParams(core::TCommParams& Params) const override;
  // The base's read first; only when it succeeded, "OpenALPRData" (empty when
  // missing), whose reader's answer is the answer.
  bool ReadParams(core::TCommParams& Params) override;
  void SetDefaults() override;
  // Value must be of the OpenALPR kind too (std::invalid_argument otherwise,
  // nothing copied).
  void Assign(const TLPRConfigurationEngineData& Value) override;
  // The base's texts, then that of Specific; NewData must be of the OpenALPR
  // kind too (std::invalid_argument otherwise, nothing appended).
  void AnalyzeDiff(const TLPRConfigurationEngineData& NewData, std::string& Diff) const override;

  TLPRConfigurationOpenALPRSpecific Specific;
};

}  // namespace sentrova::recognition
