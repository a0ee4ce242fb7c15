/*
 * Converts driver port, parameter and per-driver parameter records to and from TCommParams and
 * byte blocks. Each record type has a field form, built once, that serialises one record. The
 * array helpers write an integer count under "CO" and one bytes value per element under "REC<i>".
 * The Deserialize wrappers turn every exception, from parsing or from a count above the ceiling,
 * into false. A mutex guards the two translated client titles; the language notifier refreshes
 * them after SubscribeClientTitles, and UnsubscribeClientTitles stops the refresh and then clears
 * them.
 */
#include "model/DeviceDriverTypes.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "core/Localization.h"
#include "core/Traducao.h"
#include "core/UntrustedCount.h"
#include "model/RecordForm.h"
#include "platform/ThreadSafety.h"

namespace sentrova::model {

namespace {

// A function-local static is built on first use, and C++ makes that initialisation thread-safe, so
// concurrent Save and Load calls share one form.
const TRecordForm<TDeviceDriverExtraConnectionPort>& PortForm() {
  using R = TDeviceDriverExtraConnectionPort;
  static const TRecordForm<R> form{
      Field<&R::Active>("Active", fkBoolean),
      Field<&R::PortType>("PortType", fkString),
      Field<&R::Port>("Port", fkInteger),
  };
  return form;
}

const TRecordForm<TDeviceDriverExtraParameter>& ParameterForm() {
  using R = TDeviceDriverExtraParameter;
  static const TRecordForm<R> form{
      Field<&R::Parameter>("Parameter", fkString),
      Field<&R::Value>("Value", fkString),
  };
  return form;
}

const TRecordForm<TDeviceDriverExtraParameterDriver>& ParameterDriverForm() {
  using R = TDeviceDriverExtraParameterDriver;
  static const TRecordForm<R> form{
      Field<&R::DriverType>("DriverType", fkInteger),
      Custom<&R::ExtraParameters, &SaveExtraParameters, &LoadExtraParameters>("ExtraParameters"),
  };
  return form;
}

// The count of an array under prefix: the array keeps that size whether or
// not its elements follow, within the announced-count ceiling.
template <class Entry>
std::size_t ReadArrayCount(core::TCommParams& params, const std::string& prefix) {
  std::int32_t count = 0;
  // A count above the ceiling throws instead of returning, so the caller never allocates for an
  // oversized announcement.
  if (!core::ReadAnnouncedCount(params, prefix + "CO", core::AnnouncedEntryBytes<Entry>(), count)) {
    throw std::length_error("the block announces more entries than it may hold");
  }
  return static_cast<std::size_t>(count);
}

template <class R>
void SaveArray(const std::vector<R>& items, core::TCommParams& params, std::string prefix) {
  params.DottedParamPrefix(prefix);
  // With an empty prefix and two items this writes "CO"=2, "REC0" and "REC1".
  params.CreateIntegerParam(prefix + "CO", static_cast<std::int32_t>(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) params.CreateBytesParam(prefix + "REC" + std::to_string(i), items[i].Save());
}

template <class R>
void LoadStrictArray(std::vector<R>& items, core::TCommParams& params, std::string prefix) {
  params.DottedParamPrefix(prefix);
  items.clear();
  // The clear comes before the count is read, so a count that throws leaves the array empty.
  // Default records fill every slot before any element is read, so each index has an entry even
  // when its "REC" value is absent.
  items.assign(ReadArrayCount<R>(params, prefix), R{});
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].Load(params.ReadBytesParam(prefix + "REC" + std::to_string(i), false, {}));
  }
}

// The mutex guards both titles, because the language notifier writes them while client code reads
// them.
platform::TMutex titlesLock;
std::string monitoringTitle GUARDED_BY(titlesLock);
std::string administrationTitle GUARDED_BY(titlesLock);

std::string FillEdition(std::string text) {
  const std::size_t at = text.find("%s");
  // Only the first "%s" is replaced with the edition name; text without it is returned unchanged.
  if (at != std::string::npos) text.replace(at, 2, "Sentrova Enterprise");
  return text;
}

void UpdateClientTitles() {
  // Translated outside the lock: TranslateText may make the translation module.
  std::string monitoring = FillEdition(core::TranslateText("IDS_8000"));
  std::string administration = FillEdition(core::TranslateText("IDS_8001"));
  // The lock covers only the two moves, so readers wait no longer than that.
  platform::TMutexLock guard(titlesLock);
  monitoringTitle = std::move(monitoring);
  administrationTitle = std::move(administration);
}

}  // namespace

core::TBytes TDeviceDriverExtraConnectionPort::Save() const { return PortForm().Serialize(*this); }
bool TDeviceDriverExtraConnectionPort::Load(const core::TBytes& Data) { return PortForm().Deserialize(*this, Data); }

