#pragma once
// The catalogue of edge plate-recognition server models: each model with its
// software versions and, per version, the plate-recognition driver class that
// serves it. The edge-driver factory looks the driver class up here by model
// and version.
//
// One process-wide catalogue, made by the start-up routine and freed by the
// shutdown routine (recognition::RegisterRecognitionRoutines), filled by a
// loader thread from the "lpredge" lines of the catalogue file of the
// program's folder when there is one (model/DeviceModelsCatalogue.h). The
// loader thread and the ready signal are the model's TDeviceModelsCatalogue:
// a catalogue without a loader is ready at once, and a lookup waits for a
// running loader at most kCatalogueReadyTimeout, then answers "not found".
// Models are found by binary search of the list sorted by name. The catalogue
// is read-only once ready; lookups may run on any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/ListsLibrary.h"
#include "model/DeviceModelsCatalogue.h"

namespace sentrova::recognition {

class TLPREdgeServerVersionInfo {
public:
  TLPREdgeServerVersionInfo(std::string name, std::string driverClass)
      : Name(std::move(name)), DriverClass(std::move(driverClass)) {}

  std::string Name;  // the version text
  // The plate-recognition driver class for this version, by name (resolved by
  // the driver family that registers it); empty when there is none.
  std::string DriverClass;
};

class TLPREdgeServerModel {
public:
  explicit TLPREdgeServerModel(std::string name) : Name(std::move(name)) {}

  std::string Name;
  // In the order they were added; owned.
  core::TSimpleObjectOwnerList<TLPREdgeServerVersionInfo> Versions;

  TLPREdgeServerVersionInfo* AddVersionData(std::string Version, std::string DriverClass);
  // The first version whose name equals Version ignoring case; else the last
  // version; nullptr for a model without versions.
  TLPREdgeServerVersionInfo* LocateVersionOrLatest(std::string_view Version) const;
};

// Owns its models; ordered by name ignoring case.
class TLPREdgeServerModelList : public core::TSimpleObjectOwnerList<TLPREdgeServerModel> {
public:
  // Binary search of the sorted list for the name ignoring case: the index of
  // the exact match, or -1.
  int Locate(std::string_view Model) const;

protected:
  int CompareItems(TLPREdgeServerModel* const& a, TLPREdgeServerModel* const& b) const override;
};

class TLPREdgeServerModelsManager {
public:
  TLPREdgeServerModelsManager();
  // Waits for a loader that still runs, then frees the models.
  ~TLPREdgeServerModelsManager();
  TLPREdgeServerModelsManager(const TLPREdgeServerModelsManager&) = delete;
  TLPREdgeServerModelsManager& operator=(const TLPREdgeServerModelsManager&) = delete;

  // Filling, before the catalogue is ready (on the loader's thread).
  TLPREdgeServerModel* AddModelData(const std::string& Model);
  void SortModels();
  void SetReady() { FCatalogue.SetReady(); }
  void ThreadedLoad(model::TCatalogueLoadProc Load) { FCatalogue.ThreadedLoad(std::move(Load)); }
  // Adds every "lpredge" line of the file (a model's lines in file order; a
  // line without a version adds the model alone) and sorts; false when the
  // file cannot be read.
  bool LoadFromFile(const std::string& FileName);

  bool Ready() const { return FCatalogue.Ready(); }
  // True once ready; waits for a running loader up to TimeoutMs.
  bool CheckReady(std::uint32_t TimeoutMs = model::kCatalogueReadyTimeout) { return FCatalogue.CheckReady(TimeoutMs); }
  // CheckReady, then TLPREdgeServerModelList::Locate: the model, or nullptr
  // (also when the catalogue did not become ready in time).
  TLPREdgeServerModel* LocateModel(std::string_view Model);
  const TLPREdgeServerModelList& Models() const { return FModels; }

private:
  TLPREdgeServerModelList FModels;
  core::TStringIndexedObjectDictionary<TLPREdgeServerModel> FLoading{false};  // names seen while loading
  model::TDeviceModelsCatalogue FCatalogue;  // the loader thread and Ready
};

// The process-wide catalogue; nullptr outside the start-up and shutdown routines.
TLPREdgeServerModelsManager* LPREdgeServerModels();
// The start-up routine: an empty catalogue, filled by a loader thread when the
// program's folder holds the catalogue file (else ready at once, empty).
void CreateLPREdgeServerModels();
// The shutdown routine: waits for the loader and frees the catalogue.
void FreeLPREdgeServerModels();

// Sets AModel and AVersion to nullptr, locates the model in the process-wide
// catalogue (false when there is none), then its version or the latest; true
// only when a version was found (AModel is set even when it was not).
bool LocateLPREdgeServerModel(std::string_view Model, std::string_view Version, TLPREdgeServerModel*& AModel,
                              TLPREdgeServerVersionInfo*& AVersion);

}  // namespace sentrova::recognition
