#pragma once
// The parked-request managers: one process-wide manager per outside service
// whose delivery is not finished by the HTTP answer alone. A manager keeps the
// deliveries that were sent and are not finished yet (the parked requests) and
// finishes them when the outside system's answer comes in through the gateway
// (Cortex, MuralhaPaulista, ReceitaFederal) or when they waited longer than the
// service's WaitTimeout.
//
//   TCortexRequestsManager, TMuralhaPaulistaRequestsManager,
//   TReceitaFederalRequestsManager   callbacks by plate; the time-out fails
//   TAlertaBrasilRequestsManager,
//   TONERequestsManager              a watch only; the time-out fails
//   TMuralhaPaulistaV1_3RequestsManager  offers stored images to the gateway;
//                                    the time-out finishes as a success
//   TSpikeBridgeRequestsManager      every tick drops every item, finishing none
//
// All seven are one template, TParkedRequestsManager, with per-service traits.
//
// Ownership: a manager never owns a driver. An item holds a weak reference to
// its driver (and the driver's address, to find it again); a driver that has
// gone is skipped, never called. A manager itself lives in a std::shared_ptr:
// Instance() hands out a reference, so a thread that got the manager keeps it
// alive for the length of its call even while the server frees it.
//
// Finishing at most once: whoever finishes a parked request takes its item out
// of the manager first, under the manager's one lock. CheckTimeouts and
// AddResponse take the items they finish out under the lock and call the
// drivers after releasing it (so a driver's report and the request controller
// behind it never run under the manager's lock). Every other path that
// finishes a parked request (a failed send, a direct answer, a request error)
// calls RemoveRequest first and reports only when it answered true. Respond's
// own first-call-wins rule is a second guard, not the first.
//
// How a driver uses its manager (TCortexRequestsManager as the example):
//   - park in Initialize, the second construction step, where shared_from_this
//     already works (the constructor cannot hand out a reference to itself):
//     Manager->AddRequest(plate, std::static_pointer_cast<TSelf>(shared_from_this()));
//     its DoSendRequest calls DeferResponse, since the result comes later;
//   - take itself out in its destructor: Manager->RemoveRequest(this);
//   - on a failure of its own: if (Manager->RemoveRequest(this)) Respond(...).
// The driver class derives from the manager's action interface as well
// (TWatchedRequest, TCallbackRequest, TImageOfferRequest), through which the
// manager finishes it.
//
// Threads: the manager is made, and its timer fires, on the thread that made it
// (the main service thread, which pumps its message queue); it is freed there
// too. AddRequest, RemoveRequest, AddResponse, Count and TimerEnabled may be
// called from any thread.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/shared/PlatewiseServerTypes.h"
#include "bridge/drivers/BridgeRequest.h"
#include "core/ServiceTimer.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

struct TPlatewiseRequestContext;

// The reason of a parked request that the time-out fails, followed by the plate.
inline constexpr std::string_view kNoResponseForPlate = "No response for plate ";
// The log source of the MuralhaPaulistaV1_3 manager's tick line.
inline constexpr std::string_view kMuralhaPaulistaV1_3ManagerName = "Muralha Paulista V1_3";

// ---------------------------------------------------------------------------
// What a manager calls of its drivers. A driver class derives from
// TBridgeRequest (through its HTTP variant) and from the interface of its
// manager. The manager calls these only while it holds a strong reference to
// the driver, on the thread named, without holding its own lock.

// Drivers of Cortex, MuralhaPaulista, ReceitaFederal, AlertaBrasil and ONE.
class TWatchedRequest {
public:
  virtual ~TWatchedRequest() = default;
  // The time-out passed: finish the request as failed. Reason is
  // kNoResponseForPlate followed by the plate; a driver may report its own.
  // Main service thread.
  virtual void RequestTimedOut(const std::string& Reason) = 0;
};

// Drivers of Cortex, MuralhaPaulista and ReceitaFederal.
class TCallbackRequest : public TWatchedRequest {
public:
  // The outside system posted its answer for the request's plate: finish the
  // request from that body (Response, the callback's JSON as text) and log
  // "Event found for <plate>". A handler thread of the gateway.
  virtual void ResponseReceived(const std::string& Response) = 0;
};

