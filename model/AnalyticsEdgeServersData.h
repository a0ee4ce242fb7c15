#pragma once
// The catalogue of edge analytics server models: each model with its software
// versions and, per version, the analytics driver class for it. The analytics
// driver factory looks edge servers up here.
//
// One process-wide catalogue, made by the start-up routine and freed by the
// shutdown routine, filled by a loader thread from the catalogue file of the
// program's folder when there is one (model/DeviceModelsCatalogue.h); models
// are found by binary search of the sorted list. Read-only once ready.

#include <memory>
#include <string>
#include <string_view>

#include "core/ListsLibrary.h"
#include "model/DeviceModelsCatalogue.h"

namespace sentrova::model {

class TAnalyticsEdgeServerVersionInfo {
public:
  TAnalyticsEdgeServerVersionInfo(std::string name, std::string analyticsDriverClass)
      : Name(std::move(name)), AnalyticsDriverClass(std::move(analyticsDriverClass)) {}

  std::string Name;  // the version text
  std::string AnalyticsDriverClass;  // may be absent: empty
};

class TAnalyticsEdgeServerModel {
public:
  explicit TAnalyticsEdgeServerModel(std::string name) : Name(std::move(name)) {}

  std::string Name;
  core::TSimpleObjectOwnerList<TAnalyticsEdgeServerVersionInfo> Versions;

  TAnalyticsEdgeServerVersionInfo* AddVersionData(std::string Version, std::string AnalyticsDriverClass);
  // The first entry whose name equals Version ignoring case; else the last
  // entry; nullptr for a model without entries.
  TAnalyticsEdgeServerVersionInfo* LocateVersionOrLatest(std::string_view Version) const;
};

class TAnalyticsEdgeServerModelList : public core::TSimpleObjectOwnerList<TAnalyticsEdgeServerModel> {
public:
  // Binary search of the sorted list for the name ignoring case: the index of
  // the exact match, or -1.
  int Locate(std::string_view Model) const;

protected:
  int CompareItems(TAnalyticsEdgeServerModel* const& a, TAnalyticsEdgeServerModel* const& b) const override;
};

class TAnalyticsEdgeServerModelsManager {
public:
  TAnalyticsEdgeServerModelsManager();
  ~TAnalyticsEdgeServerModelsManager();

  TAnalyticsEdgeServerModel* AddModelData(const std::string& Model);
  void SortModels();
  void CheckConsistency() {}
  void SetReady() { FCatalogue.SetReady(); }
  void ThreadedLoad(TCatalogueLoadProc Load) { FCatalogue.ThreadedLoad(std::move(Load)); }
  // Adds every "edge" line of the file and sorts; false when it cannot be read.
  bool LoadFromFile(const std::string& FileName);

  bool CheckReady(std::uint32_t TimeoutMs = kCatalogueReadyTimeout) { return FCatalogue.CheckReady(TimeoutMs); }
  // Waits until ready, then TAnalyticsEdgeServerModelList::Locate.
  TAnalyticsEdgeServerModel* LocateModel(std::string_view Model);
  const TAnalyticsEdgeServerModelList& Models() const { return FModels; }

private:
  TAnalyticsEdgeServerModelList FModels;
  core::TStringIndexedObjectDictionary<TAnalyticsEdgeServerModel> FLoading{false};  // names seen while loading
  TDeviceModelsCatalogue FCatalogue;
};

TAnalyticsEdgeServerModelsManager* AnalyticsEdgeServerModelsManager();
void CreateAnalyticsEdgeServerModelsManager();
void FreeAnalyticsEdgeServerModelsManager();

// Clears both outputs, locates the model (false when none), then its version
// or the latest; true only when both were found.
bool LocateAnalyticsEdgeServerModel(std::string_view Model, std::string_view Version,
                                    TAnalyticsEdgeServerModel*& ModelData, TAnalyticsEdgeServerVersionInfo*& VersionInfo);

}  // namespace sentrova::model
