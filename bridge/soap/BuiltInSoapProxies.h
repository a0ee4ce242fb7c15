#pragma once
// The SOAP proxies this build carries, registered with the SOAP registry
// (bridge/soap/SoapRegistry.h). The registry knows no proxy: a new proxy adds
// its line to BuiltInSoapProxies.cpp.

namespace sentrova::bridge {

// Registers the interface and the types of every built-in proxy, replacing
// what was registered under those names. Called at start (a start-up routine
// of the SOAP library, see bridge/soap/SoapRoutines.h) and by tests that use
// the proxies; any thread, any number of times.
void RegisterBuiltInSoapProxies();

}  // namespace sentrova::bridge