// The MuralhaPaulistaV1_3 driver.
class TImageOfferRequest {
public:
  virtual ~TImageOfferRequest() = default;
  // Serves the stored image named IDParam to the gateway request of Context
  // (status, header and bytes written straight to the connection). Finishes
  // nothing. A handler thread of the gateway; any number of times.
  virtual void ProcessImage(TPlatewiseRequestContext& Context, std::string_view IDParam) = 0;
  // Called right after the time-out reported the request's success: the
  // stored image is to be deleted with the driver. Main service thread.
  virtual void ProcessItemFinish() = 0;
};

// The driver of an item: not owned. Actions points at the same object as
// Driver, seen through the manager's interface, and is used only while Driver
// has been locked; Key is the driver's address, compared, never dereferenced.
template <class TActions>
struct TParkedRequestRef {
  using TActionsType = TActions;

  std::weak_ptr<TBridgeRequest> Driver;
  TActions* Actions = nullptr;
  const TBridgeRequest* Key = nullptr;

  template <class TDriver>
    requires std::derived_from<TDriver, TBridgeRequest> && std::derived_from<TDriver, TActions>
  static TParkedRequestRef Of(const std::shared_ptr<TDriver>& driver) {
    TParkedRequestRef ref;
    ref.Driver = std::static_pointer_cast<TBridgeRequest>(driver);
    ref.Actions = driver.get();
    ref.Key = driver.get();
    return ref;
  }
};

// ---------------------------------------------------------------------------
// Item records, one per parked request. Create fills the values and stamps
// TimestampRequest with the current tick count (GetTicks). The service data
// text is empty except in the MuralhaPaulistaV1_3 item, where it holds the
// stored image's file GUID.

struct TCortexRequestItem {
  std::string LicensePlate;
  std::string CortexData;
  TParkedRequestRef<TCallbackRequest> Request;
  std::uint32_t TimestampRequest = 0;
  static TCortexRequestItem Create(std::string_view ALicensePlate, std::string_view ACortexData,
                                   TParkedRequestRef<TCallbackRequest> ARequest);
};

struct TMuralhaPaulistaRequestItem {
  std::string LicensePlate;
  std::string MuralhaPaulistaData;
  TParkedRequestRef<TCallbackRequest> Request;
  std::uint32_t TimestampRequest = 0;
  static TMuralhaPaulistaRequestItem Create(std::string_view ALicensePlate, std::string_view AMuralhaPaulistaData,
                                            TParkedRequestRef<TCallbackRequest> ARequest);
};

struct TMuralhaPaulistaV1_3RequestItem {
  std::string LicensePlate;
  std::string MuralhaPaulistaData;  // the stored image's file GUID
  std::uint32_t TimestampRequest = 0;
  TParkedRequestRef<TImageOfferRequest> Request;
  static TMuralhaPaulistaV1_3RequestItem Create(std::string_view ALicensePlate, std::string_view AMuralhaPaulistaData,
                                                TParkedRequestRef<TImageOfferRequest> ARequest);
};

struct TReceitaFederalRequestItem {
  std::string LicensePlate;
  std::string ReceitaFederalData;
  TParkedRequestRef<TCallbackRequest> Request;
  std::uint32_t TimestampRequest = 0;
  static TReceitaFederalRequestItem Create(std::string_view ALicensePlate, std::string_view AReceitaFederalData,
                                           TParkedRequestRef<TCallbackRequest> ARequest);
};

struct TAlertaBrasilRequestItem {
  std::string LicensePlate;
  std::string AlertaBrasilData;
  TParkedRequestRef<TWatchedRequest> Request;
  std::uint32_t TimestampRequest = 0;
  static TAlertaBrasilRequestItem Create(std::string_view ALicensePlate, std::string_view AAlertaBrasilData,
                                         TParkedRequestRef<TWatchedRequest> ARequest);
};

struct TONERequestItem {
  std::string LicensePlate;
  std::string ONEData;
  TParkedRequestRef<TWatchedRequest> Request;
  std::uint32_t TimestampRequest = 0;
  static TONERequestItem Create(std::string_view ALicensePlate, std::string_view AONEData,
                                TParkedRequestRef<TWatchedRequest> ARequest);
};

