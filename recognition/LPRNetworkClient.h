#pragma once
// The connection to one plate-recognition processing server, on top of the
// protocol client (recognition/CustomSentrovaProtocolClient.h): it answers
// the server's login challenge with a digest of its API key, answers pings,
// polls the server's health every 2 s and remembers its last load report,
// closes a link whose health answers stopped for more than 10 s and retries
// every lost link 15 s later, can be taken out of use by its owner for 30 s,
// and turns the server's session answers into virtual calls and events. It
// also sends the session requests (create, delete, clear, a video frame, a
// recognition trigger, a sensor action, a single frame).
//
// Login: the server opens with TCommCommandLPRLoginRequired. A version text
// other than ours (core::GetVersionText, compared ignoring case) disconnects
// without logging in; otherwise Auth = MD5(APIKey + "::" + MD5(NOnce +
// CNOnce)), each digest 32 upper-case hexadecimal digits over UTF-8, with a
// fresh random CNOnce. The login answer starts the health poll whatever it
// says; the first health report after each Connect makes the client
// Initialized (OnInitialized).
//
// Timings come from TLPRNetworkTimings (the documented values unless an owner
// such as a test passes others).
//
// Threads: the client belongs to the thread that made it, which pumps its
// message queue; commands, timers and events run there. The shared-timer
// scheduler (net's start-up routine) must run for the timers to fire.

#include <cstdint>
#include <functional>
#include <string>

#include "core/DUID.h"
#include "core/Types.h"
#include "net/SharedTimer.h"
#include "recognition/CustomSentrovaProtocolClient.h"
#include "recognition/LPRNetworkCommands.h"

namespace sentrova::recognition {

// The network side's intervals in milliseconds.
struct TLPRNetworkTimings {
  std::uint32_t HealthInterval = 2000;    // the health poll
  std::uint32_t HealthTimeout = 10000;    // silence after which the link is closed
  std::uint32_t ReconnectDelay = 15000;   // from a lost link to the retry
  std::uint32_t DisablePeriod = 30000;    // a server taken out of use
  std::uint32_t InputDataTimeout = 10000; // a session's frame answer (watchdog)
  std::uint32_t CandidateTimeout = 30000; // the clients manager's candidate
  std::uint32_t ManagementMin = 30000;    // the clients manager's period, drawn
  std::uint32_t ManagementMax = 300000;   //   from [Min, Max)
};

class TCustomLPRNetworkClient : public TCustomSentrovaProtocolClient {
public:
  using TNotifyEvent = std::function<void(TCustomLPRNetworkClient* Sender)>;
  using TCreateSessionResponseEvent =
      std::function<void(TCustomLPRNetworkClient* Sender, const std::string& Name,
                         TLPRCreateSessionResponseCode ResponseCode, TLPRSessionError SessionErrorCode)>;
  using TDeleteSessionResponseEvent =
      std::function<void(TCustomLPRNetworkClient* Sender, const std::string& Name, bool OK)>;
  using TClearSessionsResponseEvent = std::function<void(TCustomLPRNetworkClient* Sender, bool OK)>;
  using TSessionReadyEvent = std::function<void(TCustomLPRNetworkClient* Sender, const std::string& Name)>;
  using TSessionInputDataResponseEvent =
      std::function<void(TCustomLPRNetworkClient* Sender, const std::string& Name,
                         TLPRSessionInputDataResponseCode ResponseCode, TLPRSessionError SessionErrorCode)>;
  using TLicensePlateDataEvent =
      std::function<void(TCustomLPRNetworkClient* Sender, const std::string& Name, TLPRLicensePlateData* Data)>;
  using TProcessSingleFrameResponseEvent =
      std::function<void(TCustomLPRNetworkClient* Sender, const std::string& Name, const core::TDUID& RequestID,
                         TLPRSessionError ErrorCode, TLPRLicensePlateDataList* PlateList)>;

  explicit TCustomLPRNetworkClient(const TLPRNetworkTimings& Timings = {});
  ~TCustomLPRNetworkClient() override;