core::TBytes TDeviceDriverExtraParameter::Save() const { return ParameterForm().Serialize(*this); }
bool TDeviceDriverExtraParameter::Load(const core::TBytes& Data) { return ParameterForm().Deserialize(*this, Data); }

core::TBytes TDeviceDriverExtraParameterDriver::Save() const { return ParameterDriverForm().Serialize(*this); }
bool TDeviceDriverExtraParameterDriver::Load(const core::TBytes& Data) {
  return ParameterDriverForm().Deserialize(*this, Data);
}

void SaveExtraConnectionPorts(const TDeviceDriverExtraConnectionPortArray& Ports, core::TCommParams& Params,
                              std::string Prefix) {
  SaveArray(Ports, Params, std::move(Prefix));
}

void LoadExtraConnectionPorts(TDeviceDriverExtraConnectionPortArray& Ports, core::TCommParams& Params,
                              std::string Prefix) {
  LoadStrictArray(Ports, Params, std::move(Prefix));
}

core::TBytes SerializeExtraConnectionPorts(const TDeviceDriverExtraConnectionPortArray& Ports) {
  core::TCommParams params;
  SaveExtraConnectionPorts(Ports, params, "");
  return params.Serialize();
}

// If parsing fails, Ports is left unchanged; if the count is refused, Ports has already been
// cleared to empty.
bool DeserializeExtraConnectionPorts(TDeviceDriverExtraConnectionPortArray& Ports, const core::TBytes& Data) {
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    LoadExtraConnectionPorts(Ports, params, "");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SaveExtraParameters(const TDeviceDriverExtraParametersArray& Parameters, core::TCommParams& Params,
                         std::string Prefix) {
  SaveArray(Parameters, Params, std::move(Prefix));
}

void LoadExtraParameters(TDeviceDriverExtraParametersArray& Parameters, core::TCommParams& Params, std::string Prefix) {
  LoadStrictArray(Parameters, Params, std::move(Prefix));
}

void SaveExtraParameterDrivers(const TDeviceDriverExtraParameterDriverArray& Drivers, core::TCommParams& Params,
                               std::string Prefix) {
  Params.DottedParamPrefix(Prefix);
  Params.CreateIntegerParam(Prefix + "CO", static_cast<std::int32_t>(Drivers.size()));
  // The elements carry no prefix: a stored array is read back by the same keys.
  for (std::size_t i = 0; i < Drivers.size(); ++i) Params.CreateBytesParam("REC" + std::to_string(i), Drivers[i].Save());
}

void LoadExtraParameterDrivers(TDeviceDriverExtraParameterDriverArray& Drivers, core::TCommParams& Params,
                               std::string Prefix) {
  Params.DottedParamPrefix(Prefix);
  Drivers.clear();
  // Read the same way as the strict arrays: count first, with the same ceiling, then default
  // records, then elements in index order.
  Drivers.assign(ReadArrayCount<TDeviceDriverExtraParameterDriver>(Params, Prefix), TDeviceDriverExtraParameterDriver{});
  for (std::size_t i = 0; i < Drivers.size(); ++i) {
    Drivers[i].Load(Params.ReadBytesParam("REC" + std::to_string(i), true, {}));
  }
}

core::TBytes SerializeExtraParameterDrivers(const TDeviceDriverExtraParameterDriverArray& Drivers) {
  core::TCommParams params;
  SaveExtraParameterDrivers(Drivers, params, "");
  return params.Serialize();
}

bool DeserializeExtraParameterDrivers(TDeviceDriverExtraParameterDriverArray& Drivers, const core::TBytes& Data) {
  try {
    core::TCommParams params;
    params.Deserialize(Data);
    LoadExtraParameterDrivers(Drivers, params, "");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Returns a copy taken under the lock; the title is empty before the first update and after
// UnsubscribeClientTitles.
std::string MonitoringClientTitle() {
  platform::TMutexLock guard(titlesLock);
  return monitoringTitle;
}

std::string AdministrationClientTitle() {
  platform::TMutexLock guard(titlesLock);
  return administrationTitle;
}

void SubscribeClientTitles() { core::LanguageUpdateNotifier().Subscribe(&UpdateClientTitles, true); }

void UnsubscribeClientTitles() {
  // Unsubscribing comes before the clear, so a language update cannot refill the titles after they
  // are emptied.
  core::LanguageUpdateNotifier().Unsubscribe(&UpdateClientTitles);
  platform::TMutexLock guard(titlesLock);
  monitoringTitle.clear();
  administrationTitle.clear();
}

}  // namespace sentrova::model
