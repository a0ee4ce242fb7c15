/*
 * Keeps a catalogue of edge-server models and their versions, filled from a catalogue file and
 * searched by model name. LoadFromFile adds each line's model through AddModelData, which reuses a
 * model already seen through the FLoading map, and appends a version when the line names one. It
 * then sorts FModels so that LocateModel can binary-search it. A single manager lives in a
 * process-wide slot that the functions at the end create, free and read.
 * LocateAnalyticsEdgeServerModel goes through that slot and falls back to the last version added.
 */
#include "model/AnalyticsEdgeServersData.h"


#include "core/FileSystem.h"
#include "core/LocaleText.h"

namespace sentrova::model {

namespace {
// constinit makes the slot exist before any dynamic initializer runs, so the accessors below can
// be called during start-up.
constinit TCatalogueSlot<TAnalyticsEdgeServerModelsManager> edgeCatalogueSlot;
}  // namespace

TAnalyticsEdgeServerVersionInfo* TAnalyticsEdgeServerModel::AddVersionData(std::string Version,
                                                                           std::string AnalyticsDriverClass) {
  auto* info = new TAnalyticsEdgeServerVersionInfo(std::move(Version), std::move(AnalyticsDriverClass));
  Versions.Add(info);
  return info;
}

TAnalyticsEdgeServerVersionInfo* TAnalyticsEdgeServerModel::LocateVersionOrLatest(std::string_view Version) const {
  for (int i = 0; i < Versions.Count(); ++i) {
    // The first matching name wins; when none matches, the last version added is answered, and
    // nullptr only when the model has no versions.
    if (core::SameTextLocale(Versions.Items(i)->Name, Version)) return Versions.Items(i);
  }
  return Versions.Count() > 0 ? Versions.Items(Versions.Count() - 1) : nullptr;
}

int TAnalyticsEdgeServerModelList::Locate(std::string_view Model) const {
  return BinarySearch(Model, [](TAnalyticsEdgeServerModel* const& item, std::string_view key) {
    return core::CompareTextLocale(item->Name, key);
  });
}

int TAnalyticsEdgeServerModelList::CompareItems(TAnalyticsEdgeServerModel* const& a,
                                                TAnalyticsEdgeServerModel* const& b) const {
  return core::CompareTextLocale(a->Name, b->Name);
}

TAnalyticsEdgeServerModelsManager::TAnalyticsEdgeServerModelsManager() : FCatalogue("Edge Servers Catalogue") {}

TAnalyticsEdgeServerModelsManager::~TAnalyticsEdgeServerModelsManager() {
  // The loader is waited for before the containers are cleared, so the clearing does not overlap a
  // load that may still be filling them.
  FCatalogue.WaitForLoader();
  FLoading.Clear();
  FModels.Clear();
}

TAnalyticsEdgeServerModel* TAnalyticsEdgeServerModelsManager::AddModelData(const std::string& Model) {
  // Repeated lines for one model reuse the first object, so its versions collect under one entry.
  if (TAnalyticsEdgeServerModel* const known = FLoading.GetValue(Model)) return known;
  auto* model = new TAnalyticsEdgeServerModel(Model);
  FModels.Add(model);
  FLoading.Add(Model, model);
  return model;
}

void TAnalyticsEdgeServerModelsManager::SortModels() { FModels.Sort(); }

bool TAnalyticsEdgeServerModelsManager::LoadFromFile(const std::string& FileName) {
  std::vector<TCatalogueLine> lines;
  // Whatever lines come back are added even when read is false; the answer reports only the
  // reading.
  const bool read = ReadCatalogueFile(FileName, "edge", lines);
  for (const TCatalogueLine& line : lines) {
    auto* const model = AddModelData(line.Model);
    if (!line.Version.empty()) model->AddVersionData(line.Version, line.Value("analytics"));
  }
  // Sorting has to come before any LocateModel, which binary-searches FModels with the same
  // comparison as CompareItems.
  SortModels();
  CheckConsistency();
  return read;
}

TAnalyticsEdgeServerModel* TAnalyticsEdgeServerModelsManager::LocateModel(std::string_view Model) {
  if (!CheckReady()) return nullptr;
  const int index = FModels.Locate(Model);
  return index >= 0 ? FModels.Items(index) : nullptr;
}

TAnalyticsEdgeServerModelsManager* AnalyticsEdgeServerModelsManager() { return edgeCatalogueSlot.Get(); }

void CreateAnalyticsEdgeServerModelsManager() { edgeCatalogueSlot.Create(); }

void FreeAnalyticsEdgeServerModelsManager() { edgeCatalogueSlot.Free(); }

bool LocateAnalyticsEdgeServerModel(std::string_view Model, std::string_view Version,
                                    TAnalyticsEdgeServerModel*& ModelData, TAnalyticsEdgeServerVersionInfo*& VersionInfo) {
  // Both outputs are cleared first, so a false answer from a missing catalogue or model leaves
  // both null; a model without versions answers false with ModelData set.
  ModelData = nullptr;
  VersionInfo = nullptr;
  TAnalyticsEdgeServerModelsManager* const catalogue = AnalyticsEdgeServerModelsManager();
  if (catalogue == nullptr) return false;
  ModelData = catalogue->LocateModel(Model);
  if (ModelData == nullptr) return false;
  VersionInfo = ModelData->LocateVersionOrLatest(Version);
  return VersionInfo != nullptr;
}

}  // namespace sentrova::model
