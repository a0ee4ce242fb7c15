/*
 * Implements the plate-recognition server client. The constructor ties three shared timers to
 * private handlers: the health poll, the delayed reconnect and the temporary-disable period.
 * Connect clears Initialized, and the server's challenge leads to Login. The login answer starts
 * the health poll, and the first health report after each Connect raises OnInitialized.
 * HandleCommCommand routes incoming commands by their dynamic type to virtual Do methods, which
 * fire the matching On event if one is assigned. A silent health poll or any disconnection arms
 * one delayed reconnect.
 */
#include "recognition/LPRNetworkClient.h"

#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"
#include "core/Version.h"

namespace sentrova::recognition {

TCustomLPRNetworkClient::TCustomLPRNetworkClient(const TLPRNetworkTimings& Timings)
    : FTimings(Timings),
      FDisableTimer(net::MakeSharedTimer()),
      FReconnectTimer(net::MakeSharedTimer()),
      FLastHealthTick(core::GetTicks()),
      FHealthTimer(net::MakeSharedTimer()) {
  // Intervals are set once here from the timings; ArmReconnect sets the reconnect interval again
  // each time it arms.
  FDisableTimer->SetInterval(FTimings.DisablePeriod);
  FDisableTimer->SetOnTimer([this](net::TSharedTimer*) { DisableTimerFired(); });
  FReconnectTimer->SetInterval(FTimings.ReconnectDelay);
  FReconnectTimer->SetOnTimer([this](net::TSharedTimer*) { ReconnectTimerFired(); });
  FHealthTimer->SetInterval(FTimings.HealthInterval);
  FHealthTimer->SetOnTimer([this](net::TSharedTimer*) { HealthTimerFired(); });
}

// The timers go first: a firing already queued is lost with them.
TCustomLPRNetworkClient::~TCustomLPRNetworkClient() {
  FHealthTimer.reset();
  FReconnectTimer.reset();
  FDisableTimer.reset();
}

std::string TCustomLPRNetworkClient::LoginAuth(const std::string& APIKey, const std::string& NOnce,
                                               const std::string& CNOnce) {
  // The inner digest covers the plain concatenation, so NOnce "ab" with CNOnce "c" hashes the same
  // text as NOnce "a" with CNOnce "bc".
  const std::string h1 = core::TCrypt::Hash(NOnce + CNOnce, core::chMD5, core::teUTF8);
  return core::TCrypt::Hash(APIKey + "::" + h1, core::chMD5, core::teUTF8);
}

bool TCustomLPRNetworkClient::ReconnectArmed() const { return FReconnectTimer->Enabled(); }

void TCustomLPRNetworkClient::Connect() {
  // Cleared before the base connect so that the first health report on this new link fires
  // OnInitialized again.
  FInitialized = false;
  TCustomSentrovaProtocolClient::Connect();
}

void TCustomLPRNetworkClient::Disconnect() {
  // Any pending retry is cancelled before the base disconnect, so an explicit Disconnect is not
  // followed by a reconnect that was already planned.
  FReconnectTimer->Stop();
  TCustomSentrovaProtocolClient::Disconnect();
}

void TCustomLPRNetworkClient::SetTemporaryDisabled(bool Value) {
  // Setting the current value again does nothing: no event fires and a running disable period is
  // not restarted.
  if (Value == FTemporaryDisabled) return;
  FTemporaryDisabled = Value;
  // Stopping first makes an early re-enable cancel the automatic one, and a new disable always
  // gets a full DisablePeriod.
  FDisableTimer->Stop();
  if (Value) {
    // When DisablePeriod runs out, DisableTimerFired clears the flag and raises
    // OnTemporaryEnabled.
    FDisableTimer->Start();
    DoTemporaryDisabled();
  } else {
    DoTemporaryEnabled();
  }
}

// ---------------------------------------------------------------------------
// Session requests

void TCustomLPRNetworkClient::CreateLPRSession(const std::string& Name, TLPREngineType EngineType,
                                               const TLPRConfigurationEngineData* Data) {
  TCommCommandLPRCreateSession command(Name, Data, EngineType);
  SendCommCommand(command);
}

void TCustomLPRNetworkClient::DeleteLPRSession(const std::string& Name) {
  TCommCommandLPRDeleteSession command(Name);
  SendCommCommand(command);
}

void TCustomLPRNetworkClient::ClearLPRSessions() {
  SendCommCommand(core::CommandClassOf<TCommCommandLPRClearSessions>());
}

namespace {

core::TBytes FrameBytes(const core::TVideoFrame& frame) {
  // A frame with no buffer or a Len of zero or less is sent with empty data rather than being
  // skipped.
  if (frame.Data == nullptr || frame.Len <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(frame.Data);
  // Copies exactly Len bytes, so the command owns its data and does not depend on the caller's
  // frame buffer.
  return core::TBytes(bytes, bytes + frame.Len);
}

}  // namespace

void TCustomLPRNetworkClient::LPRSessionInputVideoFrame(const std::string& Name, const core::TVideoFrame& VideoFrame) {
  TCommCommandLPRSessionInputData command(Name, FrameBytes(VideoFrame), VideoFrame.FrameType, VideoFrame.Timestamp);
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
  // The server's answer carries the RequestID back, and it reaches OnProcessSingleFrameResponse so
  // the caller can match the reply to this request.
  TCommCommandLPRSessionProcessSingleFrame command(Name, RequestID, FrameBytes(VideoFrame), VideoFrame.FrameType,
                                                   VideoFrame.Timestamp);
  SendCommCommand(command);
}

// ---------------------------------------------------------------------------
// Received commands

bool TCustomLPRNetworkClient::HandleCommCommand(core::TCommCommand& Command) {
  // The first matching type wins. A command of none of these types returns false, leaving it
  // unhandled here.
  if (dynamic_cast<TCommCommandLPRPing*>(&Command) != nullptr) {
    SendCommCommand(core::CommandClassOf<TCommCommandLPRPong>());
  } else if (auto* health = dynamic_cast<TCommCommandLPRServerHealth*>(&Command)) {
    // Each health report refreshes the tick that HealthTimerFired measures silence from.
    FLastHealthTick = core::GetTicks();
    FServerHealth = health->ServerHealth;
    // Only the first report after Connect raises OnInitialized; later reports just update the
    // stored health.
    if (!FInitialized) {
      FInitialized = true;
      DoInitialized();
    }
  } else if (auto* required = dynamic_cast<TCommCommandLPRLoginRequired*>(&Command)) {
    Login(*required);
  } else if (dynamic_cast<TCommCommandLPRLoginResponse*>(&Command) != nullptr) {
    // Neither OK nor Level is looked at: a server that refused still gets the
    // health request and decides by answering it or not.
    SendCommCommand(core::CommandClassOf<TCommCommandLPRGetServerHealth>());
    FHealthTimer->Start();
  } else if (auto* created = dynamic_cast<TCommCommandLPRCreateSessionResponse*>(&Command)) {
    // Session answers are forwarded as they arrive; this class keeps no per-session state.
    DoCreateSessionResponse(created->Name, created->ResponseCode, created->SessionErrorCode);
  } else if (auto* deleted = dynamic_cast<TCommCommandLPRDeleteSessionResponse*>(&Command)) {
    DoDeleteSessionResponse(deleted->Name, deleted->OK);
  } else if (auto* cleared = dynamic_cast<TCommCommandLPRClearSessionsResponse*>(&Command)) {
    DoClearSessionsResponse(cleared->OK);
  } else if (auto* ready = dynamic_cast<TCommCommandLPRSessionReady*>(&Command)) {
    DoSessionReady(ready->Name);
  } else if (auto* input = dynamic_cast<TCommCommandLPRSessionInputDataResponse*>(&Command)) {
    DoSessionInputDataResponse(input->Name, input->ResponseCode, input->SessionErrorCode);
  } else if (auto* plate = dynamic_cast<TCommCommandLPRLicensePlateData*>(&Command)) {
    // Handlers get a raw pointer into the command, which keeps ownership of the data.
    DoLicensePlateData(plate->Name, plate->Data.get());
  } else if (auto* single = dynamic_cast<TCommCommandLPRProcessSingleFrameResponse*>(&Command)) {
    DoProcessSingleFrameResponse(single->Name, single->RequestID, single->ErrorCode, single->PlateList.get());
  } else {
    return false;
  }
  return true;
}

void TCustomLPRNetworkClient::Login(const TCommCommandLPRLoginRequired& Command) {
  // If the server's version text differs from ours, the link is closed at once and no login is
  // sent.
  if (!core::SameTextLocale(Command.Version, core::GetVersionText())) {
    Disconnect();
    return;
  }
  // Kept so that NOnce() reports the challenge of the last login.
  FNOnce = Command.NOnce;
  // A fresh CNOnce for every login gives each login a different Auth, even with the same server
  // nonce.
  const std::string cnonce = core::CreateRandomHash();
  TCommCommandLPRLogin login(false, "", cnonce, LoginAuth(FAPIKey, FNOnce, cnonce), core::GetVersionText());
  SendCommCommand(login);
}

// ---------------------------------------------------------------------------
// Timers and connection events

void TCustomLPRNetworkClient::HealthTimerFired() {
  // With the defaults the poll runs every 2000 ms. If the last report came 9000 ms ago another
  // request is sent; at 10001 ms the link is closed instead.
  if (core::GetElapsedTicks(FLastHealthTick) <= FTimings.HealthTimeout) {
    SendCommCommand(core::CommandClassOf<TCommCommandLPRGetServerHealth>());
    return;
  }
  Disconnect();
  // Must follow Disconnect, because Disconnect stops the reconnect timer and would cancel a retry
  // armed before it.
  ArmReconnect();
}

void TCustomLPRNetworkClient::ArmReconnect() {
  // An armed timer keeps running: the retry stays where it was planned.
  if (FReconnectTimer->Enabled()) return;
  FReconnectTimer->SetInterval(FTimings.ReconnectDelay);
  FReconnectTimer->Start();
}

// Stops the timer so that each arming gives one connect attempt. If the link is already up again,
// nothing is done.
void TCustomLPRNetworkClient::ReconnectTimerFired() {
  FReconnectTimer->Stop();
  if (!IsConnected()) Connect();
}

void TCustomLPRNetworkClient::DisableTimerFired() {
  // The field is set directly, so OnTemporaryEnabled fires once here, just as in
  // SetTemporaryDisabled(false).
  FTemporaryDisabled = false;
  FDisableTimer->Stop();
  DoTemporaryEnabled();
}

void TCustomLPRNetworkClient::DoConnected() {
  // Silence is measured from the new link, not from the last report on an earlier one.
  FLastHealthTick = core::GetTicks();
  TCustomSentrovaProtocolClient::DoConnected();
}

void TCustomLPRNetworkClient::DoDisconnected() {
  // Polling stops with the link, and the login answer on the next connection restarts it. Every
  // loss of the link then schedules one retry through ArmReconnect.
  FHealthTimer->Stop();
  TCustomSentrovaProtocolClient::DoDisconnected();
  ArmReconnect();
}

// ---------------------------------------------------------------------------
// Events

void TCustomLPRNetworkClient::DoInitialized() {
  // Each Do method is a virtual hook that a subclass can override. The base version only forwards
  // to the event if one is assigned.
  if (OnInitialized) OnInitialized(this);
}

void TCustomLPRNetworkClient::DoTemporaryDisabled() {
  if (OnTemporaryDisabled) OnTemporaryDisabled(this);
}

void TCustomLPRNetworkClient::DoTemporaryEnabled() {
  if (OnTemporaryEnabled) OnTemporaryEnabled(this);
}

void TCustomLPRNetworkClient::DoCreateSessionResponse(const std::string& Name,
                                                      TLPRCreateSessionResponseCode ResponseCode,
                                                      TLPRSessionError SessionErrorCode) {
  if (OnCreateSessionResponse) OnCreateSessionResponse(this, Name, ResponseCode, SessionErrorCode);
}

void TCustomLPRNetworkClient::DoDeleteSessionResponse(const std::string& Name, bool OK) {
  if (OnDeleteSessionResponse) OnDeleteSessionResponse(this, Name, OK);
}

void TCustomLPRNetworkClient::DoClearSessionsResponse(bool OK) {
  if (OnClearSessionsResponse) OnClearSessionsResponse(this, OK);
}

void TCustomLPRNetworkClient::DoSessionReady(const std::string& Name) {
  if (OnSessionReady) OnSessionReady(this, Name);
}

void TCustomLPRNetworkClient::DoSessionInputDataResponse(const std::string& Name,
                                                         TLPRSessionInputDataResponseCode ResponseCode,
                                                         TLPRSessionError SessionErrorCode) {
  if (OnSessionInputDataResponse) OnSessionInputDataResponse(this, Name, ResponseCode, SessionErrorCode);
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