struct TSpikeBridgeRequestItem {
  std::string RecordNumber;
  std::string LicensePlate;
  TParkedRequestRef<TBridgeRequest> Request;
  std::uint32_t TimestampRequest = 0;
  static TSpikeBridgeRequestItem Create(std::string_view ARecordNumber, std::string_view ALicensePlate,
                                        TParkedRequestRef<TBridgeRequest> ARequest);
};

// ---------------------------------------------------------------------------
// Per-service traits.

// What the time-out check does with an expired item.
enum class TParkedExpiry {
  peFail,     // RequestTimedOut (kNoResponseForPlate + plate)
  peSucceed,  // Respond(true, no reason, no data), then ProcessItemFinish
  peDropAll,  // every tick drops every item whatever its age, finishing none
};

class TCortexRequestsManager;
class TMuralhaPaulistaRequestsManager;
class TMuralhaPaulistaV1_3RequestsManager;
class TReceitaFederalRequestsManager;
class TAlertaBrasilRequestsManager;
class TONERequestsManager;
class TSpikeBridgeRequestsManager;

struct TParkedRequestsTraitsBase {
  // False: a tick or a callback that leaves the list empty disables the timer.
  // True: only RemoveRequest does (ticks keep running on an empty list until a
  // driver takes itself out).
  static constexpr bool TimerStopsOnRemove = false;
  // Each tick logs "Requests Manager TotalItems = <count>" under the manager's
  // service name.
  static constexpr bool LogsTotalItems = false;
};

struct TCortexRequestsTraits : TParkedRequestsTraitsBase {
  using TManager = TCortexRequestsManager;
  using TItem = TCortexRequestItem;
  static constexpr TConfigIntegerKey WaitTimeout = ConfigKeys::CortexWaitTimeout;
  static constexpr std::uint32_t TickMs = 1000;
  static constexpr TParkedExpiry Expiry = TParkedExpiry::peFail;
};

struct TMuralhaPaulistaRequestsTraits : TParkedRequestsTraitsBase {
  using TManager = TMuralhaPaulistaRequestsManager;
  using TItem = TMuralhaPaulistaRequestItem;
  static constexpr TConfigIntegerKey WaitTimeout = ConfigKeys::MuralhaPaulistaWaitTimeout;
  static constexpr std::uint32_t TickMs = 1000;
  static constexpr TParkedExpiry Expiry = TParkedExpiry::peFail;
};

struct TMuralhaPaulistaV1_3RequestsTraits : TParkedRequestsTraitsBase {
  using TManager = TMuralhaPaulistaV1_3RequestsManager;
  using TItem = TMuralhaPaulistaV1_3RequestItem;
  static constexpr TConfigIntegerKey WaitTimeout = ConfigKeys::MuralhaPaulistaV1_3WaitTimeout;
  static constexpr std::uint32_t TickMs = 10000;
  static constexpr TParkedExpiry Expiry = TParkedExpiry::peSucceed;
  static constexpr bool TimerStopsOnRemove = true;
  static constexpr bool LogsTotalItems = true;
};

struct TReceitaFederalRequestsTraits : TParkedRequestsTraitsBase {
  using TManager = TReceitaFederalRequestsManager;
  using TItem = TReceitaFederalRequestItem;
  static constexpr TConfigIntegerKey WaitTimeout = ConfigKeys::ReceitaFederalWaitTimeout;
  static constexpr std::uint32_t TickMs = 1000;
  static constexpr TParkedExpiry Expiry = TParkedExpiry::peFail;
};

struct TAlertaBrasilRequestsTraits : TParkedRequestsTraitsBase {
  using TManager = TAlertaBrasilRequestsManager;
  using TItem = TAlertaBrasilRequestItem;
  static constexpr TConfigIntegerKey WaitTimeout = ConfigKeys::AlertaBrasilWaitTimeout;
  static constexpr std::uint32_t TickMs = 1000;
  static constexpr TParkedExpiry Expiry = TParkedExpiry::peFail;
};

