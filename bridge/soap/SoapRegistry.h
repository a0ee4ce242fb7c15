#pragma once
// The registrations of the SOAP proxies, kept in two registries: the service
// interfaces (each with its GUID, namespace and SOAPAction; every message is
// UTF-8, as TSoapWriter writes it) and the types their messages carry (each
// with its XML name and namespace). Each proxy unit registers its own
// (PortalRFBProtocol::Register, ...), and BuiltInSoapProxies.cpp registers
// every proxy this build carries, from the SOAP library's start-up entry
// (SoapRoutines.h), which both programs run.
//
// The registrations are what the proxies work by: a proxy is made only for a
// registered interface (its factory throws ESoapError otherwise, as a cast to
// an interface nobody registered yields none), its calls carry the
// interface's SOAPAction, and its messages write and read each type's
// members in the type's registered namespace.
//
// The registry knows no proxy: a new proxy adds its line to
// BuiltInSoapProxies.cpp.
//
// Threads: filled at start-up on the main thread before any delivery runs and
// only read afterwards, from any thread. A lock guards both registries all
// the same; nothing is called out under it, and a lookup answers a copy.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sentrova::bridge {

struct TSoapInterfaceRegistration {
  std::string Name;       // "Radar"
  std::string Guid;       // "{039ACDC4-5A5E-A253-9A0E-5CE511EA1AA2}"
  std::string Namespace;  // of the interface's operations
  // Each call's SOAPAction; "%operationName%" in it stands for the name of
  // the operation called (SoapActionOf).
  std::string SOAPAction;
};

struct TSoapTypeRegistration {
  std::string ClassName;  // "Movimento2"
  std::string XmlName;    // "Movimento"
  std::string Namespace;  // of the type's members
};

// Register one interface (by its Name) or one type (by its ClassName),
// replacing an earlier registration of that name.
void RegisterSoapInterface(TSoapInterfaceRegistration registration);
void RegisterSoapType(TSoapTypeRegistration registration);

// A copy of the registration of that name; none when there is none.
std::optional<TSoapInterfaceRegistration> FindSoapInterface(std::string_view name);
std::optional<TSoapTypeRegistration> FindSoapType(std::string_view className);
// The same, but throw ESoapError ("The SOAP interface \"Radar\" is not
// registered", "The SOAP type \"Movimento2\" is not registered").
TSoapInterfaceRegistration RequireSoapInterface(std::string_view name);
TSoapTypeRegistration RequireSoapType(std::string_view className);

// The names registered, in alphabetical order.
std::vector<std::string> SoapInterfaceNames();
std::vector<std::string> SoapTypeNames();

// The SOAPAction of a call of operation: the interface's, with
// "%operationName%" replaced by operation wherever it stands.
std::string SoapActionOf(const TSoapInterfaceRegistration& registration, std::string_view operation);

// Drops every registration (tests: a process whose proxies are not registered).
void ClearSoapRegistrations();

}  // namespace sentrova::bridge