  // Auth for a login: MD5(APIKey + "::" + MD5(NOnce + CNOnce)), upper-case hex.
  static std::string LoginAuth(const std::string& APIKey, const std::string& NOnce, const std::string& CNOnce);

  bool Initialized() const { return FInitialized; }
  const std::string& APIKey() const { return FAPIKey; }
  void SetAPIKey(std::string Value) { FAPIKey = std::move(Value); }
  bool TemporaryDisabled() const { return FTemporaryDisabled; }
  void SetTemporaryDisabled(bool Value);
  const std::string& NOnce() const { return FNOnce; }
  const TLPRServerHealth& ServerHealth() const { return FServerHealth; }
  std::uint32_t LastHealthTick() const { return FLastHealthTick; }
  const TLPRNetworkTimings& Timings() const { return FTimings; }
  // A reconnect is pending.
  bool ReconnectArmed() const;

  void Connect() override;
  void Disconnect() override;

  // Session requests; sent at once when connected, lost otherwise.
  virtual void CreateLPRSession(const std::string& Name, TLPREngineType EngineType,
                                const TLPRConfigurationEngineData* Data);
  virtual void DeleteLPRSession(const std::string& Name);
  virtual void ClearLPRSessions();
  virtual void LPRSessionInputVideoFrame(const std::string& Name, const core::TVideoFrame& VideoFrame);
  void LPRSessionRecognizeLicensePlate(const std::string& Name);
  void LPRSessionExtenalSensorControl(const std::string& Name, TLPRExternalSensorAction Action);
  void LPRSessionProcessSingleFrame(const std::string& Name, const core::TDUID& RequestID,
                                    const core::TVideoFrame& VideoFrame);

  TNotifyEvent OnInitialized;
  TNotifyEvent OnTemporaryDisabled;
  TNotifyEvent OnTemporaryEnabled;
  TCreateSessionResponseEvent OnCreateSessionResponse;
  TDeleteSessionResponseEvent OnDeleteSessionResponse;
  TClearSessionsResponseEvent OnClearSessionsResponse;
  TSessionReadyEvent OnSessionReady;
  TSessionInputDataResponseEvent OnSessionInputDataResponse;
  TLicensePlateDataEvent OnLicensePlateData;
  TProcessSingleFrameResponseEvent OnProcessSingleFrameResponse;

protected:
  bool HandleCommCommand(core::TCommCommand& Command) override;
  void DoConnected() override;
  void DoDisconnected() override;

  virtual void DoInitialized();
  virtual void DoTemporaryDisabled();
  virtual void DoTemporaryEnabled();
  virtual void DoCreateSessionResponse(const std::string& Name, TLPRCreateSessionResponseCode ResponseCode,
                                       TLPRSessionError SessionErrorCode);
  virtual void DoDeleteSessionResponse(const std::string& Name, bool OK);
  virtual void DoClearSessionsResponse(bool OK);
  virtual void DoSessionReady(const std::string& Name);
  virtual void DoSessionInputDataResponse(const std::string& Name, TLPRSessionInputDataResponseCode ResponseCode,
                                          TLPRSessionError SessionErrorCode);
  virtual void DoLicensePlateData(const std::string& Name, TLPRLicensePlateData* Data);
  virtual void DoProcessSingleFrameResponse(const std::string& Name, const core::TDUID& RequestID,
                                            TLPRSessionError ErrorCode, TLPRLicensePlateDataList* PlateList);

private:
  void Login(const TCommCommandLPRLoginRequired& Command);
  void HealthTimerFired();
  void ReconnectTimerFired();
  void DisableTimerFired();
  void ArmReconnect();

  TLPRNetworkTimings FTimings;
  bool FInitialized = false;
  std::string FAPIKey;
  bool FTemporaryDisabled = false;
  net::TSharedTimerPtr FDisableTimer;
  net::TSharedTimerPtr FReconnectTimer;
  std::string FNOnce;
  TLPRServerHealth FServerHealth;
  std::uint32_t FLastHealthTick = 0;
  net::TSharedTimerPtr FHealthTimer;
};

}  // namespace sentrova::recognition
