/*
 * Builds and queries the IO device model catalogue. LoadFromFile turns each catalogue line into
 * one model per name, looked up through the loading dictionary, plus an optional firmware entry.
 * It then sorts the model list so LocateModel can binary-search it once the catalogue reports
 * ready. The process-wide manager lives in a constant-initialised slot that the last three
 * functions create, return and free.
 */
#include "model/IODevicesData.h"


#include "core/FileSystem.h"
#include "core/LocaleText.h"
#include "core/RecordSerialization.h"
#include "platform/IntegerText.h"

namespace sentrova::model {

namespace {
constinit TCatalogueSlot<TIODeviceModelsManager> ioCatalogueSlot;
}  // namespace

TIODeviceFirmwareInfo* TIODeviceModel::AddFirmwareData(std::string Version, std::string IODriverClass,
                                                       std::int32_t InputCount, std::int32_t OutputCount) {
  // Appended at the end, so entries keep file order. The last one added is what
  // LocateFirmwareOrLatest falls back to.
  auto* info = new TIODeviceFirmwareInfo(std::move(Version), std::move(IODriverClass), InputCount, OutputCount);
  Firmwares.Add(info);
  return info;
}

TIODeviceFirmwareInfo* TIODeviceModel::LocateFirmwareOrLatest(std::string_view Firmware) const {
  for (int i = 0; i < Firmwares.Count(); ++i) {
    if (core::SameTextLocale(Firmwares.Items(i)->Version, Firmware)) return Firmwares.Items(i);
  }
  // Example: with versions "1.0" then "2.0", asking for "2.0" matches exactly, while "3.0" falls
  // back to "2.0".
  return Firmwares.Count() > 0 ? Firmwares.Items(Firmwares.Count() - 1) : nullptr;
}

int TIODeviceModelList::Locate(std::string_view Model) const {
  // Uses the same comparison as CompareItems. The list must be sorted first, because models added
  // by AddModelData are only appended.
  return BinarySearch(Model, [](TIODeviceModel* const& item, std::string_view key) {
    return core::CompareTextLocale(item->Name, key);
  });
}

int TIODeviceModelList::CompareItems(TIODeviceModel* const& a, TIODeviceModel* const& b) const {
  return core::CompareTextLocale(a->Name, b->Name);
}

TIODeviceModelsManager::TIODeviceModelsManager() : FCatalogue("IO Devices Catalogue") {}

TIODeviceModelsManager::~TIODeviceModelsManager() {
  // The loader thread is waited for first so it cannot add to the lists while they are cleared.
  // The dictionary is emptied before the model list so it never holds pointers to cleared models.
  FCatalogue.WaitForLoader();
  FLoading.Clear();
  FModels.Clear();
}

TIODeviceModel* TIODeviceModelsManager::AddModelData(const std::string& Model, TIODeviceManufacturerType Manufacturer) {
  // A repeated name returns the earlier model, and the later line's maker is ignored.
  if (TIODeviceModel* const known = FLoading.GetValue(Model)) return known;
  auto* model = new TIODeviceModel(Model, Manufacturer);
  FModels.Add(model);
  FLoading.Add(Model, model);
  return model;
}

void TIODeviceModelsManager::SortModels() { FModels.Sort(); }

bool TIODeviceModelsManager::LoadFromFile(const std::string& FileName) {
  std::vector<TCatalogueLine> lines;
  const bool read = ReadCatalogueFile(FileName, "io", lines);
  for (const TCatalogueLine& line : lines) {
    TIODeviceManufacturerType maker = core::EnumMemberFromName<TIODeviceManufacturerType>(line.Value("maker"));
    // A maker name that is not an enum member gives a negative value and becomes iodmNone.
    // Unreadable counts become 0.
    if (static_cast<int>(maker) < 0) maker = iodmNone;
    const std::int32_t inputs = platform::TextToIntDef(line.Value("inputs"), 0);
    const std::int32_t outputs = platform::TextToIntDef(line.Value("outputs"), 0);
    auto* const model = AddModelData(line.Model, maker);
    // A line without a version registers the model with no firmware entry. For such a model
    // LocateFirmwareOrLatest gives nullptr.
    if (!line.Version.empty()) model->AddFirmwareData(line.Version, line.Value("driver"), inputs, outputs);
  }
  SortModels();
  CheckConsistency();
  // Lines that were read are kept even when this reports failure.
  return read;
}

TIODeviceModel* TIODeviceModelsManager::LocateModel(std::string_view Model) {
  // nullptr when the catalogue is not ready within the default timeout.
  if (!CheckReady()) return nullptr;
  const int index = FModels.Locate(Model);
  return index >= 0 ? FModels.Items(index) : nullptr;
}

TIODeviceModelsManager* IODeviceModelsManager() { return ioCatalogueSlot.Get(); }

void CreateIODeviceModelsManager() { ioCatalogueSlot.Create(); }

void FreeIODeviceModelsManager() { ioCatalogueSlot.Free(); }

}  // namespace sentrova::model