struct TONERequestsTraits : TParkedRequestsTraitsBase {
  using TManager = TONERequestsManager;
  using TItem = TONERequestItem;
  static constexpr TConfigIntegerKey WaitTimeout = ConfigKeys::ONEWaitTimeout;
  static constexpr std::uint32_t TickMs = 1000;
  static constexpr TParkedExpiry Expiry = TParkedExpiry::peFail;
};

struct TSpikeBridgeRequestsTraits : TParkedRequestsTraitsBase {
  using TManager = TSpikeBridgeRequestsManager;
  using TItem = TSpikeBridgeRequestItem;
  // Read, and never used: the tick drops every item whatever its age.
  static constexpr TConfigIntegerKey WaitTimeout = ConfigKeys::SpikeBridgeWaitTimeout;
  static constexpr std::uint32_t TickMs = 3000;
  static constexpr TParkedExpiry Expiry = TParkedExpiry::peDropAll;
};

// ---------------------------------------------------------------------------
// The manager.

template <class TTraits>
class TParkedRequestsManager {
public:
  using TManager = typename TTraits::TManager;
  using TItem = typename TTraits::TItem;
  using TActions = typename decltype(TItem::Request)::TActionsType;

  TParkedRequestsManager(const TParkedRequestsManager&) = delete;
  TParkedRequestsManager& operator=(const TParkedRequestsManager&) = delete;

  // Takes the item of Request (the driver's own address) out; true when it was
  // parked here. Any thread. What a driver calls in its destructor, and before
  // it finishes the request itself.
  bool RemoveRequest(const TBridgeRequest* Request);

  // The WaitTimeout of the service's section in milliseconds, with its default
  // and clamp (10 up to the service's maximum). Read anew at every call; the
  // manager itself reads it once, when made. Any thread. Throws the settings
  // file's error when the file cannot be read.
  static std::uint32_t ReadWaitTimeout();

  // One pass of the time-out check: the timer's handler, run on the thread
  // that made the manager. Expired items are taken out and then finished as
  // the service's traits say; an exception of a driver is dropped. Callable
  // directly, from any thread, for a pass without waiting for the timer.
  void CheckTimeouts();

  // Parked items now. Any thread.
  std::size_t Count() const;
  // Whether the time-out timer runs; false when the manager has no timer (no
  // service timer thread existed when it was made). Any thread.
  bool TimerEnabled() const;
  // The WaitTimeout read when the manager was made.
  std::uint32_t RequestTimeoutMs() const { return FRequestTimeoutMs; }

  // The process-wide manager of this service, or null when none exists (no
  // server, or the server is being freed). Hold the reference for the length
  // of the call. Any thread.
  static std::shared_ptr<TManager> Instance();
  // Makes a manager on the calling thread (the one that will run its time-out
  // checks) and makes it the process-wide one, replacing one that exists
  // (which stays with whoever holds it). Returns it.
  static std::shared_ptr<TManager> CreateInstance();
  // Frees Manager: when it is the process-wide one, that is cleared first;
  // then its timer is freed (on the calling thread, the one that made it) and
  // the reference dropped. Requests still parked are dropped unfinished; a
  // thread still holding the manager may finish its call safely. Null: nothing.
  static void FreeInstance(std::shared_ptr<TManager> Manager);

protected:
  // Reads FRequestTimeoutMs, then makes the disabled timer on the calling
  // thread. ServiceName is the log source of the tick line, where the traits
  // ask for one.
  explicit TParkedRequestsManager(std::string ServiceName = {});
  // Frees the timer (when FreeInstance has not already); the creating thread.
  ~TParkedRequestsManager();

  // Appends Item under the lock and enables the timer. Items of drivers that
  // have gone without taking themselves out are dropped on the way, so that a
  // driver made later at the same address never meets one of them.
  void Park(TItem Item);

  // Enables or disables the timer. The timer's own lock is taken under FLock,
  // never the other way round.
  void SetTimerEnabledLocked(bool Value) REQUIRES(FLock);

