/*
 * Holds the process-wide media-device catalogue in a slot and carries out its loading and lookups.
 * Loading adds models by name through the case-insensitive dictionary and attaches firmware
 * entries. It then sorts the owning list and rebuilds the dictionary from it. Lookups wait for the
 * catalogue to be ready before reading the dictionary.
 */
#include "model/MediaDevicesData.h"


#include "core/FileSystem.h"
#include "core/LocaleText.h"

namespace sentrova::model {

namespace {
constinit TCatalogueSlot<TMediaDeviceModelsManager> mediaCatalogueSlot;
}  // namespace

// Names are not checked for repeats: adding the same firmware name twice keeps both entries, and
// lookups find the first.
TFirmwareInfo* TMediaDeviceModel::AddFirmwareData(std::string Firmware, std::string LPRDriverClass,
                                                  std::string AnalyticsDriverClass) {
  auto* info = new TFirmwareInfo(std::move(Firmware), std::move(LPRDriverClass), std::move(AnalyticsDriverClass));
  Firmwares.Add(info);
  return info;
}

// A linear scan, and "latest" means the last entry added, not a version comparison: with entries
// "1.0" then "2.0", asking for "3.0" returns "2.0".
TFirmwareInfo* TMediaDeviceModel::LocateFirmwareOrLatest(std::string_view Firmware) const {
  for (int i = 0; i < Firmwares.Count(); ++i) {
    if (core::SameTextLocale(Firmwares.Items(i)->Name, Firmware)) return Firmwares.Items(i);
  }
  return Firmwares.Count() > 0 ? Firmwares.Items(Firmwares.Count() - 1) : nullptr;
}

int TMediaDeviceModelList::CompareItems(TMediaDeviceModel* const& a, TMediaDeviceModel* const& b) const {
  return core::CompareTextLocale(a->Name, b->Name);
}

TMediaDeviceModelsManager::TMediaDeviceModelsManager() : FCatalogue("Media Devices Catalogue") {}

// The loader is waited for first, so it cannot still be adding to the lists while they are
// cleared.
TMediaDeviceModelsManager::~TMediaDeviceModelsManager() {
  FCatalogue.WaitForLoader();
  FModels.Clear();
  FDictionary.Clear();
}

TMediaDeviceModel* TMediaDeviceModelsManager::AddModelData(const std::string& Model) {
  if (TMediaDeviceModel* const known = FDictionary.GetValue(Model)) return known;
  auto* model = new TMediaDeviceModel(Model);
  FModels.Add(model);
  FDictionary.Add(Model, model);
  return model;
}

void TMediaDeviceModelsManager::SortModels() { FModels.Sort(); }

// Rebuilding after the sort keeps the dictionary pointing at exactly the list's current members.
void TMediaDeviceModelsManager::CheckConsistency() {
  FDictionary.Clear();
  for (int i = 0; i < FModels.Count(); ++i) FDictionary.AddOrSetValue(FModels.Items(i)->Name, FModels.Items(i));
}

// Lines are applied even when the read reports failure, and a line with no version only makes sure
// its model exists.
bool TMediaDeviceModelsManager::LoadFromFile(const std::string& FileName) {
  std::vector<TCatalogueLine> lines;
  const bool read = ReadCatalogueFile(FileName, "media", lines);
  for (const TCatalogueLine& line : lines) {
    auto* const model = AddModelData(line.Model);
    if (!line.Version.empty()) model->AddFirmwareData(line.Version, line.Value("lpr"), line.Value("analytics"));
  }
  SortModels();
  CheckConsistency();
  return read;
}

TMediaDeviceModel* TMediaDeviceModelsManager::LocateModel(std::string_view Model) {
  if (!CheckReady()) return nullptr;
  return FDictionary.GetValue(Model);
}

TMediaDeviceModelsManager* MediaDeviceModelsManager() { return mediaCatalogueSlot.Get(); }

void CreateMediaDeviceModelsManager() { mediaCatalogueSlot.Create(); }

void FreeMediaDeviceModelsManager() { mediaCatalogueSlot.Free(); }

bool LocateMediaDeviceModel(std::string_view Model, std::string_view Firmware, TMediaDeviceModel*& ModelData,
                            TFirmwareInfo*& FirmwareInfo) {
  ModelData = nullptr;
  FirmwareInfo = nullptr;
  TMediaDeviceModelsManager* const catalogue = MediaDeviceModelsManager();
  if (catalogue == nullptr) return false;
  ModelData = catalogue->LocateModel(Model);
  if (ModelData == nullptr) return false;
  FirmwareInfo = ModelData->LocateFirmwareOrLatest(Firmware);
  return FirmwareInfo != nullptr;
}

}  // namespace sentrova::model
