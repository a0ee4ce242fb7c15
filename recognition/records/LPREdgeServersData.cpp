/*
 * Fills and searches the edge-server model catalogue. While loading, AddModelData hands back the
 * model already registered under a name, each version line is appended to its model, and
 * SortModels orders the list so Locate can binary-search it. Lookups go through LocateModel, which
 * first waits for the catalogue to be ready. The process-wide instance lives in a slot that the
 * start-up and shutdown routines create and free.
 */
#include "recognition/records/LPREdgeServersData.h"

#include "core/LocaleText.h"

namespace sentrova::recognition {

namespace {
constinit model::TCatalogueSlot<TLPREdgeServerModelsManager> catalogueSlot;
}  // namespace

TLPREdgeServerVersionInfo* TLPREdgeServerModel::AddVersionData(std::string Version, std::string DriverClass) {
  auto* info = new TLPREdgeServerVersionInfo(std::move(Version), std::move(DriverClass));
  Versions.Add(info);
  return info;
}

// Versions are kept in insertion order, so this is a linear scan. If nothing matches, the last one
// added is returned: with "1.0" and "2.0" added, asking for "3.0" gives "2.0".
TLPREdgeServerVersionInfo* TLPREdgeServerModel::LocateVersionOrLatest(std::string_view Version) const {
  for (int i = 0; i < Versions.Count(); ++i) {
    if (core::SameTextLocale(Versions.Items(i)->Name, Version)) return Versions.Items(i);
  }
  return Versions.Count() > 0 ? Versions.Items(Versions.Count() - 1) : nullptr;
}

// This is only correct after SortModels, because the search relies on the same ordering that
// CompareItems defines.
int TLPREdgeServerModelList::Locate(std::string_view Model) const {
  return BinarySearch(Model, [](TLPREdgeServerModel* const& item, std::string_view key) {
    return core::CompareTextLocale(item->Name, key);
  });
}

int TLPREdgeServerModelList::CompareItems(TLPREdgeServerModel* const& a, TLPREdgeServerModel* const& b) const {
  return core::CompareTextLocale(a->Name, b->Name);
}

TLPREdgeServerModelsManager::TLPREdgeServerModelsManager() : FCatalogue("LPR Edge Servers Catalogue") {}

// The loader thread may still be adding models, so it is waited for before either container is
// cleared.
TLPREdgeServerModelsManager::~TLPREdgeServerModelsManager() {
  FCatalogue.WaitForLoader();
  FLoading.Clear();
  FModels.Clear();
}

TLPREdgeServerModel* TLPREdgeServerModelsManager::AddModelData(const std::string& Model) {
  if (TLPREdgeServerModel* const known = FLoading.GetValue(Model)) return known;
  auto* model = new TLPREdgeServerModel(Model);
  FModels.Add(model);
  FLoading.Add(Model, model);
  return model;
}

void TLPREdgeServerModelsManager::SortModels() { FModels.Sort(); }

bool TLPREdgeServerModelsManager::LoadFromFile(const std::string& FileName) {
  std::vector<model::TCatalogueLine> lines;
  // Whatever lines were read are still added and sorted; the return value reports only whether the
  // file was read.
  const bool read = model::ReadCatalogueFile(FileName, "lpredge", lines);
  for (const model::TCatalogueLine& line : lines) {
    TLPREdgeServerModel* const model = AddModelData(line.Model);
    // A line without a version registers only its model. The driver class comes from the line's
    // "lpr" value.
    if (!line.Version.empty()) model->AddVersionData(line.Version, line.Value("lpr"));
  }
  SortModels();
  return read;
}

TLPREdgeServerModel* TLPREdgeServerModelsManager::LocateModel(std::string_view Model) {
  if (!CheckReady()) return nullptr;
  const int index = FModels.Locate(Model);
  return index >= 0 ? FModels.Items(index) : nullptr;
}

TLPREdgeServerModelsManager* LPREdgeServerModels() { return catalogueSlot.Get(); }

void CreateLPREdgeServerModels() { catalogueSlot.Create(); }

void FreeLPREdgeServerModels() { catalogueSlot.Free(); }

bool LocateLPREdgeServerModel(std::string_view Model, std::string_view Version, TLPREdgeServerModel*& AModel,
                              TLPREdgeServerVersionInfo*& AVersion) {
  AModel = nullptr;
  AVersion = nullptr;
  TLPREdgeServerModelsManager* const models = LPREdgeServerModels();
  if (models == nullptr) return false;
  AModel = models->LocateModel(Model);
  if (AModel == nullptr) return false;
  AVersion = AModel->LocateVersionOrLatest(Version);
  return AVersion != nullptr;
}

}  // namespace sentrova::recognition
