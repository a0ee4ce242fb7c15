/*
 * Adds the plate-recognition requests and answers to the shared processing-server client, which is
 * instantiated here for the LPR family. Each request builds its command from the arguments and
 * passes it to SendCommCommand. Received commands go to the shared handler first. Only the
 * commands it does not take are checked for plate data or a single-frame response, and these pass
 * through the matching Do… method to the On… event.
 */
#include "recognition/processing/LPRNetworkClient.h"

namespace sentrova::recognition {

template class TProcessingServerClient<TLPRProcessingFamily>;

TCustomLPRNetworkClient::TCustomLPRNetworkClient(const TLPRNetworkTimings& Timings)
    : TProcessingServerClient(Timings) {}

// ---------------------------------------------------------------------------
// Session requests

void TCustomLPRNetworkClient::CreateLPRSession(const std::string& Name, TLPREngineType EngineType,
                                               const TLPRConfigurationEngineData* Data) {
  TCommCommandLPRCreateSession command(Name, Data, EngineType);
  SendCommCommand(command);
}

void TCustomLPRNetworkClient::LPRSessionRecognizeLicensePlate(const std::string& Name) {
  TCommCommandLPRSessionRecognizeLicensePlate command(Name);
  SendCommCommand(command);
}

void TCustomLPRNetworkClient::LPRSessionExtenalSensorControl(const std::string& Name,
                                                             TLPRExternalSensorAction Action) {
  TCommCommandLPRSessionExternalSensorControl command(Name, Action);
  SendCommCommand(command);
}

void TCustomLPRNetworkClient::LPRSessionProcessSingleFrame(const std::string& Name, const core::TDUID& RequestID,
                                                           const core::TVideoFrame& VideoFrame) {
  // The RequestID travels with the frame and comes back in the single-frame response, which ties
  // each answer to its request.
  TCommCommandLPRSessionProcessSingleFrame command(Name, RequestID, FrameBytes(VideoFrame), VideoFrame.FrameType,
                                                   VideoFrame.Timestamp);
  SendCommCommand(command);
}

// ---------------------------------------------------------------------------
// Received commands: the shared ones first, then the plate reports.

bool TCustomLPRNetworkClient::HandleCommCommand(core::TCommCommand& Command) {
  // A command the shared handler claims never reaches the plate checks below.
  if (TProcessingServerClient::HandleCommCommand(Command)) return true;
  if (auto* plate = dynamic_cast<TCommCommandLPRLicensePlateData*>(&Command)) {
    // The event gets a borrowed pointer; the command's smart pointer still owns the data.
    DoLicensePlateData(plate->Name, plate->Data.get());
  } else if (auto* single = dynamic_cast<TCommCommandLPRProcessSingleFrameResponse*>(&Command)) {
    DoProcessSingleFrameResponse(single->Name, single->RequestID, single->ErrorCode, single->PlateList.get());
  } else {
    // False tells the caller that no level handled the command.
    return false;
  }
  return true;
}

void TCustomLPRNetworkClient::DoLicensePlateData(const std::string& Name, TLPRLicensePlateData* Data) {
  if (OnLicensePlateData) OnLicensePlateData(this, Name, Data);
}

void TCustomLPRNetworkClient::DoProcessSingleFrameResponse(const std::string& Name, const core::TDUID& RequestID,
                                                           TLPRSessionError ErrorCode,
                                                           TLPRLicensePlateDataList* PlateList) {
  if (OnProcessSingleFrameResponse) OnProcessSingleFrameResponse(this, Name, RequestID, ErrorCode, PlateList);
}

}  // namespace sentrova::recognition
