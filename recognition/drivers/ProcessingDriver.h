#pragma once
// What every plate-recognition and analytics driver has in common, written
// once over the family's traits (F, the contract ProcessingDriverFamily): its
// connection data (F::TConnection), the TCP sockets it made, its status
// (state, detail text, status text) with the status-change event, and the
// data-received tick with the 15000 ms time-out. F::TDriver is the driver
// family's base class, which the events name as Sender; its status texts come
// from F::kStatusTexts (localisation ids).
//
// States: 0 stopped, 1 connecting, 2 working, 3 error, each text the
// family's format around the detail; an error is not cleared by state 0,
// Stop included. A working driver is timed out 15000 ms after its last data
// note; any other state is timed out at once.
//
// The member definitions are in this header for the family's explicit
// instantiation (recognition/drivers/LPRDriver.cpp,
// recognition/drivers/AnalyticsDriver.cpp); the family headers declare it
// extern.
//
// Threads: a driver lives on the thread that made it (a factory's thread);
// SetStatus and the events run on the caller's thread; the driver takes no
// lock of its own.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/GeneralHelpers.h"
#include "core/LazyInitialization.h"
#include "core/LocaleText.h"
#include "core/Traducao.h"
#include "platform/ThreadSafety.h"
#include "model/DeviceDriver.h"
#include "net/socket/Sockets.h"
#include "net/socket/URLHelpers.h"
#include "recognition/processing/ProcessingFamily.h"

namespace sentrova::recognition {

inline constexpr std::uint32_t kProcessingDriverDataTimeout = 15000;

template <ProcessingDriverFamily F>
class TProcessingDriver : public model::TDeviceDriver {
public:
  using TSelf = typename F::TDriver;
  using TConnection = typename F::TConnection;
  using TNotifyEvent = std::function<void(TSelf* Sender)>;

  explicit TProcessingDriver(const TConnection& ConnectionData) : FConnectionData(ConnectionData) {}
  // Frees every socket still listed.
  ~TProcessingDriver() override { FSockets.clear(); }

  virtual std::string GetHostAddress() const { return net::GetURLAddress(FConnectionData.Address); }
  // A stand-alone socket to the connection's address and port, listed and
  // owned by the driver; its errors are ignored and an exception in its
  // handlers does not close it.
  virtual net::TTCPSocket* CreateTCPSocket();
  virtual void FreeTCPSocket(net::TTCPSocket* Socket);
  virtual void NoteDataReceived() { FLastDataTick = core::GetTicks(); }
  virtual void Start() { FStarted = true; }
  virtual void Stop() {
    FStarted = false;
    SetStatusStopped();
  }
  virtual void InputVideoFrame(const core::TVideoFrame& VideoFrame) {}
  virtual int GetLostFramesCount() { return 0; }
  virtual bool TimedOut();
  virtual std::uint32_t TimedOutTime();

  void SetStatus(std::uint8_t State, const std::string& Detail);
  void SetStatusConnecting() { SetStatus(1, core::TranslateText(F::kStatusTexts.ConnectingDetail)); }
  void SetStatusWorking() { SetStatus(2, core::TranslateText(F::kStatusTexts.WorkingDetail)); }
  void SetStatusStopped() { SetStatus(0, ""); }

  const TConnection& ConnectionData() const { return FConnectionData; }
  int SocketCount() const { return static_cast<int>(FSockets.size()); }
  bool Started() const { return FStarted; }
  std::uint8_t Status() const { return FStatus; }
  const std::string& StatusDetail() const { return FStatusDetail; }
  const std::string& StatusText() const { return FStatusText; }
  std::uint32_t LastDataTick() const { return FLastDataTick; }

