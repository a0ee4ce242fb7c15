#pragma once
// The catalogue of media-device models (cameras and encoders): each model with
// its firmware versions and, per version, the driver classes for plate
// recognition and analytics on the device. The plate-recognition and analytics
// driver factories look edge devices up here.
//
// One process-wide catalogue, made by the start-up routine and freed by the
// shutdown routine; it is filled by a loader thread from the catalogue file of
// the program's folder when there is one (model/DeviceModelsCatalogue.h), and
// is read-only once ready. Lookups may come from any thread.

#include <memory>
#include <string>
#include <string_view>

#include "core/ListsLibrary.h"
#include "model/DeviceModelsCatalogue.h"

namespace sentrova::model {

// One firmware version of a model and the driver classes it names (each may
// be absent: empty).
class TFirmwareInfo {
public:
  TFirmwareInfo(std::string name, std::string lprDriverClass, std::string analyticsDriverClass)
      : Name(std::move(name)), LPRDriverClass(std::move(lprDriverClass)),
        AnalyticsDriverClass(std::move(analyticsDriverClass)) {}

  std::string Name;  // the firmware text
  std::string LPRDriverClass;
  std::string AnalyticsDriverClass;
};

class TMediaDeviceModel {
public:
  explicit TMediaDeviceModel(std::string name) : Name(std::move(name)) {}

  std::string Name;
  core::TSimpleObjectOwnerList<TFirmwareInfo> Firmwares;  // in the order they were added

  TFirmwareInfo* AddFirmwareData(std::string Firmware, std::string LPRDriverClass, std::string AnalyticsDriverClass);
  // The first entry whose name equals Firmware ignoring case; else the last
  // entry; nullptr for a model without entries.
  TFirmwareInfo* LocateFirmwareOrLatest(std::string_view Firmware) const;
};

// Owns its models; its order compares names ignoring case.
class TMediaDeviceModelList : public core::TSimpleObjectOwnerList<TMediaDeviceModel> {
protected:
  int CompareItems(TMediaDeviceModel* const& a, TMediaDeviceModel* const& b) const override;
};

// Models by name ignoring case; does not own them.
class TMediaDeviceModelDic : public core::TStringIndexedObjectDictionary<TMediaDeviceModel> {
public:
  TMediaDeviceModelDic() : TStringIndexedObjectDictionary(false) {}
};

class TMediaDeviceModelsManager {
public:
  TMediaDeviceModelsManager();
  // Waits for the loader, then frees the dictionary and the models.
  ~TMediaDeviceModelsManager();

  // Loading (on the loader's thread, before ready): a model of that name, made
  // when missing; sorting; filling the dictionary; marking ready.
  TMediaDeviceModel* AddModelData(const std::string& Model);
  void SortModels();
  void CheckConsistency();
  void SetReady() { FCatalogue.SetReady(); }
  void ThreadedLoad(TCatalogueLoadProc Load) { FCatalogue.ThreadedLoad(std::move(Load)); }
  // Adds every "media" line of the file, sorts and indexes; false when the
  // file cannot be read.
  bool LoadFromFile(const std::string& FileName);

  bool CheckReady(std::uint32_t TimeoutMs = kCatalogueReadyTimeout) { return FCatalogue.CheckReady(TimeoutMs); }
  // Waits until ready, then the model of that name ignoring case; nullptr when
  // there is none or the catalogue did not become ready in time.
  TMediaDeviceModel* LocateModel(std::string_view Model);
  const TMediaDeviceModelList& Models() const { return FModels; }

private:
  TMediaDeviceModelList FModels;
  TMediaDeviceModelDic FDictionary;
  TDeviceModelsCatalogue FCatalogue;  // last: its loader goes before the models
};

// The process-wide catalogue; nullptr outside start-up and shutdown.
TMediaDeviceModelsManager* MediaDeviceModelsManager();
// Start-up: makes the catalogue and loads the program folder's catalogue file
// on the loader thread when there is one (else the catalogue is ready, empty).
void CreateMediaDeviceModelsManager();
void FreeMediaDeviceModelsManager();

// Clears both outputs, locates the model (false when none), then its firmware
// or the latest; true only when both were found.
bool LocateMediaDeviceModel(std::string_view Model, std::string_view Firmware, TMediaDeviceModel*& ModelData,
                            TFirmwareInfo*& FirmwareInfo);

}  // namespace sentrova::model
