#pragma once
// What the plate-recognition and the analytics network clients have in
// common, written once: on top of the protocol client
// (recognition/protocol/CustomSentrovaProtocolClient.h) it answers the server's login
// challenge with a digest over both nonces, answers pings, polls the server's
// health every 2 s and keeps its last load report, closes a link whose health
// answers stopped for more than 10 s and retries every lost link 15 s later,
// can be taken out of use by its owner for 30 s, and turns the five session
// answers both servers give (create, delete, clear, ready, a frame's answer)
// into virtual calls and events.
//
// The two servers differ in their command classes and answer codes, which
// come from the family's traits (F: see recognition/processing/ProcessingFamily.h,
// the contract ProcessingServerClientFamily), and in the key of the login
// digest, which a client gives through LoginKey (the analytics servers have
// none: the digest is the same with an empty key). F::TNetworkClient is the
// client class the events name as their Sender.
//
// Login: the server opens with its LoginRequired command. A version text
// other than ours (core::GetVersionText, compared ignoring case) disconnects
// without logging in; otherwise Auth = MD5(Key + "::" + MD5(NOnce + CNOnce)),
// each digest 32 upper-case hexadecimal digits over UTF-8, with a fresh
// random CNOnce. The login answer starts the health poll whatever it says; the
// first health report after each Connect makes the client Initialized. A
// server that has not answered a login within LoginTimeout of the connection
// (it never sent its challenge, or never answered ours) is dropped and retried
// after the reconnect delay, as one whose health reports stopped.
//
// Threads: the client belongs to the thread that made it, which pumps its
// message queue; commands, timers and events run there. The shared-timer
// scheduler (net's start-up routine) must run for the timers to fire.
//
// Using a client or a session (README.md, "Using the libraries";
// examples/ReadPlates.cpp): the program registers the start-up entries of
// core, net, model, media and recognition, in that order, and runs the
// start-up list (the command classes the frames are read into, net's socket
// loops and shared-timer scheduler); it makes the client on a thread that
// pumps its queue (platform::ThreadMessageQueue::Current()->WaitAndProcess),
// calls it there, and frees it there before the shutdown list runs. Nothing
// moves between two pumps: Initialized, the health report and every event
// change only while the thread pumps. The owner owns the client; a record an
// event hands on (a health report, a plate) is the client's and lives only
// during the call.
//
// Kept for compatibility with the processing servers: the login digest is
// MD5, the version text must equal ours, and the answer codes are read as
// the servers' enumerations (their first member, ordinal 0, is OK).
//
// The member definitions are in this header for the two explicit
// instantiations (recognition/processing/LPRNetworkClient.cpp and
// recognition/processing/AnalyticsNetworkClient.cpp); the client headers declare them
// extern so that no other unit instantiates them again.

#include <cstdint>
#include <functional>
#include <string>

#include "core/Bytes.h"
#include "core/FuncoesCrypt.h"
#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"
#include "core/Types.h"
#include "core/Version.h"
#include "net/exec/SharedTimer.h"
#include "recognition/processing/ProcessingFamily.h"
#include "recognition/protocol/CustomSentrovaProtocolClient.h"

namespace sentrova::recognition {

// The processing-server clients' intervals in milliseconds.
struct TProcessingServerTimings {
  std::uint32_t HealthInterval = 2000;    // the health poll
  std::uint32_t HealthTimeout = 10000;    // silence after which the link is closed
  std::uint32_t LoginTimeout = 10000;     // from the connection to the login answer
  std::uint32_t ReconnectDelay = 15000;   // from a lost link to the retry
  std::uint32_t DisablePeriod = 30000;    // a server taken out of use
  std::uint32_t InputDataTimeout = 10000; // a session's frame answer (watchdog)
  std::uint32_t CandidateTimeout = 30000; // the clients manager's candidate
  std::uint32_t ManagementMin = 30000;    // the clients manager's period, drawn
  std::uint32_t ManagementMax = 300000;   //   from [Min, Max)
};

template <ProcessingServerClientFamily F>
class TProcessingServerClient : public TCustomSentrovaProtocolClient {
public:
  using TFamily = F;
  using TSender = typename F::TNetworkClient;
  using TServerHealth = typename F::THealth;
  using TCreateCode = typename F::TCreateSessionResponseCode;
  using TInputDataCode = typename F::TSessionInputDataResponseCode;
  using TSessionErrorCode = typename F::TSessionError;

