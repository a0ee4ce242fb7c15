#pragma once
// The catalogue of IO device models: each model with its maker and firmware
// versions and, per version, the IO driver class and the device's input and
// output counts.
//
// One process-wide catalogue, made by the start-up routine and freed by the
// shutdown routine, filled by a loader thread from the catalogue file of the
// program's folder when there is one (model/DeviceModelsCatalogue.h).
// Read-only once ready.

#include <boost/describe/enum.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/ListsLibrary.h"
#include "model/DeviceModelsCatalogue.h"

namespace sentrova::model {

enum TIODeviceManufacturerType : std::int8_t {
  iodmNone,
  iodmAdvantech,
  iodmAlphasec,
  iodmAviosys,
  iodmAxis,
  iodmBosch,
  iodmCodBox,
  iodmComm5,
  iodmCommbox,
  iodmCommVerge,
  iodmFiberSecurity,
  iodmFiberSensys,
  iodmFlexmedia,
  iodmGeneric,
  iodmHelper,
  iodmIPExtreme,
  iodmISSO,
  iodmMoxa,
  iodmMTW,
  iodmNanoRadar,
  iodmNSE,
  iodmOptex,
  iodmPenta,
  iodmPIDSPRO,
  iodmSouthwest,
  iodmSTElectronics,
  iodmWarpTec,
};
BOOST_DESCRIBE_ENUM(TIODeviceManufacturerType, iodmNone, iodmAdvantech, iodmAlphasec, iodmAviosys, iodmAxis, iodmBosch,
                    iodmCodBox, iodmComm5, iodmCommbox, iodmCommVerge, iodmFiberSecurity, iodmFiberSensys,
                    iodmFlexmedia, iodmGeneric, iodmHelper, iodmIPExtreme, iodmISSO, iodmMoxa, iodmMTW, iodmNanoRadar,
                    iodmNSE, iodmOptex, iodmPenta, iodmPIDSPRO, iodmSouthwest, iodmSTElectronics, iodmWarpTec)

class TIODeviceFirmwareInfo {
public:
  TIODeviceFirmwareInfo(std::string version, std::string ioDriverClass, std::int32_t inputCount, std::int32_t outputCount)
      : Version(std::move(version)), IODriverClass(std::move(ioDriverClass)), InputCount(inputCount),
        OutputCount(outputCount) {}

  std::string Version;
  std::string IODriverClass;  // may be absent: empty
  std::int32_t InputCount = 0;
  std::int32_t OutputCount = 0;
};

class TIODeviceModel {
public:
  TIODeviceModel(std::string name, TIODeviceManufacturerType manufacturer)
      : Name(std::move(name)), Manufacturer(manufacturer) {}

  std::string Name;
  TIODeviceManufacturerType Manufacturer = iodmNone;
  core::TSimpleObjectOwnerList<TIODeviceFirmwareInfo> Firmwares;

  TIODeviceFirmwareInfo* AddFirmwareData(std::string Version, std::string IODriverClass, std::int32_t InputCount,
                                         std::int32_t OutputCount);
  // The first entry whose version equals Firmware ignoring case; else the
  // last entry; nullptr for a model without entries.
  TIODeviceFirmwareInfo* LocateFirmwareOrLatest(std::string_view Firmware) const;
};

class TIODeviceModelList : public core::TSimpleObjectOwnerList<TIODeviceModel> {
public:
  // Binary search of the sorted list for the name ignoring case; index or -1.
  int Locate(std::string_view Model) const;

protected:
  int CompareItems(TIODeviceModel* const& a, TIODeviceModel* const& b) const override;
};

class TIODeviceModelsManager {
public:
  TIODeviceModelsManager();
  ~TIODeviceModelsManager();

  TIODeviceModel* AddModelData(const std::string& Model, TIODeviceManufacturerType Manufacturer);
  void SortModels();
  void CheckConsistency() {}
  void SetReady() { FCatalogue.SetReady(); }
  void ThreadedLoad(TCatalogueLoadProc Load) { FCatalogue.ThreadedLoad(std::move(Load)); }
  // Adds every "io" line of the file and sorts; false when it cannot be read.
  bool LoadFromFile(const std::string& FileName);

  bool CheckReady(std::uint32_t TimeoutMs = kCatalogueReadyTimeout) { return FCatalogue.CheckReady(TimeoutMs); }
  // Waits until ready, then the model of that name ignoring case, or nullptr.
  TIODeviceModel* LocateModel(std::string_view Model);
  const TIODeviceModelList& Models() const { return FModels; }

private:
  TIODeviceModelList FModels;
  core::TStringIndexedObjectDictionary<TIODeviceModel> FLoading{false};  // names seen while loading
  TDeviceModelsCatalogue FCatalogue;
};

TIODeviceModelsManager* IODeviceModelsManager();
void CreateIODeviceModelsManager();
void FreeIODeviceModelsManager();

}  // namespace sentrova::model
