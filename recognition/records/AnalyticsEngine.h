#pragma once
// The engine configuration that travels to the analytics processing servers:
// the picture size the rules were drawn for and one engine's configuration
// record as a blob. One class per engine (recognition/records/AnalyticsEngineSentrova.h,
// recognition/records/AnalyticsEngineVCA.h); CreateAnalyticsEngineConfiguration makes
// the one of an engine type.
//
// Block: Bytes "Data" (the engine record's blob; engine classes only, written
// first), Integer "WID" and "HEI" (both required on reading).
//
// No locks: each object belongs to one driver or client.

#include <memory>
#include <stdexcept>

#include "core/CommParams.h"
#include "core/RecordSerialization.h"
#include "recognition/records/AnalyticsLibrary.h"

namespace sentrova::recognition {

class TAnalyticsEngineConfigurationData : public core::TSerializableObject {
public:
  TAnalyticsEngineConfigurationData() = default;
  TAnalyticsEngineConfigurationData(const TAnalyticsEngineConfigurationData&) = delete;
  TAnalyticsEngineConfigurationData& operator=(const TAnalyticsEngineConfigurationData&) = delete;

  std::int32_t Width = 0;  // the picture size the configuration refers to
  std::int32_t Height = 0;

  bool SaveParams(core::TCommParams& Params) override;
  bool LoadParams(core::TCommParams& Params) override;
  // Base: copies the size. Engine classes: throw std::runtime_error "Invalid
  // configuration data class" unless Source is of their class, then copy the
  // record and the size.
  virtual void Assign(const TAnalyticsEngineConfigurationData& Source);
  virtual TAnalyticsEngineType EngineType() const { return atNone; }
  // A new object of the same class, equal to this one.
  std::unique_ptr<TAnalyticsEngineConfigurationData> Clone() const;

protected:
  virtual std::unique_ptr<TAnalyticsEngineConfigurationData> NewEmpty() const {
    return std::make_unique<TAnalyticsEngineConfigurationData>();
  }
};

// An engine class (Self) over its record R: "Data" first, then the size. A new
// object holds an empty record (zeros) and size.
template <class Self, class R, TAnalyticsEngineType Engine>
class TAnalyticsEngineConfigurationDataOf : public TAnalyticsEngineConfigurationData {
public:
  R Data;

  bool SaveParams(core::TCommParams& Params) override {
    try {
      Params.CreateBytesParam("Data", Data.Serialize());
      return TAnalyticsEngineConfigurationData::SaveParams(Params);
    } catch (const std::exception&) {
      return false;
    }
  }
  // "Data" (no bytes when missing) into the record; the size only when it loads.
  bool LoadParams(core::TCommParams& Params) override {
    try {
      if (!Data.Deserialize(Params.ReadBytesParam("Data", true, {}))) return false;
      return TAnalyticsEngineConfigurationData::LoadParams(Params);
    } catch (const std::exception&) {
      return false;
    }
  }
  void Assign(const TAnalyticsEngineConfigurationData& Source) override {
    const auto* source = dynamic_cast<const Self*>(&Source);
    if (source == nullptr) throw std::runtime_error("Invalid configuration data class");
    if (source == this) return;
    Data = source->Data;
    TAnalyticsEngineConfigurationData::Assign(Source);
  }
  TAnalyticsEngineType EngineType() const override { return Engine; }

protected:
  std::unique_ptr<TAnalyticsEngineConfigurationData> NewEmpty() const override {
    return std::make_unique<Self>();
  }
};

// A new, empty engine configuration of that engine (records/BuiltInAnalyticsEngines.cpp);
// nullptr for atNone and any value outside 1..3. The caller owns it.
std::unique_ptr<TAnalyticsEngineConfigurationData> CreateAnalyticsEngineConfiguration(std::int32_t EngineType);

}  // namespace sentrova::recognition