  using TNotifyEvent = std::function<void(TSender* Sender)>;
  using TCreateSessionResponseEvent = std::function<void(TSender* Sender, const std::string& Name,
                                                         TCreateCode ResponseCode, TSessionErrorCode SessionErrorCode)>;
  using TDeleteSessionResponseEvent = std::function<void(TSender* Sender, const std::string& Name, bool OK)>;
  using TClearSessionsResponseEvent = std::function<void(TSender* Sender, bool OK)>;
  using TSessionReadyEvent = std::function<void(TSender* Sender, const std::string& Name)>;
  using TSessionInputDataResponseEvent =
      std::function<void(TSender* Sender, const std::string& Name, TInputDataCode ResponseCode,
                         TSessionErrorCode SessionErrorCode)>;

  explicit TProcessingServerClient(const TProcessingServerTimings& Timings);
  ~TProcessingServerClient() override;

  // Auth for a login: MD5(Key + "::" + MD5(NOnce + CNOnce)), upper-case hex.
  static std::string LoginAuth(const std::string& Key, const std::string& NOnce, const std::string& CNOnce) {
    const std::string h1 = core::TCrypt::Hash(NOnce + CNOnce, core::chMD5, core::teUTF8);
    return core::TCrypt::Hash(Key + "::" + h1, core::chMD5, core::teUTF8);
  }

  bool Initialized() const { return FInitialized; }
  bool TemporaryDisabled() const { return FTemporaryDisabled; }
  void SetTemporaryDisabled(bool Value);
  const std::string& NOnce() const { return FNOnce; }
  const TServerHealth& ServerHealth() const { return FServerHealth; }
  std::uint32_t LastHealthTick() const { return FLastHealthTick; }
  const TProcessingServerTimings& Timings() const { return FTimings; }
  // A reconnect is pending.
  bool ReconnectArmed() const { return FReconnectTimer->Enabled(); }

  void Connect() override;
  void Disconnect() override;

  TNotifyEvent OnInitialized;
  TNotifyEvent OnTemporaryDisabled;
  TNotifyEvent OnTemporaryEnabled;
  TCreateSessionResponseEvent OnCreateSessionResponse;
  TDeleteSessionResponseEvent OnDeleteSessionResponse;
  TClearSessionsResponseEvent OnClearSessionsResponse;
  TSessionReadyEvent OnSessionReady;
  TSessionInputDataResponseEvent OnSessionInputDataResponse;

protected:
  // The link's commands and the five common session answers; false for the
  // rest, which the client's own override handles.
  bool HandleCommCommand(core::TCommCommand& Command) override;
  void DoConnected() override;
  void DoDisconnected() override;

  // The key of the login digest.
  virtual std::string LoginKey() const { return {}; }

  virtual void DoInitialized();
  virtual void DoTemporaryDisabled();
  virtual void DoTemporaryEnabled();
  virtual void DoCreateSessionResponse(const std::string& Name, TCreateCode ResponseCode,
                                       TSessionErrorCode SessionErrorCode);
  virtual void DoDeleteSessionResponse(const std::string& Name, bool OK);
  virtual void DoClearSessionsResponse(bool OK);
  virtual void DoSessionReady(const std::string& Name);
  virtual void DoSessionInputDataResponse(const std::string& Name, TInputDataCode ResponseCode,
                                          TSessionErrorCode SessionErrorCode);

  // The session requests both servers take; sent at once when connected,
  // lost otherwise.
  void SendDeleteSession(const std::string& Name);
  void SendClearSessions();
  void SendInputVideoFrame(const std::string& Name, const core::TVideoFrame& VideoFrame);
  // A copy of a frame's bytes (none when it has none).
  static core::TBytes FrameBytes(const core::TVideoFrame& Frame);
  // The frame's own block when it holds exactly its bytes, else a block with
  // a copy of them (an empty one when it has none).
  static core::TSharedBytes FrameBlock(const core::TVideoFrame& Frame);

private:
  TSender* Self() { return static_cast<TSender*>(this); }
  void Login(const typename F::TLoginRequired& Command);
  void HealthTimerFired();
  void ReconnectTimerFired();
  void DisableTimerFired();
  void ArmReconnect();