  const std::string FServiceName;
  const std::uint32_t FRequestTimeoutMs;
  // The one list lock. Never held while calling a driver or the log.
  mutable platform::TMutex FLock;
  // Null once freed or when no timer could be made. Made and freed on the
  // thread that made the manager (ReleaseTimer takes it out under the lock and
  // frees it after).
  core::TServiceTimerPtr FManagementTimer GUARDED_BY(FLock);
  // Insertion order.
  std::vector<TItem> FList GUARDED_BY(FLock);

private:
  void ReleaseTimer() EXCLUDES(FLock);
  // The index of the first item whose driver is Request, else -1.
  static std::ptrdiff_t IndexOfRequest(const TBridgeRequest* Request, const std::vector<TItem>& List);
};

// A manager whose drivers park by plate alone.
template <class TTraits>
class TPlateRequestsManager : public TParkedRequestsManager<TTraits> {
public:
  // Parks Request for LicensePlate (the event's plate as posted). Any thread
  // (the request thread that builds the driver).
  template <class TDriver>
    requires std::derived_from<TDriver, TBridgeRequest> &&
             std::derived_from<TDriver, typename TParkedRequestsManager<TTraits>::TActions>
  void AddRequest(std::string_view LicensePlate, const std::shared_ptr<TDriver>& Request) {
    using TRef = decltype(TTraits::TItem::Request);
    this->Park(TTraits::TItem::Create(LicensePlate, {}, TRef::Of(Request)));
  }

protected:
  using TParkedRequestsManager<TTraits>::TParkedRequestsManager;
};

// A manager that the gateway hands callbacks to.
template <class TTraits>
class TCallbackRequestsManager : public TPlateRequestsManager<TTraits> {
public:
  // The outside system's answer for LicensePlate: every request parked for a
  // plate equal to it without regard to case (locale-aware) is taken out and
  // finished with ResponseReceived(Response); an exception of a driver is
  // dropped. A plate with nothing parked changes nothing. Any thread (a
  // gateway handler thread).
  void AddResponse(std::string_view LicensePlate, const std::string& Response);

protected:
  using TPlateRequestsManager<TTraits>::TPlateRequestsManager;
};

class TCortexRequestsManager final : public TCallbackRequestsManager<TCortexRequestsTraits> {
public:
  TCortexRequestsManager() = default;
};

class TMuralhaPaulistaRequestsManager final : public TCallbackRequestsManager<TMuralhaPaulistaRequestsTraits> {
public:
  TMuralhaPaulistaRequestsManager() = default;
};

class TReceitaFederalRequestsManager final : public TCallbackRequestsManager<TReceitaFederalRequestsTraits> {
public:
  TReceitaFederalRequestsManager() = default;

  // The most origins whose session cookie is kept at once.
  static constexpr std::size_t kMaxCookieOrigins = 32;

  // The session cookie that the service at Origin set ("scheme://host:port",
  // as platform::HttpOrigin reads the delivery's URL), shared by the
  // ReceitaFederal deliveries to that origin and sent to no other: the URL is
  // each client's own service field, so a cookie one service set must never
  // reach a service another client names. Empty until that origin's first
  // answer that brings one, and for an empty Origin. Counts as a use of the
  // origin's cookie (see StoreSetCookie). Any thread.
  std::string GetSetCookie(std::string_view Origin);
  // Stores Value for Origin when that origin has none yet (its first one
  // stays: it is never replaced, nor cleared while the origin is in use);
  // true when it was stored. At most kMaxCookieOrigins origins are kept:
  // storing one more lets the origin whose cookie was used least recently go
  // (its service sets a new one with its next answer), so clients that name
  // ever new origins cannot grow the table. Any thread.
  bool StoreSetCookie(std::string_view Origin, std::string_view Value);
  // How many origins have a cookie kept. Any thread.
  std::size_t CookieOrigins() const;

private:
  struct TOriginCookie {
    std::string Origin;
    std::string Value;
    std::uint64_t LastUse = 0;  // FCookieUses when the cookie was last stored or asked for
  };
  // Searched linearly: it holds a few origins.
  std::vector<TOriginCookie> FSetCookie GUARDED_BY(FLock);
  std::uint64_t FCookieUses GUARDED_BY(FLock) = 0;
};

class TAlertaBrasilRequestsManager final : public TPlateRequestsManager<TAlertaBrasilRequestsTraits> {
public:
  TAlertaBrasilRequestsManager() = default;
};

