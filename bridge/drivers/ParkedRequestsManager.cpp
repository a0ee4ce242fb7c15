#include "bridge/drivers/ParkedRequestsManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "bridge/shared/PlatewiseLog.h"
#include "bridge/shared/PlatewiseServerUtils.h"
#include "bridge/PlatewiseWebUtils.h"
#include "core/GeneralHelpers.h"
#include "core/LocaleText.h"
#include "core/ProcessInstance.h"
#include "core/ServiceTimer.h"
#include "platform/HttpServer.h"

namespace sentrova::bridge {

namespace {

// The process-wide manager of one class, set by CreateInstance and cleared by
// FreeInstance.
template <class TManager>
constinit core::TProcessInstance<TManager> processManager;

// Calls a driver's finishing operation while holding a strong reference to it,
// so that it cannot be freed during the call; a driver that has already gone
// (freed, or in its destructor) is skipped. What the driver throws is dropped:
// one failing request must not stop the others of the pass.
template <class TActions, class TCall>
void FinishParked(const TParkedRequestRef<TActions>& ref, TCall&& call) {
  const std::shared_ptr<TBridgeRequest> driver = ref.Driver.lock();
  if (!driver) return;
  try {
    call(*driver, *ref.Actions);
  } catch (...) {
  }
}

// An answer written straight to the connection: the header at once, then the
// body. A failed write is dropped: the client has gone.
void WriteDirectAnswer(TPlatewiseRequestContext& context, int status, std::string_view contentType,
                       std::string_view body) {
  platform::HttpResponse& response = context.Response;
  response.Status = status;
  response.Reason.reset();
  response.ContentType = std::string(contentType);
  response.Headers.Set("Content-Length", std::to_string(body.size()));
  response.Headers.Set("Connection", "close");
  response.Body.clear();
  try {
    if (context.Connection.WriteHead(response) && !body.empty()) context.Connection.WriteRaw(body);
  } catch (...) {
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Item records

TCortexRequestItem TCortexRequestItem::Create(std::string_view ALicensePlate, std::string_view ACortexData,
                                              TParkedRequestRef<TCallbackRequest> ARequest) {
  return {std::string(ALicensePlate), std::string(ACortexData), std::move(ARequest), core::GetTicks()};
}

TMuralhaPaulistaRequestItem TMuralhaPaulistaRequestItem::Create(std::string_view ALicensePlate,
                                                                std::string_view AMuralhaPaulistaData,
                                                                TParkedRequestRef<TCallbackRequest> ARequest) {
  return {std::string(ALicensePlate), std::string(AMuralhaPaulistaData), std::move(ARequest), core::GetTicks()};
}

TMuralhaPaulistaV1_3RequestItem TMuralhaPaulistaV1_3RequestItem::Create(
    std::string_view ALicensePlate, std::string_view AMuralhaPaulistaData,
    TParkedRequestRef<TImageOfferRequest> ARequest) {
  return {std::string(ALicensePlate), std::string(AMuralhaPaulistaData), core::GetTicks(), std::move(ARequest)};
}

TReceitaFederalRequestItem TReceitaFederalRequestItem::Create(std::string_view ALicensePlate,
                                                              std::string_view AReceitaFederalData,
                                                              TParkedRequestRef<TCallbackRequest> ARequest) {
  return {std::string(ALicensePlate), std::string(AReceitaFederalData), std::move(ARequest), core::GetTicks()};
}

TAlertaBrasilRequestItem TAlertaBrasilRequestItem::Create(std::string_view ALicensePlate,
                                                          std::string_view AAlertaBrasilData,
                                                          TParkedRequestRef<TWatchedRequest> ARequest) {
  return {std::string(ALicensePlate), std::string(AAlertaBrasilData), std::move(ARequest), core::GetTicks()};
}

TONERequestItem TONERequestItem::Create(std::string_view ALicensePlate, std::string_view AONEData,
                                        TParkedRequestRef<TWatchedRequest> ARequest) {
  return {std::string(ALicensePlate), std::string(AONEData), std::move(ARequest), core::GetTicks()};
}

TSpikeBridgeRequestItem TSpikeBridgeRequestItem::Create(std::string_view ARecordNumber, std::string_view ALicensePlate,
                                                        TParkedRequestRef<TBridgeRequest> ARequest) {
  return {std::string(ARecordNumber), std::string(ALicensePlate), std::move(ARequest), core::GetTicks()};
}

// ---------------------------------------------------------------------------
// TParkedRequestsManager

template <class TTraits>
TParkedRequestsManager<TTraits>::TParkedRequestsManager(std::string ServiceName)
    : FServiceName(std::move(ServiceName)), FRequestTimeoutMs(ReadWaitTimeout()) {
  // Made after the time-out was read, so that a settings file that cannot be
  // read leaves no timer behind. Null when no service timer thread exists: the
  // manager then works, but only explicit CheckTimeouts passes expire items.
  core::TServiceTimerPtr timer = core::MakeServiceTimer();
  if (timer) {
    timer->SetInterval(TTraits::TickMs);
    // The timer is freed (ReleaseTimer) before the manager goes, on the thread
    // that runs this handler, so the handler never outlives the manager.
    timer->SetOnTimer([this](core::TServiceTimer*) { CheckTimeouts(); });
  }
  platform::TMutexLock guard(FLock);
  FManagementTimer = std::move(timer);
}

template <class TTraits>
TParkedRequestsManager<TTraits>::~TParkedRequestsManager() {
  ReleaseTimer();
  // Requests still parked are dropped unfinished with the list; the items'
  // weak references keep no driver alive.
}

template <class TTraits>
void TParkedRequestsManager<TTraits>::ReleaseTimer() {
  core::TServiceTimerPtr timer;
  {
    platform::TMutexLock guard(FLock);
    timer = std::move(FManagementTimer);
  }
  if (!timer) return;
  // Detached first: should the timer outlive this call (no timer thread is
  // left to free it), it can neither fire nor reach this manager.
  timer->SetEnabled(false);
  timer->SetOnTimer(nullptr);
  timer.reset();  // freed here, on the thread that made it, outside the list lock
}

template <class TTraits>
void TParkedRequestsManager<TTraits>::SetTimerEnabledLocked(bool Value) {
  if (FManagementTimer != nullptr) FManagementTimer->SetEnabled(Value);
}

template <class TTraits>
std::uint32_t TParkedRequestsManager<TTraits>::ReadWaitTimeout() {
  // TConfig::Read applies the key's default and its clamp (10 up to the maximum).
  return static_cast<std::uint32_t>(TConfig::Read(TTraits::WaitTimeout));
}

template <class TTraits>
std::ptrdiff_t TParkedRequestsManager<TTraits>::IndexOfRequest(const TBridgeRequest* Request,
                                                               const std::vector<TItem>& List) {
  for (std::size_t i = 0; i < List.size(); ++i) {
    if (List[i].Request.Key == Request) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

template <class TTraits>
void TParkedRequestsManager<TTraits>::Park(TItem Item) {
  platform::TMutexLock guard(FLock);
  std::erase_if(FList, [](const TItem& item) { return item.Request.Driver.expired(); });
  FList.push_back(std::move(Item));
  SetTimerEnabledLocked(true);  // no change, and no restarted period, when it already runs
}

template <class TTraits>
bool TParkedRequestsManager<TTraits>::RemoveRequest(const TBridgeRequest* Request) {
  platform::TMutexLock guard(FLock);
  const std::ptrdiff_t index = IndexOfRequest(Request, FList);
  if (index >= 0) FList.erase(FList.begin() + index);
  // Also when nothing was found: after the tick that emptied the list, the
  // driver's own removal is what stops the timer.
  if constexpr (TTraits::TimerStopsOnRemove) {
    if (FList.empty()) SetTimerEnabledLocked(false);
  }
  return index >= 0;
}

template <class TTraits>
void TParkedRequestsManager<TTraits>::CheckTimeouts() {
  std::vector<TItem> expired;
  std::size_t totalItems = 0;
  {
    platform::TMutexLock guard(FLock);
    totalItems = FList.size();
    if constexpr (TTraits::Expiry == TParkedExpiry::peDropAll) {
      expired.swap(FList);  // dropped below, outside the lock, finishing none
      SetTimerEnabledLocked(false);
    } else {
      // Last to first, as the items are deleted in place.
      for (std::size_t i = FList.size(); i-- > 0;) {
        if (core::GetElapsedTicks(FList[i].TimestampRequest) >= FRequestTimeoutMs) {
          expired.push_back(std::move(FList[i]));
          FList.erase(FList.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if constexpr (!TTraits::TimerStopsOnRemove) {
        if (FList.empty()) SetTimerEnabledLocked(false);
      }
    }
  }

  if constexpr (TTraits::LogsTotalItems) {
    TPlatewiseLog::Log(FServiceName, "Requests Manager TotalItems = " + std::to_string(totalItems));
  }

  if constexpr (TTraits::Expiry == TParkedExpiry::peFail) {
    for (const TItem& item : expired) {
      FinishParked(item.Request, [&item](TBridgeRequest&, TActions& request) {
        request.RequestTimedOut(std::string(kNoResponseForPlate) + item.LicensePlate);
      });
    }
  } else if constexpr (TTraits::Expiry == TParkedExpiry::peSucceed) {
    for (const TItem& item : expired) {
      FinishParked(item.Request, [](TBridgeRequest& driver, TActions& request) {
        driver.Respond(true, {}, {});
        request.ProcessItemFinish();
      });
    }
  }
}

template <class TTraits>
std::size_t TParkedRequestsManager<TTraits>::Count() const {
  platform::TMutexLock guard(FLock);
  return FList.size();
}

template <class TTraits>
bool TParkedRequestsManager<TTraits>::TimerEnabled() const {
  platform::TMutexLock guard(FLock);
  return FManagementTimer != nullptr && FManagementTimer->Enabled();
}

template <class TTraits>
std::shared_ptr<typename TTraits::TManager> TParkedRequestsManager<TTraits>::Instance() {
  return processManager<TManager>.Get();
}

template <class TTraits>
std::shared_ptr<typename TTraits::TManager> TParkedRequestsManager<TTraits>::CreateInstance() {
  auto manager = std::make_shared<TManager>();
  // The one replaced is only dropped here; its owner still holds it and frees it.
  processManager<TManager>.Exchange(manager);
  return manager;
}

template <class TTraits>
void TParkedRequestsManager<TTraits>::FreeInstance(std::shared_ptr<TManager> Manager) {
  if (!Manager) return;
  // Cleared first, so that no new caller finds the manager while it goes.
  processManager<TManager>.Release(Manager);
  // The timer now, on this thread (the one that made it): a caller that still
  // holds the manager may drop the last reference on another thread.
  static_cast<TParkedRequestsManager&>(*Manager).ReleaseTimer();
  Manager.reset();
}

// ---------------------------------------------------------------------------
// TCallbackRequestsManager

template <class TTraits>
void TCallbackRequestsManager<TTraits>::AddResponse(std::string_view LicensePlate, const std::string& Response) {
  using TItem = typename TTraits::TItem;
  std::vector<TItem> matched;
  {
    platform::TMutexLock guard(this->FLock);
    auto& list = this->FList;
    for (std::size_t i = list.size(); i-- > 0;) {
      if (core::SameTextLocale(list[i].LicensePlate, LicensePlate)) {
        matched.push_back(std::move(list[i]));
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (list.empty()) this->SetTimerEnabledLocked(false);
  }
  for (const TItem& item : matched) {
    FinishParked(item.Request,
                 [&Response](TBridgeRequest&, TCallbackRequest& request) { request.ResponseReceived(Response); });
  }
}

// ---------------------------------------------------------------------------
// TReceitaFederalRequestsManager

std::string TReceitaFederalRequestsManager::GetSetCookie(std::string_view Origin) {
  platform::TMutexLock guard(FLock);
  for (TOriginCookie& cookie : FSetCookie) {
    if (cookie.Origin == Origin) {
      cookie.LastUse = ++FCookieUses;
      return cookie.Value;
    }
  }
  return {};
}

bool TReceitaFederalRequestsManager::StoreSetCookie(std::string_view Origin, std::string_view Value) {
  if (Origin.empty() || Value.empty()) return false;
  platform::TMutexLock guard(FLock);
  for (TOriginCookie& cookie : FSetCookie) {
    if (cookie.Origin == Origin) {
      cookie.LastUse = ++FCookieUses;
      return false;
    }
  }
  if (FSetCookie.size() >= kMaxCookieOrigins) {
    const auto oldest =
        std::min_element(FSetCookie.begin(), FSetCookie.end(),
                         [](const TOriginCookie& a, const TOriginCookie& b) { return a.LastUse < b.LastUse; });
    FSetCookie.erase(oldest);
  }
  FSetCookie.push_back({std::string(Origin), std::string(Value), ++FCookieUses});
  return true;
}

std::size_t TReceitaFederalRequestsManager::CookieOrigins() const {
  platform::TMutexLock guard(FLock);
  return FSetCookie.size();
}

// ---------------------------------------------------------------------------
// TMuralhaPaulistaV1_3RequestsManager

TMuralhaPaulistaV1_3RequestsManager::TMuralhaPaulistaV1_3RequestsManager(std::string AServiceName)
    : TParkedRequestsManager(std::move(AServiceName)) {}

std::ptrdiff_t TMuralhaPaulistaV1_3RequestsManager::IndexOfFileName(std::string_view FileName,
                                                                    const std::vector<TItem>& List) {
  for (std::size_t i = 0; i < List.size(); ++i) {
    if (core::SameTextLocale(List[i].MuralhaPaulistaData + ".jpeg", FileName)) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

void TMuralhaPaulistaV1_3RequestsManager::AddResponse(TPlatewiseRequestContext& Context, std::string_view IDParam) {
  std::shared_ptr<TBridgeRequest> driver;
  TImageOfferRequest* offer = nullptr;
  {
    platform::TMutexLock guard(FLock);
    const std::ptrdiff_t index = IndexOfFileName(IDParam, FList);
    if (index >= 0) {
      const auto& ref = FList[static_cast<std::size_t>(index)].Request;
      driver = ref.Driver.lock();
      offer = ref.Actions;
    }
  }
  if (driver) {
    // Served without the list lock: a slow download must not hold up parking,
    // removals and time-outs. The strong reference keeps the driver, and so
    // its stored image, alive until the transfer ends.
    offer->ProcessImage(Context, IDParam);
    return;
  }
  const nlohmann::ordered_json path = std::string(IDParam);
  const std::string body = R"({"error":"File not found","path":)" +
                           CompactJSONText(path) + "}";
  WriteDirectAnswer(Context, 404, "application/json", body);
}

// ---------------------------------------------------------------------------
// TParkedRequestManagers

TParkedRequestManagers::TParkedRequestManagers() {
  try {
    Cortex = TCortexRequestsManager::CreateInstance();
    MuralhaPaulista = TMuralhaPaulistaRequestsManager::CreateInstance();
    MuralhaPaulistaV1_3 = TMuralhaPaulistaV1_3RequestsManager::CreateInstance();
    AlertaBrasil = TAlertaBrasilRequestsManager::CreateInstance();
    ONE = TONERequestsManager::CreateInstance();
    ReceitaFederal = TReceitaFederalRequestsManager::CreateInstance();
    SpikeBridge = TSpikeBridgeRequestsManager::CreateInstance();
  } catch (...) {
    FreeAll();
    throw;
  }
}

TParkedRequestManagers::~TParkedRequestManagers() { FreeAll(); }

void TParkedRequestManagers::FreeAll() {
  TCortexRequestsManager::FreeInstance(std::move(Cortex));
  TMuralhaPaulistaV1_3RequestsManager::FreeInstance(std::move(MuralhaPaulistaV1_3));
  TMuralhaPaulistaRequestsManager::FreeInstance(std::move(MuralhaPaulista));
  TAlertaBrasilRequestsManager::FreeInstance(std::move(AlertaBrasil));
  TReceitaFederalRequestsManager::FreeInstance(std::move(ReceitaFederal));
  TONERequestsManager::FreeInstance(std::move(ONE));
  TSpikeBridgeRequestsManager::FreeInstance(std::move(SpikeBridge));
}

// ---------------------------------------------------------------------------
// The seven managers.

template class TParkedRequestsManager<TCortexRequestsTraits>;
template class TParkedRequestsManager<TMuralhaPaulistaRequestsTraits>;
template class TParkedRequestsManager<TMuralhaPaulistaV1_3RequestsTraits>;
template class TParkedRequestsManager<TReceitaFederalRequestsTraits>;
template class TParkedRequestsManager<TAlertaBrasilRequestsTraits>;
template class TParkedRequestsManager<TONERequestsTraits>;
template class TParkedRequestsManager<TSpikeBridgeRequestsTraits>;

template class TCallbackRequestsManager<TCortexRequestsTraits>;
template class TCallbackRequestsManager<TMuralhaPaulistaRequestsTraits>;
template class TCallbackRequestsManager<TReceitaFederalRequestsTraits>;

}  // namespace sentrova::bridge