  TProcessingServerTimings FTimings;
  bool FInitialized = false;
  bool FLoggedIn = false;  // the server answered our login on this connection
  bool FTemporaryDisabled = false;
  net::TSharedTimerPtr FDisableTimer;
  net::TSharedTimerPtr FReconnectTimer;
  std::string FNOnce;
  TServerHealth FServerHealth;
  std::uint32_t FLastHealthTick = 0;
  net::TSharedTimerPtr FHealthTimer;
};

// ---------------------------------------------------------------------------

template <ProcessingServerClientFamily F>
TProcessingServerClient<F>::TProcessingServerClient(const TProcessingServerTimings& Timings)
    : FTimings(Timings),
      FDisableTimer(net::MakeSharedTimer()),
      FReconnectTimer(net::MakeSharedTimer()),
      FLastHealthTick(core::GetTicks()),
      FHealthTimer(net::MakeSharedTimer()) {
  FDisableTimer->SetInterval(FTimings.DisablePeriod);
  FDisableTimer->SetOnTimer([this](net::TSharedTimer*) { DisableTimerFired(); });
  FReconnectTimer->SetInterval(FTimings.ReconnectDelay);
  FReconnectTimer->SetOnTimer([this](net::TSharedTimer*) { ReconnectTimerFired(); });
  FHealthTimer->SetInterval(FTimings.HealthInterval);
  FHealthTimer->SetOnTimer([this](net::TSharedTimer*) { HealthTimerFired(); });
}

// The timers go first: a firing already queued is lost with them.
template <ProcessingServerClientFamily F>
TProcessingServerClient<F>::~TProcessingServerClient() {
  FHealthTimer.reset();
  FReconnectTimer.reset();
  FDisableTimer.reset();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::Connect() {
  FInitialized = false;
  TCustomSentrovaProtocolClient::Connect();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::Disconnect() {
  FReconnectTimer->Stop();
  TCustomSentrovaProtocolClient::Disconnect();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::SetTemporaryDisabled(bool Value) {
  if (Value == FTemporaryDisabled) return;
  FTemporaryDisabled = Value;
  FDisableTimer->Stop();
  if (Value) {
    FDisableTimer->Start();
    DoTemporaryDisabled();
  } else {
    DoTemporaryEnabled();
  }
}

template <ProcessingServerClientFamily F>
core::TBytes TProcessingServerClient<F>::FrameBytes(const core::TVideoFrame& Frame) {
  if (Frame.Data == nullptr || Frame.Len <= 0) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(Frame.Data);
  return core::TBytes(bytes, bytes + Frame.Len);
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::SendDeleteSession(const std::string& Name) {
  typename F::TDeleteSession command(Name);
  SendCommCommand(command);
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::SendClearSessions() {
  SendCommCommand(core::CommandClassOf<typename F::TClearSessions>());
}

template <ProcessingServerClientFamily F>
core::TSharedBytes TProcessingServerClient<F>::FrameBlock(const core::TVideoFrame& Frame) {
  if (Frame.Data == nullptr || Frame.Len <= 0) return core::MakeSharedBytes(core::TBytes{});
  const auto* data = static_cast<const std::uint8_t*>(Frame.Data);
  if (Frame.Block && Frame.Block->data() == data && Frame.Block->size() == static_cast<std::size_t>(Frame.Len)) {
    return Frame.Block;
  }
  return core::MakeSharedBytes(data, static_cast<std::size_t>(Frame.Len));
}

// The command refers to the frame's block, which the socket holds until it
// is written: the frame's bytes are not copied on the way.
template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::SendInputVideoFrame(const std::string& Name, const core::TVideoFrame& VideoFrame) {
  typename F::TSessionInputData command(Name, FrameBlock(VideoFrame), VideoFrame.FrameType, VideoFrame.Timestamp);
  core::TCommParams head;
  if (!command.SaveHeadParams(head)) return;
  SendCommandWithBytes(std::string(command.ClassName()), head, "FrameData", command.FrameData);
}

template <ProcessingServerClientFamily F>
bool TProcessingServerClient<F>::HandleCommCommand(core::TCommCommand& Command) {
  if (dynamic_cast<typename F::TPing*>(&Command) != nullptr) {
    SendCommCommand(core::CommandClassOf<typename F::TPong>());
  } else if (auto* health = dynamic_cast<typename F::TServerHealthCommand*>(&Command)) {
    FLastHealthTick = core::GetTicks();
    FServerHealth = health->ServerHealth;
    if (!FInitialized) {
      FInitialized = true;
      DoInitialized();
    }
  } else if (auto* required = dynamic_cast<typename F::TLoginRequired*>(&Command)) {
    Login(*required);
  } else if (dynamic_cast<typename F::TLoginResponse*>(&Command) != nullptr) {
    // Neither OK nor Level is looked at: a server that refused still gets the
    // health request and decides by answering it or not.
    FLoggedIn = true;
    SendCommCommand(core::CommandClassOf<typename F::TGetServerHealth>());
    FHealthTimer->Start();
  } else if (auto* created = dynamic_cast<typename F::TCreateSessionResponse*>(&Command)) {
    DoCreateSessionResponse(created->Name, created->ResponseCode, created->SessionErrorCode);
  } else if (auto* deleted = dynamic_cast<typename F::TDeleteSessionResponse*>(&Command)) {
    DoDeleteSessionResponse(deleted->Name, deleted->OK);
  } else if (auto* cleared = dynamic_cast<typename F::TClearSessionsResponse*>(&Command)) {
    DoClearSessionsResponse(cleared->OK);
  } else if (auto* ready = dynamic_cast<typename F::TSessionReady*>(&Command)) {
    DoSessionReady(ready->Name);
  } else if (auto* input = dynamic_cast<typename F::TSessionInputDataResponse*>(&Command)) {
    DoSessionInputDataResponse(input->Name, input->ResponseCode, input->SessionErrorCode);
  } else {
    return false;
  }
  return true;
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::Login(const typename F::TLoginRequired& Command) {
  if (!core::SameTextLocale(Command.Version, core::GetVersionText())) {
    Disconnect();
    return;
  }
  FNOnce = Command.NOnce;
  const std::string cnonce = core::CreateRandomHash();
  typename F::TLogin login(false, "", cnonce, LoginAuth(LoginKey(), FNOnce, cnonce), core::GetVersionText());
  SendCommCommand(login);
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::HealthTimerFired() {
  if (!FLoggedIn) {
    // Until the login is answered the poll only watches the login's time.
    if (core::GetElapsedTicks(FLastHealthTick) <= FTimings.LoginTimeout) return;
    Disconnect();
    ArmReconnect();
    return;
  }
  if (core::GetElapsedTicks(FLastHealthTick) <= FTimings.HealthTimeout) {
    SendCommCommand(core::CommandClassOf<typename F::TGetServerHealth>());
    return;
  }
  Disconnect();
  ArmReconnect();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::ArmReconnect() {
  // An armed timer keeps running: the retry stays where it was planned.
  if (FReconnectTimer->Enabled()) return;
  FReconnectTimer->SetInterval(FTimings.ReconnectDelay);
  FReconnectTimer->Start();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::ReconnectTimerFired() {
  FReconnectTimer->Stop();
  if (!IsConnected()) Connect();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DisableTimerFired() {
  FTemporaryDisabled = false;
  FDisableTimer->Stop();
  DoTemporaryEnabled();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoConnected() {
  FLastHealthTick = core::GetTicks();
  FLoggedIn = false;
  FHealthTimer->Start();  // watches the login until it is answered
  TCustomSentrovaProtocolClient::DoConnected();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoDisconnected() {
  FHealthTimer->Stop();
  FLoggedIn = false;
  TCustomSentrovaProtocolClient::DoDisconnected();
  ArmReconnect();
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoInitialized() {
  if (OnInitialized) OnInitialized(Self());
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoTemporaryDisabled() {
  if (OnTemporaryDisabled) OnTemporaryDisabled(Self());
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoTemporaryEnabled() {
  if (OnTemporaryEnabled) OnTemporaryEnabled(Self());
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoCreateSessionResponse(const std::string& Name, TCreateCode ResponseCode,
                                                            TSessionErrorCode SessionErrorCode) {
  if (OnCreateSessionResponse) OnCreateSessionResponse(Self(), Name, ResponseCode, SessionErrorCode);
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoDeleteSessionResponse(const std::string& Name, bool OK) {
  if (OnDeleteSessionResponse) OnDeleteSessionResponse(Self(), Name, OK);
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoClearSessionsResponse(bool OK) {
  if (OnClearSessionsResponse) OnClearSessionsResponse(Self(), OK);
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoSessionReady(const std::string& Name) {
  if (OnSessionReady) OnSessionReady(Self(), Name);
}

template <ProcessingServerClientFamily F>
void TProcessingServerClient<F>::DoSessionInputDataResponse(const std::string& Name, TInputDataCode ResponseCode,
                                                               TSessionErrorCode SessionErrorCode) {
  if (OnSessionInputDataResponse) OnSessionInputDataResponse(Self(), Name, ResponseCode, SessionErrorCode);
}

}  // namespace sentrova::recognition
