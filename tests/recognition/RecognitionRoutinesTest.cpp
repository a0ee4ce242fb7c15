/*
 * Checks in one test that, once the startup procedures have run, every command in kCommands can be
 * created by name through the generic factory, and that finalization releases what initialization
 * set up. The test drives the startup registry by hand. It empties the registry and the command
 * map, registers the core, model and recognition routines, and runs the initialization procedures.
 * It then creates each listed name, runs the finalization procedures and empties everything again.
 * Clearing at both ends keeps earlier tests' registrations from counting here, and keeps this
 * test's registrations from reaching later ones.
 */
#include "recognition/RecognitionRoutines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommCommand.h"
#include "core/CoreRoutines.h"
#include "core/StartupRoutines.h"
#include "model/ModelRoutines.h"
#include "recognition/records/AnalyticsEngineVCA.h"

namespace sentrova::recognition {
namespace {

// Every command of the library, unit by unit in registration order.
const std::vector<std::string> kCommands = {
    // server information
    "TCommCommandGetServerID", "TCommCommandServerID", "TCommCommandGetServerType", "TCommCommandServerType",
    "TCommCommandGetSlaveServerSyncItems", "TCommCommandSlaveServerSyncItems", "TCommCommandGetServerFeatures",
    "TCommCommandServerFeatures", "TCommCommandGetServerTime", "TCommCommandServerTime", "TCommCommandGetServerInfo",
    "TCommCommandServerInfo", "TCommCommandGetServerDiskUsage", "TCommCommandServerDiskUsage",
    "TCommCommandServerMessage", "TCommCommandStartManualSystemBackup", "TCommCommandManualSystemBackupComplete",
    "TCommCommandGetServerIPList", "TCommCommandServerIPList", "TCommCommandServerGMapsConfig",
    // plate bridge
    "TCommCommandPlatewiseGetSettings", "TCommCommandPlatewiseSettings", "TCommCommandPlatewiseSettingsResponse",
    "TCommCommandPlatewiseGetServices", "TCommCommandPlatewiseServices", "TCommCommandPlatewiseGetConfigList",
    "TCommCommandPlatewiseConfigDataList", "TCommCommandPlatewiseSetConfigData", "TCommCommandPlatewiseDelConfigData",
    "TCommCommandPlatewiseGetStatus", "TCommCommandPlatewiseStatus", "TCommCommandPlatewiseOK",
    "TCommCommandPlatewiseDelOK",
    // plate-recognition configuration
    "TCommCommandGetLPRConfigurationList",
    "TCommCommandLPRConfigurationList",
    "TCommCommandGetLPRConfigurationDataList",
    "TCommCommandLPRConfigurationDataList",
    "TCommCommandGetLPRConfiguration",
    "TCommCommandLPRConfiguration",
    "TCommCommandSetLPRConfiguration",
    "TCommCommandDelLPRConfigurations",
    "TCommCommandLPRConfigurationOK",
    "TCommCommandSetLPRConfigurationActive",
    "TCommCommandSetLPRConfigurationOperationScheduling",
    "TCommCommandSetLPRConfigurationObjectsRights",
    "TCommCommandGetLPRConfigurationStatus",
    "TCommCommandLPRConfigurationStatus",
    "TCommCommandGetLPRConfigurationCameraList",
    "TCommCommandLPRConfigurationCameraList",
    "TCommCommandGetLPRConfigurationCameraConnectionData",
    "TCommCommandLPRConfigurationCameraConnectionData",
    "TCommCommandSetLPRConfigurationRealTimeMonitor",
    "TCommCommandSetLPRConfigurationRealTimeMonitorResponse",
    "TCommCommandLPRConfigurationRealTimeMonitorData",
    "TCommCommandGetLPRNetworkNames",
    "TCommCommandLPRNetworkNames",
    "TCommCommandLPRQuerySearchComplete",
    "TCommCommandLPRQueryLicensePlateData",
    "TCommCommandLPRQueryLicensePlateDataResponse",
    "TCommCommandLPRQueryLicensePlateDataError",
    "TCommCommandDelLPRLists",
    "TCommCommandSetLPRList",
    "TCommCommandGetLPRListList",
    "TCommCommandLPRListList",
    "TCommCommandGetLPRList",
    "TCommCommandLPRList",
    "TCommCommandLPRListOK",
    "TCommCommandLPRListAddLicensePlate",
    "TCommCommandLPRListRemoveLicensePlate",
    "TCommCommandSetLPRConfigurationOptions",
    "TCommCommandGetLPRListLicensePlates",
    "TCommCommandLPRListLicensePlates",
    "TCommCommandGetLPRConfigurationOptions",
    "TCommCommandLPRConfigurationOptions",
    "TCommCommandLPRConfigurationOptionsOK",
    "TCommCommandGetLPREvents",
    "TCommCommandLPREvents",
    "TCommCommandGetLPREvent",
    "TCommCommandSetLPREvent",
    "TCommCommandLPREvent",
    "TCommCommandDelLPREvents",
    "TCommCommandLPREventOK",
    "TCommCommandGetLPRPlateNames",
    "TCommCommandLPRPlateNames",
    "TCommCommandGetLPRPlatesDataList",
    "TCommCommandGetLPRPlate",
    "TCommCommandLPRPlate",
    "TCommCommandSetLPRPlate",
    "TCommCommandLPRPlateImportFromFile",
    "TCommCommandLPRPlatesDataList",
    "TCommCommandDelLPRPlates",
    "TCommCommandGetLPRPlateCategoryGroupByCategoryText",
    "TCommCommandLPRPlateCategoryGroupByCategoryText",
    "TCommCommandLPRPlateOK",
    "TCommCommandGetLPRPlateCategoryGroups",
    "TCommCommandLPRPlateCategoryGroups",
    "TCommCommandGetLPRPlateCategoryGroup",
    "TCommCommandLPRPlateCategoryGroup",
    "TCommCommandSetLPRPlateCategoryGroup",
    "TCommCommandDelLPRPlateCategoryGroups",
    "TCommCommandLPRPlateCategoryGroupOK",
    "TCommCommandSetLPRCategoryToPlate",
    "TCommCommandModifyRecognizedLPRPlate",
    "TCommCommandModifyRecognizedLPRPlateOK",
    "TCommCommandServerLPRSpeedMetricConfig",
    "TCommCommandSetLPRConfigurationsEvents",
    "TCommCommandSetLPRConfigurationsEnginePlateAttributes",
    "TCommCommandSetLPRConfigurationsEngineOptions",
    "TCommCommandLPRZoneSubscribe",
    "TCommCommandLPRZoneSubscribeResponse",
    "TCommCommandLPRZoneGroupSubscribe",
    "TCommCommandLPRZoneGroupSubscribeResponse",
    "TCommCommandLPRZoneVehicleIn",
    "TCommCommandLPRZoneVehicleOut",
    "TCommCommandLPRZoneStatistics",
    "TCommCommandLPRZoneDeleteFromZone",
    "TCommCommandLPRZoneDeleteFromZoneOK",
    "TCommCommandLPRZoneAddToZone",
    "TCommCommandLPRZoneAddToZoneOK",
    "TCommCommandLPRZoneOK",
    "TCommCommandLPRZoneGroupOK",
    "TCommCommandLPREventActivate",
    // plate-recognition network
    "TCommCommandLPRLoginRequired", "TCommCommandLPRLogin", "TCommCommandLPRLoginResponse", "TCommCommandLPRPing",
    "TCommCommandLPRPong", "TCommCommandLPRGetServerHealth", "TCommCommandLPRServerHealth",
    "TCommCommandLPRGetServerConfig", "TCommCommandLPRServerConfig", "TCommCommandLPRSetServerConfig",
    "TCommCommandLPRSetServerConfigResponse", "TCommCommandLPRResetAdminPassword",
    "TCommCommandLPRResetAdminPasswordResponse", "TCommCommandLPRGetAPIKeys", "TCommCommandLPRAPIKeys",
    "TCommCommandLPRAddOrUpdateAPIKeys", "TCommCommandLPRAddOrUpdateAPIKeysResponse", "TCommCommandLPRDeleteAPIKeys",
    "TCommCommandLPRDeleteAPIKeysResponse", "TCommCommandLPRGetActiveSessions", "TCommCommandLPRActiveSessions",
    "TCommCommandLPRCreateSession", "TCommCommandLPRCreateSessionResponse", "TCommCommandLPRDeleteSession",
    "TCommCommandLPRDeleteSessionResponse", "TCommCommandLPRClearSessions", "TCommCommandLPRClearSessionsResponse",
    "TCommCommandLPRSessionReady", "TCommCommandLPRSessionInputData", "TCommCommandLPRSessionInputDataResponse",
    "TCommCommandLPRSessionRecognizeLicensePlate", "TCommCommandLPRSessionExternalSensorControl",
    "TCommCommandLPRSessionProcessSingleFrame", "TCommCommandLPRLicensePlateData",
    "TCommCommandLPRProcessSingleFrameResponse",
    // analytics configuration
    "TCommCommandGetAnalyticsConfigurationList",
    "TCommCommandAnalyticsConfigurationList",
    "TCommCommandGetAnalyticsConfigurationDataList",
    "TCommCommandAnalyticsConfigurationDataList",
    "TCommCommandGetAnalyticsConfiguration",
    "TCommCommandAnalyticsConfiguration",
    "TCommCommandSetAnalyticsConfiguration",
    "TCommCommandDelAnalyticsConfigurations",
    "TCommCommandAnalyticsConfigurationOK",
    "TCommCommandSetAnalyticsConfigurationActive",
    "TCommCommandSetAnalyticsConfigurationOperationScheduling",
    "TCommCommandSetAnalyticsConfigurationsOptions",
    "TCommCommandSetAnalyticsConfigurationsEvents",
    "TCommCommandSetAnalyticsConfigurationObjectsRights",
    "TCommCommandGetAnalyticsConfigurationStatus",
    "TCommCommandAnalyticsConfigurationStatus",
    "TCommCommandGetAnalyticsConfigurationCameraList",
    "TCommCommandAnalyticsConfigurationCameraList",
    "TCommCommandGetAnalyticsConfigurationCameraConnectionData",
    "TCommCommandAnalyticsConfigurationCameraConnectionData",
    "TCommCommandSetAnalyticsConfigurationRealTimeMonitor",
    "TCommCommandSetAnalyticsConfigurationRealTimeMonitorResponse",
    "TCommCommandAnalyticsConfigurationRealTimeMonitorDataObjectList",
    "TCommCommandAnalyticsConfigurationRealTimeMonitorDataCounterList",
    "TCommCommandAnalyticsConfigurationRealTimeMonitorDataZoneList",
    "TCommCommandAnalyticsConfigurationRealTimeMonitorDataEvent",
    "TCommCommandAnalyticsConfigurationSetCounter",
    "TCommCommandGetAnalyticsNetworkNames",
    "TCommCommandAnalyticsNetworkNames",
    "TCommCommandGetAnalyticsConfigurationOptions",
    "TCommCommandSetAnalyticsConfigurationOptions",
    "TCommCommandAnalyticsConfigurationOptions",
    "TCommCommandAnalyticsConfigurationOptionsOK",
    "TCommCommandAnalyticsLoginRequired",
    "TCommCommandAnalyticsLogin",
    "TCommCommandAnalyticsLoginResponse",
    "TCommCommandAnalyticsPing",
    "TCommCommandAnalyticsPong",
    "TCommCommandAnalyticsGetServerHealth",
    "TCommCommandAnalyticsServerHealth",
    "TCommCommandAnalyticsGetServerConfig",
    "TCommCommandAnalyticsServerConfig",
    "TCommCommandAnalyticsSetServerConfig",
    "TCommCommandAnalyticsSetServerConfigResponse",
    "TCommCommandAnalyticsResetAdminPassword",
    "TCommCommandAnalyticsResetAdminPasswordResponse",
    "TCommCommandAnalyticsCreateSession",
    "TCommCommandAnalyticsCreateSessionResponse",
    "TCommCommandAnalyticsDeleteSession",
    "TCommCommandAnalyticsDeleteSessionResponse",
    "TCommCommandAnalyticsClearSessions",
    "TCommCommandAnalyticsClearSessionsResponse",
    "TCommCommandAnalyticsSessionReady",
    "TCommCommandAnalyticsSessionStartTimeout",
    "TCommCommandAnalyticsSessionInputData",
    "TCommCommandAnalyticsSessionInputDataResponse",
    "TCommCommandAnalyticsSessionSetCounter",
    "TCommCommandAnalyticsObjectsList",
    "TCommCommandAnalyticsCounterList",
    "TCommCommandAnalyticsZoneList",
    "TCommCommandAnalyticsEvent",
};

// Only presence and class name are checked, not order. Reordering kCommands or the registrations
// does not fail the test, and a command missing from kCommands goes unchecked.
TEST(RecognitionRoutines, EveryCommandIsMadeByNameOnceTheRoutinesRan) {
  // Emptying the startup registry first means only the three registration calls below decide what
  // RunInitializationProcs runs. Without it, procedures left by another test could add commands
  // that this test then credits to these routines.
  core::ClearStartupRegistry();
  // The command map is released as well, so a name that resolves in the loop can only have been
  // added by the procedures run here.
  core::ReleaseCommandMap();
  // Core and model routines are registered along with the recognition ones, in that order, so the
  // lookups below see everything their initialization procedures add. The test does not tell which
  // of the three units registered a given name.
  core::RegisterCoreRoutines();
  model::RegisterModelRoutines();
  RegisterRecognitionRoutines();
  // Initialization is passed nullptr and must return zero. Any other value stops the test here, so
  // a failed procedure is not reported as a run of missing commands further down.
  ASSERT_EQ(core::RunInitializationProcs(nullptr), 0u);
  // The loop runs in the window after initialization and before finalization, the only time the
  // commands are expected to be registered.
  for (const std::string& name : kCommands) {
    // Each name is created from an empty parameter set, so every listed command must be
    // constructible with no parameter present.
    core::TCommParams params;
    // The test treats a null result as a name the map does not know.
    const auto command = core::CreateCommCommand(name, params);
    // ASSERT_NE ends the whole test at the first name that does not resolve and streams that name
    // into the failure message. It has to stop there, because the ClassName check below would
    // dereference null.
    ASSERT_NE(command, nullptr) << name;
    // Comparing ClassName with the requested name catches a name registered to the wrong class.
    // For example, TCommCommandGetServerID mapped to the class of TCommCommandServerID would pass
    // the null check but fail here.
    EXPECT_EQ(command->ClassName(), name);
  }
  // While the initialized state lasts, VCAIDList must return a non-null list.
  EXPECT_NE(VCAIDList(), nullptr);
  // Finalization is also passed nullptr and, like initialization, must return zero.
  EXPECT_EQ(core::RunFinalizationProcs(nullptr), 0u);
  // After finalization VCAIDList must be null again, so the finalization procedures have to
  // release what initialization created.
  EXPECT_EQ(VCAIDList(), nullptr);
  // This cleanup runs only if no ASSERT above failed, since a failing ASSERT returns from the test
  // early. The EXPECT checks do not return, so their failures still reach it.
  core::ClearStartupRegistry();
  core::ReleaseCommandMap();
}

}  // namespace
}  // namespace sentrova::recognition
