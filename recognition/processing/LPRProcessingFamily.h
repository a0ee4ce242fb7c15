#pragma once
// The plate-recognition family of the processing-server machinery
// (recognition/processing/ProcessingFamily.h): its classes at each level, the
// recognition server's link commands and answer codes, an edge device's
// connection data, the drivers' status texts, the announced service and a
// manual entry's ports.

#include "model/TypesProtocolo.h"
#include "recognition/commands/LPRNetworkCommands.h"
#include "recognition/processing/ProcessingFamily.h"

namespace sentrova::recognition {

inline constexpr const char* kLPRDistributedProcessingService = "Sentrova LPR Distributed Processing Service";
inline constexpr int kLPRManualPort = 8611;
inline constexpr int kLPRManualSecurePort = 8411;

class TCustomLPRNetworkClient;
class TLPRNetworkSession;
class TLPRClientsManager;
class TLPRClient;
class TLPRDriver;

struct TLPRProcessingFamily {
  using TNetworkClient = TCustomLPRNetworkClient;
  using TSession = TLPRNetworkSession;
  using TClientsManager = TLPRClientsManager;
  using TServiceClient = TLPRClient;
  using TDriver = TLPRDriver;

  using THealth = TLPRServerHealth;
  using TCreateSessionResponseCode = TLPRCreateSessionResponseCode;
  using TSessionInputDataResponseCode = TLPRSessionInputDataResponseCode;
  using TSessionError = TLPRSessionError;
  using TPing = TCommCommandLPRPing;
  using TPong = TCommCommandLPRPong;
  using TGetServerHealth = TCommCommandLPRGetServerHealth;
  using TServerHealthCommand = TCommCommandLPRServerHealth;
  using TLoginRequired = TCommCommandLPRLoginRequired;
  using TLogin = TCommCommandLPRLogin;
  using TLoginResponse = TCommCommandLPRLoginResponse;
  using TCreateSessionResponse = TCommCommandLPRCreateSessionResponse;
  using TDeleteSession = TCommCommandLPRDeleteSession;
  using TDeleteSessionResponse = TCommCommandLPRDeleteSessionResponse;
  using TClearSessions = TCommCommandLPRClearSessions;
  using TClearSessionsResponse = TCommCommandLPRClearSessionsResponse;
  using TSessionReady = TCommCommandLPRSessionReady;
  using TSessionInputData = TCommCommandLPRSessionInputData;
  using TSessionInputDataResponse = TCommCommandLPRSessionInputDataResponse;

  using TConnection = model::TLPRConnectionData;
  // "Conexão: %s", "Dados: %s", "Erro: %s"; "Procurando servidor de LPR...",
  // "Processando...".
  static constexpr TProcessingDriverTexts kStatusTexts{"IDS_209001", "IDS_209002", "IDS_209003", "IDS_209015",
                                                       "IDS_209016"};

  static constexpr const char* kServiceName = kLPRDistributedProcessingService;
  static constexpr int kManualPort = kLPRManualPort;
  static constexpr int kManualSecurePort = kLPRManualSecurePort;
};

}  // namespace sentrova::recognition
