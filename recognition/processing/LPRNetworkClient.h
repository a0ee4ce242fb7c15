#pragma once
// The connection to one plate-recognition processing server: the shared
// processing-server client (recognition/processing/ProcessingServerClient.h: login,
// pings, the health poll, the reconnect, temporary disabling, the common
// session answers) with the plate-recognition commands, the API key as the
// login digest's key, and the recognition server's own answers (plates,
// single-frame results) and requests (create, delete, clear, a video frame, a
// recognition trigger, a sensor action, a single frame).
//
// Login: Auth = MD5(APIKey + "::" + MD5(NOnce + CNOnce)).
//
// Timings come from TLPRNetworkTimings (the documented values unless an owner
// such as a test passes others).
//
// Threads: the client belongs to the thread that made it, which pumps its
// message queue; commands, timers and events run there.

#include <cstdint>
#include <functional>
#include <string>

#include "core/DUID.h"
#include "core/Types.h"
#include "recognition/commands/LPRNetworkCommands.h"
#include "recognition/processing/LPRProcessingFamily.h"
#include "recognition/processing/ProcessingServerClient.h"

namespace sentrova::recognition {

using TLPRNetworkTimings = TProcessingServerTimings;

extern template class TProcessingServerClient<TLPRProcessingFamily>;

class TCustomLPRNetworkClient : public TProcessingServerClient<TLPRProcessingFamily> {
public:
  using TLicensePlateDataEvent =
      std::function<void(TCustomLPRNetworkClient* Sender, const std::string& Name, TLPRLicensePlateData* Data)>;
  using TProcessSingleFrameResponseEvent =
      std::function<void(TCustomLPRNetworkClient* Sender, const std::string& Name, const core::TDUID& RequestID,
                         TLPRSessionError ErrorCode, TLPRLicensePlateDataList* PlateList)>;

  explicit TCustomLPRNetworkClient(const TLPRNetworkTimings& Timings = {});

  const std::string& APIKey() const { return FAPIKey; }
  void SetAPIKey(std::string Value) { FAPIKey = std::move(Value); }

  // Session requests; sent at once when connected, lost otherwise.
  virtual void CreateLPRSession(const std::string& Name, TLPREngineType EngineType,
                                const TLPRConfigurationEngineData* Data);
  virtual void DeleteLPRSession(const std::string& Name) { SendDeleteSession(Name); }
  virtual void ClearLPRSessions() { SendClearSessions(); }
  virtual void LPRSessionInputVideoFrame(const std::string& Name, const core::TVideoFrame& VideoFrame) {
    SendInputVideoFrame(Name, VideoFrame);
  }
  void LPRSessionRecognizeLicensePlate(const std::string& Name);
  void LPRSessionExtenalSensorControl(const std::string& Name, TLPRExternalSensorAction Action);
  void LPRSessionProcessSingleFrame(const std::string& Name, const core::TDUID& RequestID,
                                    const core::TVideoFrame& VideoFrame);

  TLicensePlateDataEvent OnLicensePlateData;
  TProcessSingleFrameResponseEvent OnProcessSingleFrameResponse;

protected:
  bool HandleCommCommand(core::TCommCommand& Command) override;
  std::string LoginKey() const override { return FAPIKey; }

  virtual void DoLicensePlateData(const std::string& Name, TLPRLicensePlateData* Data);
  virtual void DoProcessSingleFrameResponse(const std::string& Name, const core::TDUID& RequestID,
                                            TLPRSessionError ErrorCode, TLPRLicensePlateDataList* PlateList);

private:
  std::string FAPIKey;
};

}  // namespace sentrova::recognition