class TONERequestsManager final : public TPlateRequestsManager<TONERequestsTraits> {
public:
  TONERequestsManager() = default;
};

class TMuralhaPaulistaV1_3RequestsManager final : public TParkedRequestsManager<TMuralhaPaulistaV1_3RequestsTraits> {
public:
  explicit TMuralhaPaulistaV1_3RequestsManager(
      std::string AServiceName = std::string(kMuralhaPaulistaV1_3ManagerName));

  // Parks Request, whose stored image is FileGUID + ".jpeg". Any thread.
  template <class TDriver>
    requires std::derived_from<TDriver, TBridgeRequest> && std::derived_from<TDriver, TImageOfferRequest>
  void AddRequest(std::string_view LicensePlate, std::string_view FileGUID, const std::shared_ptr<TDriver>& Request) {
    Park(TMuralhaPaulistaV1_3RequestItem::Create(LicensePlate, FileGUID,
                                                 TParkedRequestRef<TImageOfferRequest>::Of(Request)));
  }

  // A download of the gateway's image endpoint; IDParam is the request's first
  // query parameter (the file name the driver put into the image URL). The
  // parked request whose GUID + ".jpeg" equals IDParam without regard to case
  // serves it (ProcessImage); when there is none the answer is 404
  // {"error":"File not found","path":"<IDParam>"}. Finishes nothing. The
  // transfer runs without the list lock, the driver kept alive meanwhile.
  // A gateway handler thread.
  void AddResponse(TPlatewiseRequestContext& Context, std::string_view IDParam);

private:
  // The index of the first item whose GUID + ".jpeg" equals FileName without
  // regard to case, else -1.
  static std::ptrdiff_t IndexOfFileName(std::string_view FileName, const std::vector<TItem>& List);
};

class TSpikeBridgeRequestsManager final : public TParkedRequestsManager<TSpikeBridgeRequestsTraits> {
public:
  TSpikeBridgeRequestsManager() = default;

  // Registers Request for the length of its delivery. Any thread.
  template <class TDriver>
    requires std::derived_from<TDriver, TBridgeRequest>
  void AddRequest(std::string_view RecordNumber, std::string_view LicensePlate,
                  const std::shared_ptr<TDriver>& Request) {
    Park(TSpikeBridgeRequestItem::Create(RecordNumber, LicensePlate, TParkedRequestRef<TBridgeRequest>::Of(Request)));
  }
};

// ---------------------------------------------------------------------------
// The seven process-wide managers, as the server holds them. Made on the main
// service thread, which runs their time-out checks, in the order Cortex,
// MuralhaPaulista, MuralhaPaulistaV1_3, AlertaBrasil, ONE, ReceitaFederal,
// SpikeBridge; freed on that thread in the order Cortex, MuralhaPaulistaV1_3,
// MuralhaPaulista, AlertaBrasil, ReceitaFederal, ONE, SpikeBridge. The server
// makes it before anything that parks requests and frees it after the HTTP
// server and the request manager are gone. Each manager is reached through
// its class's Instance() while this object lives.
class TParkedRequestManagers {
public:
  // Throws what a manager's construction throws (the settings file cannot be
  // read); the managers already made are freed again.
  TParkedRequestManagers();
  ~TParkedRequestManagers();
  TParkedRequestManagers(const TParkedRequestManagers&) = delete;
  TParkedRequestManagers& operator=(const TParkedRequestManagers&) = delete;

private:
  void FreeAll();

  std::shared_ptr<TCortexRequestsManager> Cortex;
  std::shared_ptr<TMuralhaPaulistaRequestsManager> MuralhaPaulista;
  std::shared_ptr<TMuralhaPaulistaV1_3RequestsManager> MuralhaPaulistaV1_3;
  std::shared_ptr<TAlertaBrasilRequestsManager> AlertaBrasil;
  std::shared_ptr<TONERequestsManager> ONE;
  std::shared_ptr<TReceitaFederalRequestsManager> ReceitaFederal;
  std::shared_ptr<TSpikeBridgeRequestsManager> SpikeBridge;
};

}  // namespace sentrova::bridge
