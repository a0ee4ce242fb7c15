/*
 * Keeps two process-wide maps in one registry made on first use: interface registrations keyed by
 * Name and type registrations keyed by ClassName. Register calls add or replace an entry, Find
 * calls answer a copy or nothing, Require calls turn nothing into ESoapError, and the Names calls
 * list the keys in order. Each access holds the registry's one mutex for its whole body, and
 * nothing done under it reaches back into the registry. SoapActionOf reads only the registration
 * it is given.
 */
#include "bridge/soap/SoapRegistry.h"

#include <functional>
#include <map>
#include <utility>

#include "bridge/soap/SoapReader.h"
#include "core/LazyInitialization.h"
#include "platform/ThreadSafety.h"

namespace sentrova::bridge {

namespace {

// std::less<> makes both maps transparent, so find can take a string_view key without building a
// std::string.
struct TSoapRegistry {
  platform::TMutex Lock;
  std::map<std::string, TSoapInterfaceRegistration, std::less<>> Interfaces GUARDED_BY(Lock);
  std::map<std::string, TSoapTypeRegistration, std::less<>> Types GUARDED_BY(Lock);
};

// Made on first use, by the first registration or the first lookup.
TSoapRegistry& SoapRegistry() { return *core::TSingletonLazyFactory<TSoapRegistry>::Singleton(); }

std::string SoapRegistryQuoted(std::string_view name) {
  std::string quoted(1, '"');
  quoted += name;
  quoted += '"';
  return quoted;
}

}  // namespace

void RegisterSoapInterface(TSoapInterfaceRegistration registration) {
  TSoapRegistry& registry = SoapRegistry();
  platform::TMutexLock guard(registry.Lock);
  // The key is copied out before registration is moved into the map as the value, so the key never
  // reads a moved-from Name.
  std::string name = registration.Name;
  registry.Interfaces.insert_or_assign(std::move(name), std::move(registration));
}

void RegisterSoapType(TSoapTypeRegistration registration) {
  TSoapRegistry& registry = SoapRegistry();
  platform::TMutexLock guard(registry.Lock);
  std::string name = registration.ClassName;
  registry.Types.insert_or_assign(std::move(name), std::move(registration));
}

std::optional<TSoapInterfaceRegistration> FindSoapInterface(std::string_view name) {
  TSoapRegistry& registry = SoapRegistry();
  platform::TMutexLock guard(registry.Lock);
  const auto found = registry.Interfaces.find(name);
  if (found == registry.Interfaces.end()) return std::nullopt;
  // The registration is copied into the optional while the lock is still held, so the caller never
  // touches the map unlocked.
  return found->second;
}

std::optional<TSoapTypeRegistration> FindSoapType(std::string_view className) {
  TSoapRegistry& registry = SoapRegistry();
  platform::TMutexLock guard(registry.Lock);
  const auto found = registry.Types.find(className);
  if (found == registry.Types.end()) return std::nullopt;
  return found->second;
}

TSoapInterfaceRegistration RequireSoapInterface(std::string_view name) {
  std::optional<TSoapInterfaceRegistration> found = FindSoapInterface(name);
  if (!found) throw ESoapError("The SOAP interface " + SoapRegistryQuoted(name) + " is not registered");
  // Moves out of the local optional rather than copying the registration a second time.
  return std::move(*found);
}

TSoapTypeRegistration RequireSoapType(std::string_view className) {
  std::optional<TSoapTypeRegistration> found = FindSoapType(className);
  if (!found) throw ESoapError("The SOAP type " + SoapRegistryQuoted(className) + " is not registered");
  return std::move(*found);
}

std::vector<std::string> SoapInterfaceNames() {
  TSoapRegistry& registry = SoapRegistry();
  platform::TMutexLock guard(registry.Lock);
  std::vector<std::string> names;
  for (const auto& [name, registration] : registry.Interfaces) names.push_back(name);
  return names;
}

std::vector<std::string> SoapTypeNames() {
  TSoapRegistry& registry = SoapRegistry();
  platform::TMutexLock guard(registry.Lock);
  std::vector<std::string> names;
  for (const auto& [name, registration] : registry.Types) names.push_back(name);
  return names;
}

std::string SoapActionOf(const TSoapInterfaceRegistration& registration, std::string_view operation) {
  static constexpr std::string_view kOperationName = "%operationName%";
  std::string action;
  std::string_view rest = registration.SOAPAction;
  // Each pass appends the text before the token and then operation, and resumes after the token,
  // so operation's own text is never scanned; "urn:a/%operationName%" with "Get" gives
  // "urn:a/Get", and a SOAPAction without the token comes back unchanged.
  for (auto at = rest.find(kOperationName); at != std::string_view::npos; at = rest.find(kOperationName)) {
    action += rest.substr(0, at);
    action += operation;
    rest.remove_prefix(at + kOperationName.size());
  }
  action += rest;
  return action;
}

void ClearSoapRegistrations() {
  TSoapRegistry& registry = SoapRegistry();
  platform::TMutexLock guard(registry.Lock);
  registry.Interfaces.clear();
  registry.Types.clear();
}

}  // namespace sentrova::bridge