  TNotifyEvent OnStatusChange;

protected:
  virtual void DoStatusChange() {
    if (OnStatusChange) OnStatusChange(static_cast<TSelf*>(this));
  }

private:
  TConnection FConnectionData;
  std::vector<std::unique_ptr<net::TTCPSocket>> FSockets;
  bool FStarted = false;
  std::uint8_t FStatus = 0;
  std::string FStatusDetail;
  std::string FStatusText;
  std::uint32_t FLastDataTick = 0;
};

// A driver class an edge device or edge server may name: its name and how to
// make one of the family's drivers from connection data.
template <ProcessingDriverFamily F>
struct TProcessingDriverClassInfo {
  std::string Name;
  std::function<std::unique_ptr<typename F::TDriver>(const typename F::TConnection&)> Create;
};

// A family's process-wide list of such classes, made on first use (through
// core::TSingletonLazyFactory) and filled at start-up. Any thread.
template <ProcessingDriverFamily F>
class TProcessingDriverClassList {
public:
  using TInfo = TProcessingDriverClassInfo<F>;

  static TProcessingDriverClassList& Instance() {
    return *core::TSingletonLazyFactory<TProcessingDriverClassList>::Singleton();
  }
  // A name already there gets the new maker.
  void Register(TInfo Info) {
    platform::TMutexLock guard(Lock);
    for (auto& existing : Items) {
      if (core::SameTextLocale(existing->Name, Info.Name)) {
        existing->Create = std::move(Info.Create);
        return;
      }
    }
    Items.push_back(std::make_unique<TInfo>(std::move(Info)));
  }
  // The class registered under Name (ignoring case); nullptr when none.
  const TInfo* Locate(std::string_view Name) {
    if (Name.empty()) return nullptr;
    platform::TMutexLock guard(Lock);
    for (const auto& item : Items) {
      if (core::SameTextLocale(item->Name, Name)) return item.get();
    }
    return nullptr;
  }
  void Clear() {
    platform::TMutexLock guard(Lock);
    Items.clear();
  }

private:
  platform::TMutex Lock;
  // Entries stay where they are made: lookups hand out their addresses.
  std::vector<std::unique_ptr<TInfo>> Items GUARDED_BY(Lock);
};

// ---------------------------------------------------------------------------

template <ProcessingDriverFamily F>
net::TTCPSocket* TProcessingDriver<F>::CreateTCPSocket() {
  auto socket = std::make_unique<net::TTCPSocket>();
  socket->SetAddr(GetHostAddress());
  socket->SetPort(std::to_string(FConnectionData.Port));
  socket->SetUseSSL(FConnectionData.UseSSL);
  socket->OnError = [](net::TBaseSocket*) {};
  socket->OnBgException = [](net::TBaseSocket*, const std::exception&, bool& canClose) { canClose = false; };
  FSockets.push_back(std::move(socket));
  return FSockets.back().get();
}

template <ProcessingDriverFamily F>
void TProcessingDriver<F>::FreeTCPSocket(net::TTCPSocket* Socket) {
  const auto found = std::find_if(FSockets.begin(), FSockets.end(), [&](const auto& s) { return s.get() == Socket; });
  if (found != FSockets.end()) FSockets.erase(found);
}

template <ProcessingDriverFamily F>
bool TProcessingDriver<F>::TimedOut() {
  if (FStatus != 2) return true;
  return core::GetElapsedTicks(FLastDataTick) >= kProcessingDriverDataTimeout;
}

template <ProcessingDriverFamily F>
std::uint32_t TProcessingDriver<F>::TimedOutTime() {
  if (!TimedOut()) return 0;
  const std::uint32_t elapsed = core::GetElapsedTicks(FLastDataTick);
  switch (FStatus) {
    case 1:
    case 3: return elapsed;
    case 2: return elapsed - kProcessingDriverDataTimeout;
    default: return 0;
  }
}

template <ProcessingDriverFamily F>
void TProcessingDriver<F>::SetStatus(std::uint8_t State, const std::string& Detail) {
  if (State == 1 || State == 2 || (State == 3 && FStatus != 3)) NoteDataReceived();
  if (State == 0 && FStatus == 3) return;
  FStatus = State;
  FStatusDetail = Detail;
  const auto fill = [&](const char* id) {
    std::string text = core::TranslateText(id);
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, Detail);
    return text;
  };
  switch (State) {
    case 1: FStatusText = fill(F::kStatusTexts.Connecting); break;
    case 2: FStatusText = fill(F::kStatusTexts.Working); break;
    case 3: FStatusText = fill(F::kStatusTexts.Error); break;
    default: FStatusText = Detail; break;
  }
  DoStatusChange();
}

}  // namespace sentrova::recognition
