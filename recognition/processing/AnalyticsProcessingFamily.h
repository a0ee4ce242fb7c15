/*
 * Binds the analytics classes, commands, answer codes and constants into one traits struct. The
 * shared processing-server templates take it as their parameter, so that each level (network
 * client, session, manager, service client, driver) finds its analytics counterpart and its
 * protocol commands through the family's member names. The classes are only forward-declared here,
 * which lets their own headers include this one.
 */
#pragma once
// The analytics family of the processing-server machinery
// (recognition/processing/ProcessingFamily.h): its classes at each level, the
// analytics server's link commands and answer codes, an edge device's
// connection data, the drivers' status texts, the announced service and a
// manual entry's ports.

#include "model/TypesProtocolo.h"
#include "recognition/commands/AnalyticsNetworkCommands.h"
#include "recognition/processing/ProcessingFamily.h"

namespace sentrova::recognition {

// Exposed below as kServiceName: the service sought in announcements.
inline constexpr const char* kAnalyticsDistributedProcessingService =
    "Sentrova Analytics Distributed Processing Service";
// These feed kManualPort and kManualSecurePort below, which a manual entry without a port falls
// back on.
inline constexpr int kAnalyticsManualPort = 8610;
inline constexpr int kAnalyticsManualSecurePort = 8410;

// Declarations are enough here because the struct only names these types in aliases; code that
// uses them must include their full headers.
class TCustomAnalyticsNetworkClient;
class TAnalyticsNetworkSession;
class TAnalyticsClientsManager;
class TAnalyticsClient;
class TAnalyticsDriver;

// A pure type bundle with no data members: the shared templates read the types and constants it
// names and never create it.
struct TAnalyticsProcessingFamily {
  using TNetworkClient = TCustomAnalyticsNetworkClient;
  using TSession = TAnalyticsNetworkSession;
  using TClientsManager = TAnalyticsClientsManager;
  using TServiceClient = TAnalyticsClient;
  using TDriver = TAnalyticsDriver;

  using THealth = TAnalyticsServerHealth;
  using TCreateSessionResponseCode = TAnalyticsCreateSessionResponseCode;
  using TSessionInputDataResponseCode = TAnalyticsSessionInputDataResponseCode;
  using TSessionError = TAnalyticsSessionError;
  using TPing = TCommCommandAnalyticsPing;
  using TPong = TCommCommandAnalyticsPong;
  using TGetServerHealth = TCommCommandAnalyticsGetServerHealth;
  using TServerHealthCommand = TCommCommandAnalyticsServerHealth;
  using TLoginRequired = TCommCommandAnalyticsLoginRequired;
  using TLogin = TCommCommandAnalyticsLogin;
  using TLoginResponse = TCommCommandAnalyticsLoginResponse;
  using TCreateSessionResponse = TCommCommandAnalyticsCreateSessionResponse;
  using TDeleteSession = TCommCommandAnalyticsDeleteSession;
  using TDeleteSessionResponse = TCommCommandAnalyticsDeleteSessionResponse;
  using TClearSessions = TCommCommandAnalyticsClearSessions;
  using TClearSessionsResponse = TCommCommandAnalyticsClearSessionsResponse;
  using TSessionReady = TCommCommandAnalyticsSessionReady;
  using TSessionInputData = TCommCommandAnalyticsSessionInputData;
  using TSessionInputDataResponse = TCommCommandAnalyticsSessionInputDataResponse;

  using TConnection = model::TAnalyticsConnectionData;
  // "Conexão: %s", "Dados: %s", "Erro: %s"; "Procurando servidor de
  // analítico...", "Processando...".
  static constexpr TProcessingDriverTexts kStatusTexts{"IDS_39001", "IDS_39002", "IDS_39003", "IDS_39016",
                                                       "IDS_39017"};

  // Repeated as static members so that the templates can read everything from the family alone.
  static constexpr const char* kServiceName = kAnalyticsDistributedProcessingService;
  static constexpr int kManualPort = kAnalyticsManualPort;
  static constexpr int kManualSecurePort = kAnalyticsManualSecurePort;
};

}  // namespace sentrova::recognition
